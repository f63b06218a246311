#include "shell/event_hub.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veltrun::shell {
namespace {

// The batch a script delivers, read back from the script text.
nlohmann::json batch_of(const std::string& script) {
  auto open = script.find("([");
  EXPECT_NE(open, std::string::npos) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  return nlohmann::json::parse(script.substr(open + 1, script.size() - open - 3));
}

TEST(EventHub, DeliversEachEventToEachOfItsListenersInOrder) {
  EventHub hub;
  std::uint64_t log_a = hub.listen("tunnel:log", 11);
  std::uint64_t status = hub.listen("tunnel:status", 12);
  std::uint64_t log_b = hub.listen("tunnel:log", 13);
  EXPECT_TRUE(hub.push("tunnel:log", {{"id", "a"}}));
  EXPECT_FALSE(hub.push("tunnel:status", {{"id", "a"}, {"status", "running"}}));
  EXPECT_FALSE(hub.push("tunnel:other", nullptr));

  auto script = hub.take_batch();
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->starts_with("window.__veltrun_deliver__&&window.__veltrun_deliver__("));
  nlohmann::json expected = nlohmann::json::array({
      {"tunnel:log", {{log_a, 11}, {log_b, 13}}, {{"id", "a"}}},
      {"tunnel:status", {{status, 12}}, {{"id", "a"}, {"status", "running"}}},
  });
  EXPECT_EQ(batch_of(*script), expected);
  EXPECT_FALSE(hub.take_batch());  // drained: the next push asks for a flush again
  EXPECT_TRUE(hub.push("tunnel:log", nullptr));
}

TEST(EventHub, BoundsEachBatch) {
  struct Case {
    const char* name;
    BatchLimits limits;
    std::size_t payload_size;
    std::vector<std::size_t> batch_sizes;
  };
  const std::vector<Case> cases = {
      {"by count", {256, 1 << 20}, 10, {256, 256, 88}},
      {"by bytes", {1000, 1000}, 300, {3, 3, 3}},
      {"an event larger than the limit still goes", {1000, 100}, 300, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventHub hub;
    hub.listen("e", 1);
    std::size_t total = 0;
    for (std::size_t size : c.batch_sizes) {
      total += size;
    }
    for (std::size_t i = 0; i < total; ++i) {
      hub.push("e", std::string(c.payload_size - 2, 'x'));  // with its quotes: payload_size
    }
    std::size_t seen = 0;
    for (std::size_t size : c.batch_sizes) {
      auto script = hub.take_batch(c.limits);
      ASSERT_TRUE(script);
      EXPECT_EQ(batch_of(*script).size(), size);
      seen += size;
    }
    EXPECT_EQ(seen, total);
    EXPECT_FALSE(hub.take_batch(c.limits));
  }
}

TEST(EventHub, EventsWithoutListenersMakeAnEmptyBatch) {
  EventHub hub;
  std::uint64_t id = hub.listen("tunnel:log", 5);
  EXPECT_TRUE(hub.unlisten("tunnel:log", id));
  EXPECT_FALSE(hub.unlisten("tunnel:log", id));
  hub.listen("tunnel:status", 6);
  hub.clear_listeners();  // the page reloaded
  hub.push("tunnel:log", nullptr);
  hub.push("tunnel:status", nullptr);
  EXPECT_EQ(hub.take_batch(), std::string());
  EXPECT_FALSE(hub.take_batch());
}

TEST(EventHub, PayloadsAreEscapedForTheScript) {
  EventHub hub;
  hub.listen("tunnel:log", 1);
  std::string message = "\");alert(1);//\u2028</script>\xff";
  hub.push("tunnel:log", {{"log", {{"message", message}}}});
  auto batch = batch_of(*hub.take_batch());
  EXPECT_EQ(batch[0][2]["log"]["message"], "\");alert(1);//\u2028</script>\xEF\xBF\xBD");
}

TEST(EventHub, KeepsEachEmittersOrderAcrossThreads) {
  EventHub hub;
  hub.listen("e", 1);
  constexpr int per_thread = 2000;
  std::vector<std::thread> emitters;
  for (int t = 0; t < 4; ++t) {
    emitters.emplace_back([&hub, t] {
      for (int i = 0; i < per_thread; ++i) {
        hub.push("e", {t, i});
      }
    });
  }
  std::vector<int> next(4, 0);
  int received = 0;
  auto drain = [&] {
    while (auto script = hub.take_batch()) {
      for (const auto& item : batch_of(*script)) {
        int t = item[2][0];
        EXPECT_EQ(item[2][1], next[static_cast<std::size_t>(t)]++);
        ++received;
      }
    }
  };
  while (received < 4 * per_thread) {
    drain();
    std::this_thread::yield();
  }
  for (std::thread& emitter : emitters) {
    emitter.join();
  }
  EXPECT_FALSE(hub.take_batch());
  EXPECT_EQ(received, 4 * per_thread);
}

}  // namespace
}  // namespace veltrun::shell
