/*
 * Checks how an EventHub queues pushed events and hands them over as batches of script for a page.
 * Listeners register under an event name, push queues an event and answers whether the loop must
 * be woken, and take_batch answers idle, later with the remaining wait, or script. Tests that are
 * not about timing take at a point an hour ahead, so that whatever is queued is due, and the
 * payloads are read back from the script as JSON. The tests of delay and wake-up pass explicit
 * times instead, so nothing here sleeps.
 */
#include "shell/event_hub.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "batch_script.hpp"

namespace veltrun::shell {
namespace {

using namespace std::chrono_literals;
using Clock = EventHub::Clock;

// The batch of a take that must be due: [[event, recipients, [payload, ...]], ...].
nlohmann::json batch_of(EventBatch batch) {
  EXPECT_EQ(batch.next, EventBatch::Next::script);
  return nlohmann::json::parse(text_of(batch.script));
}

const Clock::time_point t0 = Clock::now();
const Clock::time_point later_on = t0 + 1h;  // every queued event is due by then

TEST(EventHub, DeliversEachEventToEachOfItsListenersInOrder) {
  EventHub hub;
  std::uint64_t log_a = hub.listen("tunnel:log", 11);
  std::uint64_t status = hub.listen("tunnel:status", 12);
  std::uint64_t log_b = hub.listen("tunnel:log", 13);
  hub.push("tunnel:log", {{"id", "a"}, {"n", 1}});
  hub.push("tunnel:log", {{"id", "a"}, {"n", 2}});
  hub.push("tunnel:status", {{"id", "a"}, {"status", "running"}});
  hub.push("tunnel:other", nullptr);  // nobody listens
  hub.push("tunnel:log", {{"id", "a"}, {"n", 3}});

  // Neighbouring events of one name share an entry, so n=1 and n=2 travel together with one list
  // of [id, handler] pairs. The status event ends that run: n=3 opens a second tunnel:log entry,
  // because joining it to the first would put it ahead of the status event.
  nlohmann::json expected = nlohmann::json::array({
      {"tunnel:log",
       {{log_a, 11}, {log_b, 13}},
       {{{"id", "a"}, {"n", 1}}, {{"id", "a"}, {"n", 2}}}},
      {"tunnel:status", {{status, 12}}, {{{"id", "a"}, {"status", "running"}}}},
      {"tunnel:log", {{log_a, 11}, {log_b, 13}}, {{{"id", "a"}, {"n", 3}}}},
  });
  EXPECT_EQ(batch_of(hub.take_batch(later_on)), expected);
  EXPECT_EQ(hub.take_batch(later_on).next, EventBatch::Next::idle);
}

// The scripts the page's side is tested with: both ends read the same text.
TEST(EventHub, WritesTheCompactScriptThePageReads) {
  struct Case {
    BatchForm form;
    std::string script;
  };
  // Trace the log value a\b: JSON writes it with two backslashes, and the text form, which puts
  // the JSON inside a single-quoted script string, doubles them again to four. That string is also
  // why the quote in t'1 gets a backslash there and not in the argument form. U+2028 is written as
  // an escape in the text form but stays the raw character in the argument form.
  const Case cases[] = {
      {BatchForm::json_text,
       R"(window.__veltrun_deliver__&&window.__veltrun_deliver__('[["tunnel:log",[[1,7]],)"
       R"([{"id":"t\'1","log":"a\\\\b"},{"id":"t\'1","log":"c\u2028"}]]]');)"},
      {BatchForm::json_argument,
       R"(window.__veltrun_deliver__([["tunnel:log",[[1,7]],)"
       "[{\"id\":\"t'1\",\"log\":\"a\\\\b\"},{\"id\":\"t'1\",\"log\":\"c\u2028\"}]]]);"},
  };
  for (const Case& c : cases) {
    EventHub hub({}, c.form);
    hub.listen("tunnel:log", 7);
    hub.push("tunnel:log", {{"id", "t'1"}, {"log", "a\\b"}});
    hub.push("tunnel:log", {{"id", "t'1"}, {"log", "c\u2028"}});
    EXPECT_EQ(hub.take_batch(later_on).script, c.script);
  }
}

// Written out as the argument, a "__proto__" key would set the object's prototype instead.
TEST(EventHub, ABatchWithAProtoKeyGoesAsTextInEitherForm) {
  for (BatchForm form : {BatchForm::json_text, BatchForm::json_argument}) {
    EventHub hub({}, form);
    hub.listen("e", 1);
    hub.push("e", {{"a", "it's"}});
    // One such key decides for the whole batch: the harmless event queued before it goes as text
    // too, since both share one script.
    hub.push("e", {{"__proto__", {{"polluted", true}}}});
    const std::string script = hub.take_batch(later_on).script;
    EXPECT_TRUE(script.starts_with(script_head)) << script;
    const std::vector<nlohmann::json> pushed{{{"a", "it's"}},
                                             {{"__proto__", {{"polluted", true}}}}};
    EXPECT_EQ(payloads_of_script(script), pushed);
  }
}

// Only the key itself, or the same text in a value, is taken for it.
TEST(EventHub, OnlyAProtoKeyTurnsAnArgumentBatchIntoText) {
  struct Case {
    nlohmann::json payload;
    bool as_text;
  };
  // What counts is whether the payload's JSON holds the word with a quote directly on both sides.
  // In the third case the inner quotes are escaped, so a backslash stands before the closing one
  // and the text does not match. A value equal to the key matches without need, which changes only
  // the form, as the payload check below shows.
  const std::vector<Case> cases{
      {{{"__proto__", 1}}, true},
      {{{"log", "__proto__"}}, true},
      {{{"log", "say \"__proto__\""}}, false},
      {{{"a__proto__", 1}}, false},
      {{{"__proto__a", 1}}, false},
      {{{"log", "__proto__ is a key"}}, false},
      {{{"log", "no key here"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    EventHub hub({}, BatchForm::json_argument);
    hub.listen("e", 1);
    hub.push("e", c.payload);
    const std::string script = hub.take_batch(later_on).script;
    EXPECT_EQ(script.starts_with(script_head), c.as_text) << script;
    EXPECT_EQ(payloads_of_script(script), std::vector<nlohmann::json>{c.payload});
  }
}

TEST(EventHub, WakesTheLoopWhenIdleAndWhenABatchFills) {
  // Pushes and takes all happen at t0, so the delay never runs out, and the byte limit is far off:
  // only the count of 3 can make a batch due.
  EventHub hub(BatchLimits{.max_events = 3, .max_bytes = 1 << 20, .max_delay = 8ms});
  hub.listen("e", 1);
  EXPECT_TRUE(hub.push("e", 1, t0));   // idle: the loop must come
  EXPECT_FALSE(hub.push("e", 2, t0));  // it is coming
  EXPECT_TRUE(hub.push("e", 3, t0));   // full: no need to wait for the delay
  EXPECT_FALSE(hub.push("e", 4, t0));  // still full
  EXPECT_EQ(payloads_of(batch_of(hub.take_batch(t0))).size(), 3u);
  // The first take left event 4 behind, so 5 makes two queued and 6 makes three, which fills the
  // next batch.
  EXPECT_FALSE(hub.push("e", 5, t0));  // the loop comes back for the rest anyway
  EXPECT_TRUE(hub.push("e", 6, t0));   // full again
  EXPECT_EQ(payloads_of(batch_of(hub.take_batch(t0))).size(), 3u);
  EXPECT_EQ(hub.take_batch(t0).next, EventBatch::Next::idle);
  // The last take answered idle, so no visit of the loop is pending and a lone event has to ask
  // for one again.
  EXPECT_TRUE(hub.push("e", 7, t0));
}

TEST(EventHub, ABatchIsDueWhenFullOrWhenItsOldestEventHasWaited) {
  struct Case {
    const char* name;
    std::vector<Clock::duration> pushed_at;  // after t0
    std::string payload;
    Clock::duration taken_at;
    std::optional<Clock::duration> wait;  // nothing: due, all pushed events in the batch
  };
  const std::string small = "x";                   // 4 bytes with its quotes and event name
  const std::string large = std::string(18, 'x');  // 21 bytes
  // The wait is the oldest event's time plus the delay, less the time of the take: pushed at 0 and
  // 5 ms and taken at 7 ms, it is 0 + 8 - 7 = 1 ms. Both limits are reached by equality: the
  // fourth event fills a count of 4, and two large events of 21 bytes fill exactly 42.
  const std::vector<Case> cases = {
      {"a lone event waits", {0ms}, small, 0ms, 8ms},
      {"counted from the oldest event", {0ms, 5ms}, small, 7ms, 1ms},
      {"due once the oldest has waited", {0ms, 5ms}, small, 8ms, std::nullopt},
      {"not yet full by count", {0ms, 0ms, 0ms}, small, 0ms, 8ms},
      {"full by count", {0ms, 0ms, 0ms, 0ms}, small, 0ms, std::nullopt},
      {"not yet full by bytes", {0ms}, large, 0ms, 8ms},
      {"full by bytes", {0ms, 0ms}, large, 0ms, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventHub hub(BatchLimits{.max_events = 4, .max_bytes = 42, .max_delay = 8ms});
    hub.listen("e", 1);
    for (Clock::duration at : c.pushed_at) hub.push("e", c.payload, t0 + at);
    EventBatch batch = hub.take_batch(t0 + c.taken_at);
    if (c.wait) {
      EXPECT_EQ(batch.next, EventBatch::Next::later);
      EXPECT_EQ(batch.after, *c.wait);
    } else {
      EXPECT_EQ(payloads_of(batch_of(std::move(batch))).size(), c.pushed_at.size());
    }
  }
}

TEST(EventHub, BoundsEachBatch) {
  struct Case {
    const char* name;
    BatchLimits limits;
    // Length of the payload as JSON, quotes included. It must be at least 2, because the push loop
    // subtracts 2 from this unsigned value.
    std::size_t payload_size;
    std::vector<std::size_t> batch_sizes;
  };
  // The event name counts as well, so a payload of 300 takes 301 bytes: three make 903, and a
  // fourth would pass 1000. With a limit of 100 each event exceeds it alone and must go by itself,
  // or it would block the queue for good.
  const std::vector<Case> cases = {
      {"by count", {.max_events = 256, .max_bytes = 1 << 20}, 10, {256, 256, 88}},
      {"by bytes", {.max_events = 1000, .max_bytes = 1000}, 300, {3, 3, 3}},
      {"an event larger than the limit still goes",
       {.max_events = 1000, .max_bytes = 100},
       300,
       {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventHub hub(c.limits);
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
      EXPECT_EQ(payloads_of(batch_of(hub.take_batch(later_on))).size(), size);
      seen += size;
    }
    EXPECT_EQ(seen, total);
    EXPECT_EQ(hub.take_batch(later_on).next, EventBatch::Next::idle);
  }
}

// Next::script tells that queued events were taken, not that a listener gets them. Both names here
// had a listener that is gone by the time of the push, one through unlisten and one through
// clear_listeners, and the take still uses the events up, so the next one is idle.
TEST(EventHub, EventsWithoutListenersMakeAnEmptyBatch) {
  EventHub hub;
  std::uint64_t id = hub.listen("tunnel:log", 5);
  EXPECT_TRUE(hub.unlisten("tunnel:log", id));
  EXPECT_FALSE(hub.unlisten("tunnel:log", id));
  hub.listen("tunnel:status", 6);
  hub.clear_listeners();  // the page reloaded
  hub.push("tunnel:log", nullptr);
  hub.push("tunnel:status", nullptr);
  EventBatch batch = hub.take_batch(later_on);
  EXPECT_EQ(batch.next, EventBatch::Next::script);
  EXPECT_EQ(batch.script, "");
  EXPECT_EQ(hub.take_batch(later_on).next, EventBatch::Next::idle);
}

TEST(EventHub, PayloadsAreEscapedForTheScript) {
  for (BatchForm form : {BatchForm::json_text, BatchForm::json_argument}) {
    EventHub hub({}, form);
    hub.listen("tunnel:log", 1);
    // The message mixes characters that could end a string, a call or a script element with the
    // byte 0xff, which is not valid UTF-8. That byte comes back as U+FFFD, the bytes EF BF BD, and
    // the rest comes back unchanged.
    std::string message = "\");alert(1);//\u2028\u2029'\\'</script>\xff";
    hub.push("tunnel:log", {{"log", {{"message", message}}}});
    auto batch = batch_of(hub.take_batch(later_on));
    EXPECT_EQ(batch[0][2][0]["log"]["message"],
              "\");alert(1);//\u2028\u2029'\\'</script>\xEF\xBF\xBD");
  }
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
  // The next number expected from each emitter. Events of different threads may interleave freely;
  // only the order within one thread is checked.
  std::vector<int> next(4, 0);
  int received = 0;
  auto drain = [&] {
    // Taking at later_on rules out the answer later, which batch_of would report as a failure.
    // Idle only means that the emitters have not caught up yet, so the outer loop yields and
    // drains again until all 8000 events are in.
    for (EventBatch batch = hub.take_batch(later_on); batch.next != EventBatch::Next::idle;
         batch = hub.take_batch(later_on)) {
      for (const auto& payload : payloads_of(batch_of(std::move(batch)))) {
        int t = payload[0];
        EXPECT_EQ(payload[1], next[static_cast<std::size_t>(t)]++);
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
  EXPECT_EQ(hub.take_batch(later_on).next, EventBatch::Next::idle);
  EXPECT_EQ(received, 4 * per_thread);
}

}  // namespace
}  // namespace veltrun::shell
