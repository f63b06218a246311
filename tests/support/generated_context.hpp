#pragma once
// A test suite over the compiled-in application context, built once per suite: the context
// is what the program itself starts from, so tests of its consumers read the same one.
#include <utility>

#include <gtest/gtest.h>

#include "app-config/app_context.hpp"

namespace veltrun::testing {

class GeneratedContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = build_generated_context();
    ASSERT_TRUE(built.has_value()) << built.error();
    context_ = new AppContext(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static const AppContext& context() { return *context_; }

 private:
  static inline AppContext* context_ = nullptr;
};

}  // namespace veltrun::testing
