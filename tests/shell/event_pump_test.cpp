// The event pump over a page that does nothing by itself: the test runs the loop's posted
// tasks, finishes evaluations, fires the timer and moves the clock.
#include "shell/event_pump.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_script.hpp"

namespace veltrun::shell {
namespace {

using namespace std::chrono_literals;
using Clock = EventPump::Clock;

const Clock::time_point t0 = Clock::now();
const Clock::time_point later_on = t0 + 1h;  // every queued event is due by then

class FakePage {
 public:
  struct Evaluation {
    std::vector<int> events;  // the numbers of the events in the batch
    std::function<void()> done;
  };

  explicit FakePage(PumpLimits limits = {}) {
    PagePrimitives primitives{
        [this](const std::string& script, std::function<void()> done) {
          if (!has_view) return false;
          Evaluation evaluation{{}, std::move(done)};
          for (const auto& payload : payloads_of_script(script)) {
            evaluation.events.push_back(payload.get<int>());
          }
          evaluations.push_back(std::move(evaluation));
          return true;
        },
        [this](std::chrono::milliseconds after) { timers.push_back(after); },
    };
    pump = std::make_shared<EventPump>(
        "main", std::move(primitives),
        [this](std::function<void()> task) { posted.push_back(std::move(task)); }, limits,
        [this] { return now; });
    pump->hub().listen("e", 1);
  }

  void queue(int first, int count = 1) {
    for (int n = first; n < first + count; ++n) pump->queue("e", n);
  }

  // Runs what the pump posted, and what that posts in turn, until the loop is idle.
  void run_loop() {
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      posted.pop_front();
      task();
    }
  }

  // The batches that went to the page, each as its event numbers.
  std::vector<std::vector<int>> batches() const {
    std::vector<std::vector<int>> all;
    for (const Evaluation& evaluation : evaluations) all.push_back(evaluation.events);
    return all;
  }

  // The page has run the n-th batch.
  void finish(std::size_t n) {
    evaluations.at(n).done();
    run_loop();
  }

  Clock::time_point now = t0;
  bool has_view = true;
  std::vector<Evaluation> evaluations;
  std::vector<std::chrono::milliseconds> timers;  // each arming, in order
  std::deque<std::function<void()>> posted;
  std::shared_ptr<EventPump> pump;
};

using Batches = std::vector<std::vector<int>>;

PumpLimits limits(std::size_t max_events, std::size_t max_in_flight = 1) {
  PumpLimits limits;
  limits.batch.max_events = max_events;
  limits.batch.max_delay = 8ms;
  limits.max_in_flight = max_in_flight;
  return limits;
}

TEST(EventPump, ABatchThatIsNotDueGoesOnTheTimer) {
  FakePage page(limits(100));
  page.queue(0, 3);
  page.run_loop();
  EXPECT_EQ(page.batches(), Batches{});
  EXPECT_EQ(page.timers, (std::vector{8ms}));

  page.now = t0 + 5500us;  // a timer that fires early: it comes back at the due time, rounded up
  page.pump->timer_fired();
  EXPECT_EQ(page.timers, (std::vector{8ms, 3ms}));
  EXPECT_EQ(page.batches(), Batches{});

  page.now = t0 + 8ms;
  page.pump->timer_fired();
  EXPECT_EQ(page.batches(), (Batches{{0, 1, 2}}));
}

TEST(EventPump, AFullBatchGoesAtOnceAndTheRestAfterThePageRanIt) {
  FakePage page(limits(2));
  page.queue(0, 5);
  page.run_loop();
  EXPECT_EQ(page.batches(), (Batches{{0, 1}}));
  page.finish(0);
  EXPECT_EQ(page.batches(), (Batches{{0, 1}, {2, 3}}));
  page.finish(1);
  EXPECT_EQ(page.batches(), (Batches{{0, 1}, {2, 3}}));  // the lone last one is not due yet
  EXPECT_EQ(page.timers, (std::vector{8ms}));
  page.now = t0 + 8ms;
  page.pump->timer_fired();
  EXPECT_EQ(page.batches(), (Batches{{0, 1}, {2, 3}, {4}}));
}

TEST(EventPump, NoMoreBatchesAreInThePageThanTheLimit) {
  for (std::size_t max_in_flight : {1u, 2u}) {
    SCOPED_TRACE(max_in_flight);
    FakePage page(limits(1, max_in_flight));
    page.now = later_on;
    page.queue(0, 4);
    page.run_loop();
    EXPECT_EQ(page.evaluations.size(), max_in_flight);
    page.pump->timer_fired();  // nothing armed: nothing taken
    EXPECT_EQ(page.evaluations.size(), max_in_flight);
    page.finish(0);
    EXPECT_EQ(page.evaluations.size(), max_in_flight + 1);
    for (std::size_t n = 1; n < page.evaluations.size(); ++n) page.finish(n);
    EXPECT_EQ(page.batches(), (Batches{{0}, {1}, {2}, {3}}));
  }
}

TEST(EventPump, AHiddenPageGetsOnlyFullBatchesAndWhatWaitedAsSoonAsItIsShown) {
  FakePage page(limits(3, 2));
  page.pump->set_page_seen(false);
  page.queue(0);
  page.run_loop();
  page.now = later_on;  // long overdue, yet nobody would see it
  page.queue(1);
  EXPECT_TRUE(page.posted.empty());  // a line that fills no batch does not wake the loop
  page.queue(2, 5);
  page.run_loop();
  EXPECT_EQ(page.batches(), (Batches{{0, 1, 2}, {3, 4, 5}}));
  page.finish(0);
  page.finish(1);
  page.pump->timer_fired();
  EXPECT_EQ(page.batches(), (Batches{{0, 1, 2}, {3, 4, 5}}));
  EXPECT_EQ(page.timers, std::vector<std::chrono::milliseconds>{});

  page.now += 1h;
  page.pump->set_page_seen(true);  // at once, before the window shows its page
  EXPECT_EQ(page.batches(), (Batches{{0, 1, 2}, {3, 4, 5}, {6}}));
  page.queue(7);
  page.run_loop();
  EXPECT_EQ(page.timers, (std::vector{8ms}));  // and lone events go on their delay again
}

TEST(EventPump, BatchesNobodyHearsOrNoWebViewTakesDoNotHoldTheNext) {
  FakePage page(limits(1));
  page.now = later_on;
  page.pump->queue("unheard", 0);
  page.has_view = false;
  page.queue(1);
  page.run_loop();
  EXPECT_EQ(page.batches(), Batches{});
  page.has_view = true;
  page.queue(2);
  page.run_loop();
  EXPECT_EQ(page.batches(), (Batches{{2}}));
}

TEST(EventPump, ANewDocumentHasNoListenersAndIsNotHeldByTheOldOnesBatch) {
  FakePage page(limits(1));
  page.now = later_on;
  page.queue(0, 2);
  page.run_loop();
  EXPECT_EQ(page.batches(), (Batches{{0}}));  // and the page goes before it has run it

  page.pump->document_changed();
  page.run_loop();
  EXPECT_EQ(page.batches(), (Batches{{0}}));  // 1 was for the old page's listeners
  page.pump->hub().listen("e", 2);            // the new page listens
  page.queue(2, 2);
  page.run_loop();
  EXPECT_EQ(page.batches(), (Batches{{0}, {2}}));

  page.finish(0);  // the old document's batch ends late: the new one's still counts
  EXPECT_EQ(page.batches(), (Batches{{0}, {2}}));
  page.finish(1);
  EXPECT_EQ(page.batches(), (Batches{{0}, {2}, {3}}));
}

TEST(EventPump, AClosedPumpCallsNoPrimitive) {
  FakePage page(limits(2));
  page.queue(0);  // armed, not due
  page.run_loop();
  page.queue(1);  // full: its take is posted
  page.pump->close();
  page.run_loop();
  page.now = later_on;
  page.pump->timer_fired();
  page.pump->document_changed();
  page.run_loop();
  EXPECT_EQ(page.batches(), Batches{});
  EXPECT_EQ(page.timers, (std::vector{8ms}));
}

TEST(EventPump, TasksAndCompletionsThatOutliveThePumpDoNothing) {
  FakePage page(limits(1));
  page.now = later_on;
  page.queue(0);
  page.run_loop();
  auto done = page.evaluations.at(0).done;
  page.pump->document_changed();  // posts a take
  page.pump->hub().listen("e", 2);
  page.queue(1);
  page.pump.reset();
  done();
  page.run_loop();
  EXPECT_EQ(page.batches(), (Batches{{0}}));
}

}  // namespace
}  // namespace veltrun::shell
