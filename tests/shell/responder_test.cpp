#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/bridge_protocol.hpp"
#include "shell/responder.hpp"

namespace veltrun::shell {
namespace {

struct Sink {
  std::vector<CallOutcome> outcomes;
  Responder make(std::string command = "frpc_start") {
    return Responder([this](CallOutcome o) { outcomes.push_back(std::move(o)); },
                     std::move(command));
  }
};

TEST(Responder, SettlesOnceWithTheFirstAnswer) {
  Sink sink;
  Responder responder = sink.make();
  responder.resolve_json("null");
  responder.reject("too late");
  EXPECT_FALSE(responder);
  ASSERT_EQ(sink.outcomes.size(), 1u);
  EXPECT_TRUE(sink.outcomes[0].ok);
  EXPECT_EQ(sink.outcomes[0].json, "null");
}

TEST(Responder, DroppedOrReplacedUnsettledRejects) {
  Sink sink;
  { Responder dropped = sink.make("frpc_stop"); }
  Responder replaced = sink.make("frpc_logs");
  replaced = sink.make("frpc_status");
  Responder moved = std::move(replaced);  // a moved-from responder answers nothing
  moved.resolve(nlohmann::json("running"));
  ASSERT_EQ(sink.outcomes.size(), 3u);
  EXPECT_EQ(sink.outcomes[0].json, R"("Command frpc_stop ended without an answer")");
  EXPECT_EQ(sink.outcomes[1].json, R"("Command frpc_logs ended without an answer")");
  EXPECT_EQ(sink.outcomes[2].json, R"("running")");
}

TEST(Responder, RejectionTextsTravelAsJsonStrings) {
  Sink sink;
  sink.make().reject("API 请求失败: \"x\" \\\n");
  sink.make().reject(std::string("bad \xff byte"));  // outside text must not break the answer
  ASSERT_EQ(sink.outcomes.size(), 2u);
  EXPECT_EQ(sink.outcomes[0].json, R"("API 请求失败: \"x\" \\\n")");
  EXPECT_EQ(sink.outcomes[1].json, "\"bad \xEF\xBF\xBD byte\"");
}

TEST(Responder, PassesJsonTextOnAsItIs) {
  Sink sink;
  sink.make().resolve_json(R"({"id":"a","createdAt":1})");  // a record's own key order
  ASSERT_EQ(sink.outcomes.size(), 1u);
  EXPECT_EQ(sink.outcomes[0].json, R"({"id":"a","createdAt":1})");
}

TEST(Responder, SettlesFromAnotherThread) {
  Sink sink;
  Responder responder = sink.make();
  std::thread worker([r = std::move(responder)]() mutable { r.resolve(nlohmann::json(1)); });
  worker.join();
  ASSERT_EQ(sink.outcomes.size(), 1u);
  EXPECT_EQ(sink.outcomes[0].json, "1");
}

TEST(BridgeProtocol, ReadsCallMessages) {
  auto call = parse_call_message(R"(["frpc_start",{"id":"a","iniContent":"[common]"}])");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "frpc_start");
  EXPECT_EQ(call->args, (nlohmann::json{{"id", "a"}, {"iniContent", "[common]"}}));

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "invalid IPC message: not JSON"},
      {"[\"x\",{}", "invalid IPC message: not JSON"},
      {"{\"cmd\":\"x\"}", "invalid IPC message: expected [command, args]"},
      {"[1,{}]", "invalid IPC message: expected [command, args]"},
      {"[\"x\"]", "invalid IPC message: expected [command, args]"},
      {"[\"x\",{},3]", "invalid IPC message: expected [command, args]"},
  };
  for (const auto& [text, error] : bad) {
    SCOPED_TRACE(text);
    auto parsed = parse_call_message(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(BridgeProtocol, WritesReplies) {
  EXPECT_EQ(reply_text({true, "null"}), "[true,null]");
  EXPECT_EQ(reply_text({false, R"("Command x not found")"}), R"([false,"Command x not found"])");
}

}  // namespace
}  // namespace veltrun::shell
