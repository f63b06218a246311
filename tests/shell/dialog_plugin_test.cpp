// The dialog plugin's rules without a display: what each command asks of the desktop, how the
// dialog's end becomes the page's answer, and the arguments it refuses before any dialog shows.
#include "shell/dialog_plugin.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_call.hpp"

namespace veltrun::shell {
namespace {

// What the desktop shows, and how the (fake) user ends it.
struct FakeDesktop {
  // A successful choice that holds no list, which is how a cancelled dialog is reported. A failure
  // is the unexpected state with its text instead.
  FileChoice file_choice = std::optional<std::vector<std::string>>();
  bool accept_message = false;
  std::vector<FileDialog> file_dialogs;
  std::vector<MessageDialog> message_dialogs;
  std::vector<std::string> parents;  // the calling window of each dialog
};

// Runs the plugin on a router that has no dispatch hook, with the fake desktop standing where a
// toolkit would be. The host's lambdas keep a pointer to the fixture and look up the desktop at
// call time, so a test may replace the whole desktop between calls.
class DialogPluginTest : public ::testing::Test {
 protected:
  DialogPluginTest() : router([](std::string_view, const CallSource&) { return true; }, nullptr) {
    add_dialog_plugin(
        router,
        DialogPluginHost{
            [this](const CallSource& source, const FileDialog& dialog, FileDialogDone done) {
              desktop.file_dialogs.push_back(dialog);
              desktop.parents.push_back(source.window_label);
              // Ends the dialog before the host function returns, so the answer is there when the
              // call comes back and no event loop is needed.
              done(desktop.file_choice);
            },
            [this](const CallSource& source, const MessageDialog& dialog, MessageDialogDone done) {
              desktop.message_dialogs.push_back(dialog);
              desktop.parents.push_back(source.window_label);
              done(desktop.accept_message);
            },
        });
  }

  // Gives the answer as text: "ok " or "err " followed by the JSON the page would get, for example
  // `ok null`.
  std::string call(std::string_view command, const nlohmann::json& args) {
    return call_plugin(router, command, args);
  }

  // Declared before the router, so it is destroyed after the router that holds lambdas using it.
  FakeDesktop desktop;
  CallRouter router;
};

// Wraps the list so that an empty one still counts as chosen: chosen({}) is an accepted dialog
// without files and leads to an error, whereas an empty optional is a cancelled dialog and leads
// to null.
std::optional<std::vector<std::string>> chosen(std::vector<std::string> paths) { return paths; }

// GCC 12 at -O3 reports the table's strings as maybe uninitialized when it destroys the table;
// they are not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(DialogPluginTest, OpenAsksForOneOrManyFilesAndAnswersWhatWasChosen) {
  struct Case {
    std::string label;
    nlohmann::json options;
    FileDialog asked;  // what the desktop is asked to show
    FileChoice choice;
    std::string answer;
  };
  const auto cancelled = std::optional<std::vector<std::string>>();
  // The shape of the answer follows `multiple`: a single string without it, an array with it, and
  // null for a cancelled dialog in both forms. Options given as null count as left out, so they
  // ask for the same dialog as an empty object.
  const std::vector<Case> cases = {
      {"one file",
       nlohmann::json::object(),
       {"", false},
       chosen({"/opt/frpc"}),
       R"(ok "/opt/frpc")"},
      {"cancelled", {{"title", "选择"}}, {"选择", false}, cancelled, "ok null"},
      {"many files", {{"multiple", true}}, {"", true}, chosen({"/a", "/b"}), R"(ok ["/a","/b"])"},
      {"many, cancelled", {{"multiple", true}}, {"", true}, cancelled, "ok null"},
      {"null options",
       {{"title", nullptr}, {"multiple", nullptr}},
       {"", false},
       chosen({"/a"}),
       R"(ok "/a")"},
      {"accepted without a file",
       {{"multiple", false}},
       {"", false},
       chosen({}),
       R"(err "no file was chosen")"},
      {"unreadable path",
       nlohmann::json::object(),
       {"", false},
       std::unexpected(std::string("the chosen file has no local path")),
       R"(err "the chosen file has no local path")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each row with empty records, so that the count of one below belongs to this row's
    // call.
    desktop = FakeDesktop{};
    desktop.file_choice = c.choice;
    EXPECT_EQ(call("plugin:dialog|open", {{"options", c.options}}), c.answer);
    ASSERT_EQ(desktop.file_dialogs.size(), 1u);
    EXPECT_EQ(desktop.file_dialogs[0].title, c.asked.title);
    EXPECT_EQ(desktop.file_dialogs[0].multiple, c.asked.multiple);
    EXPECT_EQ(desktop.parents, std::vector<std::string>{"main"});
  }
}
#pragma GCC diagnostic pop

TEST_F(DialogPluginTest, MessageAndConfirmShowTheirKindAndAnswer) {
  struct Case {
    std::string command;
    nlohmann::json args;
    bool accept;
    MessageKind kind;
    std::string answer;
  };
  // The two commands differ in what they do with the user's decision. A message answers null
  // whether it was accepted (first row) or not (second row), while a confirm passes the decision
  // on as true or false. A missing kind shows as Info.
  const std::vector<Case> cases = {
      {"plugin:dialog|message", {{"message", "已保存"}}, true, MessageKind::Info, "ok null"},
      {"plugin:dialog|message",
       {{"message", "m"}, {"kind", "warning"}},
       false,
       MessageKind::Warning,
       "ok null"},
      {"plugin:dialog|message",
       {{"message", "m"}, {"kind", "error"}, {"title", "t"}},
       true,
       MessageKind::Error,
       "ok null"},
      {"plugin:dialog|confirm", {{"message", "删除?"}}, true, MessageKind::Info, "ok true"},
      {"plugin:dialog|confirm",
       {{"message", "删除?"}, {"kind", "info"}},
       false,
       MessageKind::Info,
       "ok false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    desktop = FakeDesktop{};
    desktop.accept_message = c.accept;
    EXPECT_EQ(call(c.command, c.args), c.answer);
    ASSERT_EQ(desktop.message_dialogs.size(), 1u);
    const MessageDialog& shown = desktop.message_dialogs[0];
    EXPECT_EQ(shown.text, c.args["message"]);
    // A title that was not given must reach the desktop as an empty string, which is the fallback
    // used here.
    EXPECT_EQ(shown.title, c.args.value("title", std::string()));
    EXPECT_EQ(shown.kind, c.kind);
    EXPECT_EQ(shown.confirm, c.command == "plugin:dialog|confirm");
  }
}

TEST_F(DialogPluginTest, RefusesMalformedArgumentsBeforeAnyDialog) {
  // The error names the innermost key at fault: a numeric title inside `options` is reported as
  // `title`, not `options`. Kinds are matched with their letter case, so "Warning" is as unknown
  // as "question". Arguments that are an array are reported against the first key the command
  // needs.
  const std::vector<std::tuple<std::string, nlohmann::json, std::string>> cases = {
      {"plugin:dialog|open", nlohmann::json::object(),
       "invalid args `options` for command `open`: command open missing required key options"},
      {"plugin:dialog|open",
       {{"options", "all"}},
       "invalid args `options` for command `open`: invalid type: expected an object"},
      {"plugin:dialog|open",
       {{"options", {{"title", 1}}}},
       "invalid args `title` for command `open`: invalid type: expected a string"},
      {"plugin:dialog|open",
       {{"options", {{"multiple", "yes"}}}},
       "invalid args `multiple` for command `open`: invalid type: expected a boolean"},
      {"plugin:dialog|message", nlohmann::json::object(),
       "invalid args `message` for command `message`: command message missing required key "
       "message"},
      {"plugin:dialog|message",
       {{"message", 1}},
       "invalid args `message` for command `message`: invalid type: expected a string"},
      {"plugin:dialog|message",
       {{"message", "m"}, {"title", false}},
       "invalid args `title` for command `message`: invalid type: expected a string"},
      {"plugin:dialog|confirm",
       {{"message", "m"}, {"kind", "question"}},
       "invalid args `kind` for command `confirm`: unknown kind `question`, expected info, "
       "warning or error"},
      {"plugin:dialog|confirm",
       {{"message", "m"}, {"kind", "Warning"}},
       "invalid args `kind` for command `confirm`: unknown kind `Warning`, expected info, "
       "warning or error"},
      {"plugin:dialog|confirm", nlohmann::json::array(),
       "invalid args `message` for command `confirm`: invalid type: the arguments are not an "
       "object"},
  };
  for (const auto& [command, args, error] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    EXPECT_EQ(call(command, args), refusal(error));
  }
  // The desktop is not reset in the loop, so these two checks cover the rows of the whole table.
  EXPECT_TRUE(desktop.file_dialogs.empty());
  EXPECT_TRUE(desktop.message_dialogs.empty());
}

}  // namespace
}  // namespace veltrun::shell
