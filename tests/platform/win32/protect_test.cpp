// DPAPI on Windows: the key directory plays no part, and texts that DPAPI did not make are
// refused.
#include "platform/protect.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

// Seals a token with protect_secret and opens it with unprotect_secret, using a key directory that
// stays empty or does not exist, then feeds unprotect_secret texts it must refuse.
constexpr std::string_view kToken = "tok-3f9a1c0d2b";

TEST(ProtectSecretOnWindows, NeedsNoKeyFileAndMakesNone) {
  testing::TempDir dir;
  const auto missing = dir / "gone";
  auto sealed = protect_secret(kToken, missing);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->key, SealingKey::local);
  // Opened with another directory than it was sealed with, so success cannot depend on a key file.
  EXPECT_EQ(unprotect_secret(SealingKey::local, sealed->text, dir.path()), kToken);
  EXPECT_TRUE(testing::entries(dir.path()).empty());
}

TEST(UnprotectSecretOnWindows, RefusesBase64ThatIsNoProtectedBlob) {
  testing::TempDir dir;
  auto sealed = protect_secret(kToken, dir.path());
  ASSERT_TRUE(sealed);
  // The third text is a real sealed one of unchanged length with its last 8 characters replaced.
  for (const std::string& text : {std::string("AAAA"), std::string("dG9rLTNmOWExYzBkMmI="),
                                  sealed->text.substr(0, sealed->text.size() - 8) + "AAAAAAAA"}) {
    auto opened = unprotect_secret(SealingKey::local, text, dir.path());
    ASSERT_FALSE(opened) << text;
    EXPECT_EQ(opened.error().find(kToken), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace veltrun
