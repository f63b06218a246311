// The AppState lock and its poisoned flag.
#include "lib/app_state.hpp"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

struct AppStateLock : ::testing::Test {
  testing::TempDir dir;
  AppStateMutex mutex{AppState{.frpc_path = "/usr/bin/frpc", .store = ConfigStore(dir.path())}};
};

TEST_F(AppStateLock, GivesTheStateWhileHeld) {
  {
    auto state = mutex.lock();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->frpc_path, "/usr/bin/frpc");
    (*state)->frpc_path = "/opt/frpc";
  }
  EXPECT_EQ((*mutex.lock())->frpc_path, "/opt/frpc");
  EXPECT_FALSE(mutex.poisoned());
}

TEST_F(AppStateLock, SerialisesHolders) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        auto state = mutex.lock();
        // A read-modify-write that loses updates unless holders never overlap.
        std::string path = (*state)->frpc_path;
        path.push_back('x');
        (*state)->frpc_path = std::move(path);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ((*mutex.lock())->frpc_path.size(),
            std::string("/usr/bin/frpc").size() + kThreads * kRounds);
}

TEST_F(AppStateLock, AnExceptionThroughAHeldGuardPoisonsItForGood) {
  EXPECT_THROW(
      {
        auto state = mutex.lock();
        (*state)->frpc_path = "half changed";
        throw std::runtime_error("failure inside");
      },
      std::runtime_error);
  EXPECT_TRUE(mutex.poisoned());
  for (int i = 0; i < 3; ++i) {
    auto again = mutex.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  }
  // The refused lock() released the mutex again: another thread can still be refused.
  std::thread([&] { EXPECT_FALSE(mutex.lock()); }).join();
}

TEST_F(AppStateLock, ExceptionsThatDoNotUnwindTheGuardLeaveItClean) {
  {
    auto state = mutex.lock();
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(mutex.poisoned());

  // Taking and releasing the lock while some other exception is already unwinding is no
  // failure inside the locked section.
  struct LocksInDestructor {
    AppStateMutex& m;
    ~LocksInDestructor() { (void)m.lock(); }
  };
  EXPECT_THROW(
      {
        LocksInDestructor locker{mutex};
        throw std::runtime_error("unrelated");
      },
      std::runtime_error);
  EXPECT_FALSE(mutex.poisoned());
  EXPECT_TRUE(mutex.lock());
}

}  // namespace
}  // namespace veltrun
