// The shell plugin's rules without a display: which addresses reach the desktop's default
// handler, and every refusal before it.
#include "shell/shell_plugin.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_call.hpp"

namespace veltrun::shell {
namespace {

// ASCII letters, digits and "_" are enough for these addresses; the toolkit's tables are
// checked with the backend.
bool ascii_word_character(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
         c == U'_';
}

struct Plugin {
  explicit Plugin(const nlohmann::json& settings)
      : router([](std::string_view, const CallSource&) { return true; }, nullptr) {
    add_shell_plugin(router, settings,
                     ShellPluginHost{
                         [this](const std::string& address, OpenDone done) {
                           // Recorded before the outcome is chosen, so an address counts as handed
                           // over even when the handler fails.
                           opened.push_back(address);
                           if (handler_failure) return done(std::unexpected(*handler_failure));
                           // An empty value means success, which the page receives as "ok null".
                           done({});
                         },
                         ascii_word_character,
                     });
  }

  std::string call(std::string_view command, const nlohmann::json& args) {
    return call_plugin(router, command, args);
  }

  CallRouter router;
  std::vector<std::string> opened;
  // Read at each call, so a test can set it after the plugin has been built.
  std::optional<std::string> handler_failure;
};

TEST(ShellPlugin, OpensOnlyAddressesInScopeWhenEnabled) {
  const nlohmann::json enabled = {{"open", true}};
  struct Case {
    std::string label;
    nlohmann::json settings;
    nlohmann::json args;
    std::string answer;
  };
  // The cases also fix which refusal wins. A chosen program is refused before the setting is
  // looked at, so it gives the same text with opening on or off. The setting has to be the boolean
  // true: the text "true", an empty object and null all leave opening off. A null "with" is
  // treated as if it had not been sent, but a number is an argument error.
  const std::vector<Case> cases = {
      {"web address", enabled, {{"path", "https://example.org/docs"}}, "ok null"},
      {"mail address", enabled, {{"path", "mailto:support@qelvo.example"}}, "ok null"},
      {"with null counts as absent",
       enabled,
       {{"path", "tel:10086"}, {"with", nullptr}},
       "ok null"},
      {"outside the scope",
       enabled,
       {{"path", "file:///etc/passwd"}},
       refusal("address not allowed by the open scope: file:///etc/passwd")},
      {"too short for the scope",
       enabled,
       {{"path", "https://a"}},
       refusal("address not allowed by the open scope: https://a")},
      {"a chosen program",
       enabled,
       {{"path", "https://example.org"}, {"with", "firefox"}},
       refusal("opening with a chosen program is not allowed")},
      {"with that is no text",
       enabled,
       {{"path", "https://example.org"}, {"with", 1}},
       refusal("invalid args `with` for command `open`: invalid type: expected a string")},
      {"no path", enabled, nlohmann::json::object(),
       refusal("invalid args `path` for command `open`: command open missing required key path")},
      {"path that is no text",
       enabled,
       {{"path", 5}},
       refusal("invalid args `path` for command `open`: invalid type: expected a string")},
      {"not enabled",
       nlohmann::json::object(),
       {{"path", "https://example.org"}},
       refusal("opening addresses is not enabled")},
      {"enabled false",
       {{"open", false}},
       {{"path", "https://example.org"}},
       refusal("opening addresses is not enabled")},
      {"enabled by a text",
       {{"open", "true"}},
       {{"path", "https://example.org"}},
       refusal("opening addresses is not enabled")},
      {"no settings",
       nlohmann::json(),
       {{"path", "https://example.org"}},
       refusal("opening addresses is not enabled")},
      // "with" is refused whether or not opening is enabled.
      {"a chosen program, not enabled",
       nlohmann::json(),
       {{"path", "https://example.org"}, {"with", "firefox"}},
       refusal("opening with a chosen program is not allowed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new plugin for each case, because the settings are given at construction and `opened` must
    // start empty.
    Plugin plugin(c.settings);
    EXPECT_EQ(plugin.call("plugin:shell|open", c.args), c.answer);
    // A successful answer must go with exactly one address handed to the handler, and a refusal
    // with none; checking the text alone would miss an address that was opened and then refused.
    const bool reached_handler = c.answer == "ok null";
    EXPECT_EQ(plugin.opened.size(), reached_handler ? 1u : 0u);
  }
}

// The address passes every rule here, so the handler's own text must reach the page unchanged as
// the rejection.
TEST(ShellPlugin, TheHandlersFailureIsTheAnswer) {
  Plugin plugin(nlohmann::json{{"open", true}});
  plugin.handler_failure = "no application is set to open https addresses";
  EXPECT_EQ(plugin.call("plugin:shell|open", {{"path", "https://example.org"}}),
            refusal("no application is set to open https addresses"));
}

TEST(ShellPlugin, RefusesEveryProcessCommand) {
  Plugin plugin(nlohmann::json{{"open", true}});
  // The refusal names the full command, so "spawn" gives "plugin:shell|spawn refused: no program
  // is in the shell scope". The arguments are well formed, and opening is enabled, to show that
  // neither makes a difference.
  for (std::string name : {"execute", "spawn", "kill", "stdin_write"}) {
    const std::string command = "plugin:shell|" + name;
    EXPECT_EQ(plugin.call(command, {{"program", "sh"}, {"args", {"-c", "true"}}}),
              refusal(command + " refused: no program is in the shell scope"));
  }
  EXPECT_TRUE(plugin.opened.empty());
}

}  // namespace
}  // namespace veltrun::shell
