// The texts the page receives when a call is refused, through the program's commands and
// through the shell's own plugins alike: the shell builds each of them once, so both paths
// say the same words, and differ only where they mean to (the value types' wording).
#include <array>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "shell/call_router.hpp"
#include "shell/event_plugin.hpp"

namespace veltrun {
namespace {

CommandResult outside_bytes_command(CommandContext&, const CommandCall&) {
  return std::unexpected(std::string("bad \xff byte"));
}

TEST(RejectionTexts, AreTheSameWordsThroughCommandsAndPlugins) {
  const std::array table{*find_command(command_table(), "frpc_stop"),
                         CommandEntry{"outside_bytes", outside_bytes_command}};
  testing::Harness h(table);
  shell::CallRouter router(
      [](std::string_view, const shell::CallSource&) { return true; },
      [&](std::string_view name, shell::CallArgs args, shell::Responder&& responder) {
        dispatch_shell_call(h.dispatcher(), name, std::move(args), std::move(responder));
      });
  shell::EventHub hub;
  shell::add_event_plugin(
      router, {[&](const shell::CallSource&) { return &hub; }, [](std::string, nlohmann::json) {}});

  struct Case {
    std::string command;
    shell::CallArgs args;
    std::string rejection;  // as the page receives it
  };
  const std::vector<Case> cases = {
      {"frpc_stoP", nlohmann::json::object(), R"("Command frpc_stoP not found")"},
      {"plugin:event|lisTen", nlohmann::json::object(),
       R"("Command plugin:event|lisTen not found")"},
      {"frpc_stop", nlohmann::json::object(),
       R"("invalid args `id` for command `frpc_stop`: command frpc_stop missing required key id")"},
      {"plugin:event|listen", nlohmann::json::object(),
       R"("invalid args `event` for command `listen`: command listen missing required key event")"},
      {"frpc_stop", nlohmann::json{{"id", 5}},
       R"("invalid args `id` for command `frpc_stop`: invalid type: integer `5`, expected a string")"},
      {"plugin:event|listen", nlohmann::json{{"event", 5}},
       R"("invalid args `event` for command `listen`: invalid type: expected a string")"},
      {"frpc_stop", shell::BytesPayload{"id"},
       R"("invalid args `id` for command `frpc_stop`: command frpc_stop expected a value for key )"
       R"(id but the IPC call used a bytes payload")"},
      {"plugin:event|listen", shell::BytesPayload{"event"},
       R"("invalid args `event` for command `listen`: command listen expected a value for key )"
       R"(event but the IPC call used a bytes payload")"},
      // A command's error text may quote outside bytes; the answer must stay readable JSON.
      {"outside_bytes", nlohmann::json::object(), "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const Case& c : cases) {
    const auto* json = std::get_if<nlohmann::json>(&c.args);
    SCOPED_TRACE(c.command + " " + (json != nullptr ? json->dump() : "bytes"));
    std::promise<shell::CallOutcome> settled;
    auto outcome = settled.get_future();
    router.route({"main", "main", true, "veltrun://localhost/"}, c.command, c.args,
                 shell::Responder([&](shell::CallOutcome o) { settled.set_value(std::move(o)); },
                                  c.command));
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const shell::CallOutcome got = outcome.get();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.json, c.rejection);
  }
}

}  // namespace
}  // namespace veltrun
