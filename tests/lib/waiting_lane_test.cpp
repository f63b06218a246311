// The waiting lane: as many threads as tasks wait at once, up to its cap; the rest queue and
// still run; join runs everything posted before it.
#include "lib/waiting_lane.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "support/sync.hpp"

namespace veltrun {
namespace {

TEST(WaitingLane, RunsUpToItsCapAtOnceAndTheRestWhenThreadsComeFree) {
  constexpr int kCap = 4;
  constexpr int kTasks = 11;
  testing::Semaphore started;
  testing::Semaphore release;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  WaitingLane lane(kCap);
  for (int i = 0; i < kTasks; ++i) {
    lane.post([&] {
      const int now = ++running;
      int seen = peak.load();
      while (seen < now && !peak.compare_exchange_weak(seen, now)) {
      }
      started.release();
      release.acquire();
      --running;
      ++done;
    });
  }
  // The cap's worth wait together; none of them returns until released.
  for (int i = 0; i < kCap; ++i) ASSERT_TRUE(started.try_acquire_for(std::chrono::seconds(10)));
  release.release(kTasks);
  lane.join();
  EXPECT_EQ(peak.load(), kCap);
  EXPECT_EQ(done.load(), kTasks);

  lane.post([&] { ++done; });  // after join: dropped
  lane.join();
  EXPECT_EQ(done.load(), kTasks);
}

TEST(WaitingLane, AnIdleThreadTakesTheNextTask) {
  WaitingLane lane(1);
  testing::Semaphore finished;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    lane.post([&] {
      ++done;
      finished.release();
    });
    ASSERT_TRUE(finished.try_acquire_for(std::chrono::seconds(10)));
  }
  EXPECT_EQ(done.load(), 3);
}

}  // namespace
}  // namespace veltrun
