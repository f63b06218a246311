// A thread with a stack of the size asked for (the one that builds the application context):
// its stack, its name, and its failure. Windows reads stack and name its own way, in
// win32/thread_stack_test.cpp.
#include "platform/thread_stack.hpp"

#ifndef _WIN32
#include <pthread.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace veltrun {
namespace {

constexpr std::size_t kEightMiB = 8 * 1024 * 1024;

#ifndef _WIN32
TEST(RunOnThreadWithStack, RunsTheWorkOnANamedThreadWithTheStackAskedForAndWaits) {
  std::size_t stack = 0;
  std::string name;
  bool other_thread = false;
  const pthread_t caller = ::pthread_self();
  auto ran = run_on_thread_with_stack(kEightMiB, "gen-app-context", [&] {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
      (void)::pthread_attr_getstacksize(&attributes, &stack);
      ::pthread_attr_destroy(&attributes);
    }
    char buffer[32] = {};
    (void)::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    name = buffer;
    other_thread = !::pthread_equal(caller, ::pthread_self());
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kEightMiB);
  EXPECT_EQ(name, "gen-app-context");
}

TEST(RunOnThreadWithStack, ALongNameIsCutToWhatTheSystemKeeps) {
  std::string name;
  auto ran = run_on_thread_with_stack(kEightMiB, "a-name-much-longer-than-fifteen", [&] {
    char buffer[32] = {};
    (void)::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    name = buffer;
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(name, "a-name-much-lon");
}
#endif  // _WIN32

TEST(RunOnThreadWithStack, AThreadThatCannotBeCreatedIsTheSystemsErrorAndNothingRuns) {
  bool ran_work = false;
  // No address space holds a stack this large.
  auto ran = run_on_thread_with_stack(SIZE_MAX / 2, "too-big", [&] { ran_work = true; });
  ASSERT_FALSE(ran);
  EXPECT_FALSE(ran_work);
  EXPECT_NE(ran.error().find(" (os error "), std::string::npos) << ran.error();
}

}  // namespace
}  // namespace veltrun
