/*
 * Sends calls through a router whose hooks record what reaches them, and compares the answers as
 * JSON text. A "plugin:" command is put to the authority and then looked up among the registered
 * handlers, while other names go to the dispatch hook without asking the authority. Calls from
 * outside the application's own content are refused whatever the hooks would say. The remaining
 * tests cover absent hooks, a hook that throws and the wording of argument errors.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/call_router.hpp"

namespace veltrun::shell {
namespace {

// Collects what a responder settles with.
struct Answer {
  // Empty until the call is settled, which lets a test tell an unanswered call from a failed one.
  // The responder points at this object, so the object must stay alive until then.
  std::optional<CallOutcome> outcome;
  Responder responder(std::string command = "cmd") {
    return Responder([this](CallOutcome o) { outcome = std::move(o); }, std::move(command));
  }
};

CallSource app_source() { return {"main", "main", true, "veltrun://localhost/"}; }
CallSource remote_source() { return {"main", "main", false, "https://example.org/"}; }

class RouterTest : public ::testing::Test {
 protected:
  RouterTest()
      : router(
            [this](std::string_view command, const CallSource&) {
              checked.emplace_back(command);
              // Just one command is refused, so "plugin:dialog|save" passes the authority and
              // fails later, for want of a handler.
              return command != "plugin:window|set_title";
            },
            [this](std::string_view command, const CallArgs& args, Responder&& responder) {
              if (command != "echo") {
                responder.reject(not_found_text(command));
                return;
              }
              dispatched = std::get<nlohmann::json>(args);
              // Keeps the call open after the hook returns, as a command that answers later would.
              taken = std::move(responder);
            }) {
    router.add_plugin_command(
        "plugin:event|listen",
        [](const CallSource&, const CallArgs&, Responder r) { r.resolve(nlohmann::json(7)); });
  }

  CallOutcome route(const CallSource& source, std::string_view command,
                    nlohmann::json args = nlohmann::json::object()) {
    Answer answer;
    router.route(source, command, args, answer.responder(std::string(command)));
    // Only "echo" leaves a responder here. It has to be settled before this method returns,
    // because its callback writes into the local `answer`; once settled it tests false, so the
    // next call starts with none.
    if (taken) {
      taken.resolve(nlohmann::json("handled"));
    }
    EXPECT_TRUE(answer.outcome.has_value());
    return answer.outcome.value_or(CallOutcome{});
  }

  std::vector<std::string> checked;
  nlohmann::json dispatched;
  Responder taken;
  // Declared last, so the members its hooks write to are built before it and destroyed after it.
  CallRouter router;
};

TEST_F(RouterTest, RoutesEachKindOfCall) {
  struct Case {
    CallSource source;
    std::string command;
    bool ok;
    std::string json;
  };
  // "Echo" differs from "echo" only in case and is not found, so names are matched exactly. The
  // remote source asks for the same two commands that succeed for the application, which shows
  // that the source alone causes the refusal.
  const std::vector<Case> cases = {
      {app_source(), "echo", true, R"("handled")"},
      {app_source(), "Echo", false, R"("Command Echo not found")"},
      {app_source(), "plugin:event|listen", true, "7"},
      {app_source(), "plugin:window|set_title", false,
       R"("Command plugin:window|set_title not allowed by ACL")"},
      {app_source(), "plugin:dialog|save", false, R"("Command plugin:dialog|save not found")"},
      // Nothing but the app's own content reaches any command.
      {remote_source(), "echo", false, R"("Command echo not allowed by ACL")"},
      {remote_source(), "plugin:event|listen", false,
       R"("Command plugin:event|listen not allowed by ACL")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.source.url);
    CallOutcome outcome = route(c.source, c.command);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.json, c.json);
  }
}

TEST_F(RouterTest, OwnCommandsSkipTheAuthorityAndKeepTheirArguments) {
  route(app_source(), "echo", {{"id", "a"}, {"n", 1}});
  EXPECT_EQ(dispatched, (nlohmann::json{{"id", "a"}, {"n", 1}}));
  // The earlier "echo" must leave no trace in the authority's record; the plugin call after it
  // adds exactly one entry.
  EXPECT_TRUE(checked.empty());
  route(app_source(), "plugin:event|listen");
  EXPECT_EQ(checked, std::vector<std::string>{"plugin:event|listen"});
}

TEST(CallRouter, WithoutHooksRefusesEverything) {
  // A missing authority counts as a refusal, not as permission, and a missing dispatcher as a
  // command that does not exist.
  CallRouter router(nullptr, nullptr);
  Answer plugin, own;
  router.route(app_source(), "plugin:event|listen", {}, plugin.responder());
  router.route(app_source(), "config_list", {}, own.responder());
  EXPECT_EQ(plugin.outcome->json, R"("Command plugin:event|listen not allowed by ACL")");
  EXPECT_EQ(own.outcome->json, R"("Command config_list not found")");
}

TEST(CallRouter, AThrowingHookRejectsTheCall) {
  // It throws before it has taken the responder, so the router still holds the call.
  CallRouter router(nullptr, [](std::string_view, const CallArgs&, Responder&&) {
    throw std::runtime_error("handler broke");
  });
  Answer answer;
  router.route(app_source(), "config_list", {}, answer.responder());
  ASSERT_TRUE(answer.outcome);
  EXPECT_FALSE(answer.outcome->ok);
  EXPECT_EQ(answer.outcome->json, R"("handler broke")");
}

TEST(ErrorTexts, AreTheOnesTheFrontEndKnows) {
  // The reason from missing_key_text is placed after the argument and command names, so the
  // command appears twice in the full message.
  EXPECT_EQ(invalid_args_text("id", "frpc_stop", missing_key_text("frpc_stop", "id")),
            "invalid args `id` for command `frpc_stop`: command frpc_stop missing required key id");
}

}  // namespace
}  // namespace veltrun::shell
