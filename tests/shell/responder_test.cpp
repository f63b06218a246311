/*
 * Checks that a call gets one answer, whatever happens to the responder that owes it. Each test
 * makes responders from a sink that stores outcomes in order, then settles, drops, replaces or
 * moves them and compares what arrived. An outcome carries a success flag and JSON text, so
 * rejection messages are compared in their quoted form.
 */
#include "shell/responder.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veltrun::shell {
namespace {

// The callbacks hold a pointer to the sink, so it must outlive its responders; the tests declare
// it first for that reason.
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
  // Assigning over an unsettled responder rejects the old call first, which is why frpc_logs
  // appears before the answer given through `moved`.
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
  // The invalid byte comes out as U+FFFD, whose UTF-8 form is EF BF BD.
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
  // The responder can only be moved, and resolving changes it, so the lambda owns it and is
  // mutable.
  std::thread worker([r = std::move(responder)]() mutable { r.resolve(nlohmann::json(1)); });
  worker.join();
  ASSERT_EQ(sink.outcomes.size(), 1u);
  EXPECT_EQ(sink.outcomes[0].json, "1");
}

}  // namespace
}  // namespace veltrun::shell
