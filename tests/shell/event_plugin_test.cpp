/*
 * Drives the event plugin's listen, unlisten, emit and emit_to commands through a CallRouter, as
 * calls from a page would arrive. The fixture gives the plugin two callbacks: one finds the hub
 * for the calling window, the other records what is emitted. Each test sends a command through
 * call() and checks the outcome, then the hub's next batch or the recorded events where the
 * command should have had an effect there.
 */
#include "shell/event_plugin.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrun::shell {
namespace {

// The target argument that listen and emit_to insist on; emit does without it.
nlohmann::json any_target() { return nlohmann::json::object({{"kind", "Any"}}); }

class EventPluginTest : public ::testing::Test {
 protected:
  // The router's check admits each call, so a refusal seen in these tests comes from the command
  // itself. Only the window "main" has a hub; another label gets null, as a window that is gone
  // would.
  EventPluginTest() : router([](std::string_view, const CallSource&) { return true; }, nullptr) {
    add_event_plugin(router, EventPluginHost{
                                 [this](const CallSource& source) {
                                   return source.window_label == "main" ? &hub : nullptr;
                                 },
                                 [this](std::string event, nlohmann::json payload) {
                                   emitted.emplace_back(std::move(event), std::move(payload));
                                 },
                             });
  }

  // Expects the answer before route returns: the responder writes to a local variable by
  // reference, so it must not run later. If no answer came, the test is marked failed and a
  // default outcome lets it go on.
  CallOutcome call(std::string_view command, nlohmann::json args, std::string window = "main") {
    std::optional<CallOutcome> outcome;
    router.route(CallSource{window, window, true, "veltrun://localhost/"}, command, args,
                 Responder([&](CallOutcome o) { outcome = std::move(o); }, std::string(command)));
    EXPECT_TRUE(outcome);
    return outcome.value_or(CallOutcome{});
  }

  // The hub and the emitted list are declared before the router, so they are built before it and
  // destroyed after it; the callbacks registered with the router reach them through this.
  EventHub hub;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  CallRouter router;
};

TEST_F(EventPluginTest, ListenAnswersIdsAndUnlistenRemoves) {
  nlohmann::json listen{{"event", "tunnel:log"}, {"target", any_target()}, {"handler", 42}};
  CallOutcome first = call("plugin:event|listen", listen);
  CallOutcome second = call("plugin:event|listen", listen);
  // Stops the test here on failure, since the answer is parsed as a number further down and an
  // error text would make std::stoull throw.
  ASSERT_TRUE(first.ok) << first.json;
  ASSERT_TRUE(second.ok);
  EXPECT_NE(first.json, second.json);

  CallOutcome removed = call("plugin:event|unlisten",
                             {{"event", "tunnel:log"}, {"eventId", std::stoull(first.json)}});
  EXPECT_EQ(removed.json, "null");
  hub.push("tunnel:log", 1);
  std::string batch = hub.take_batch(EventHub::Clock::now() + std::chrono::hours(1)).script;
  // Both listeners have handler 42, so only the id tells them apart. The bracket and the comma
  // belong to the search: without them id 1 would also be found inside 11.
  EXPECT_EQ(batch.find("[" + first.json + ",42]"), std::string::npos);
  EXPECT_NE(batch.find("[" + second.json + ",42]"), std::string::npos);
}

TEST_F(EventPluginTest, RefusesMalformedArguments) {
  // Each case breaks one thing and expects an error that names the argument and the command
  // without its plugin prefix. Arguments that are not an object at all are reported against the
  // first one the command reads, here `event`.
  const std::vector<std::tuple<std::string, nlohmann::json, std::string>> cases = {
      {"plugin:event|listen",
       {{"target", any_target()}, {"handler", 1}},
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {"plugin:event|listen",
       {{"event", "a"}, {"handler", 1}},
       "invalid args `target` for command `listen`: command listen missing required key target"},
      {"plugin:event|listen",
       {{"event", "a"}, {"target", any_target()}, {"handler", -1}},
       "invalid args `handler` for command `listen`: invalid type: expected a whole number of at "
       "least 0"},
      {"plugin:event|listen",
       {{"event", "a b"}, {"target", any_target()}, {"handler", 1}},
       "invalid args `event` for command `listen`: event names hold only letters, digits and the "
       "characters `-`, `/`, `:` and `_`"},
      {"plugin:event|unlisten",
       {{"event", "a"}},
       "invalid args `eventId` for command `unlisten`: command unlisten missing required key "
       "eventId"},
      {"plugin:event|emit", nlohmann::json::array(),
       "invalid args `event` for command `emit`: invalid type: the arguments are not an object"},
      {"plugin:event|emit_to",
       {{"event", "a"}},
       "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
  };
  for (const auto& [command, args, error] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    CallOutcome outcome = call(command, args);
    EXPECT_FALSE(outcome.ok);
    // An error is answered as a JSON string, so the expected text is dumped to gain the same
    // quotes and escapes.
    EXPECT_EQ(outcome.json, nlohmann::json(error).dump());
  }
  EXPECT_TRUE(emitted.empty());
}

TEST_F(EventPluginTest, EmitPassesThePayloadOn) {
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "page:x"}, {"payload", {{"a", 1}}}}).ok);
  // A missing payload is no error: it arrives as null. The target is required but not handed to
  // the callback.
  EXPECT_TRUE(call("plugin:event|emit_to", {{"target", any_target()}, {"event", "page:y"}}).ok);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], (std::pair<std::string, nlohmann::json>{"page:x", {{"a", 1}}}));
  EXPECT_EQ(emitted[1], (std::pair<std::string, nlohmann::json>{"page:y", nullptr}));
}

TEST_F(EventPluginTest, ListenFromAGoneWindowFails) {
  CallOutcome outcome = call("plugin:event|listen",
                             {{"event", "a"}, {"target", any_target()}, {"handler", 1}}, "closed");
  EXPECT_FALSE(outcome.ok);
}

}  // namespace
}  // namespace veltrun::shell
