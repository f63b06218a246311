// The font rules as the GTK backend hands them to the web processes, against the machine's own
// fontconfig: a family it has no font for must come out as the font of its list's next family.
#include "shell/gtk/font_routes.hpp"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace veltrun::shell::gtk {
namespace {

// No installed font may carry this name, because the tests read whatever fontconfig returns for it
// as a fallback.
constexpr const char* kMissing = "Veltrun Test No Such Family";

// The file of the font `config` gives for `family` (nullptr: the configuration in use).
std::string font_file(FcConfig* config, const std::string& family) {
  // FcFontMatch picks the closest font instead of failing on an unknown family, so a missing
  // family gives the file of its fallback. The result is empty only when no font or no file name
  // comes back.
  FcPattern* asked = FcPatternCreate();
  FcPatternAddString(asked, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // The substitution rules of `config` act here, on the request, so this has to come before the
  // match; without it a rule for a missing family would have no effect.
  FcConfigSubstitute(config, asked, FcMatchPattern);
  FcDefaultSubstitute(asked);
  FcResult result;
  FcPattern* found = FcFontMatch(config, asked, &result);
  std::string file;
  FcChar8* name = nullptr;
  if (found && FcPatternGetString(found, FC_FILE, 0, &name) == FcResultMatch) {
    // The string belongs to `found`, so it is copied before the pattern is destroyed.
    file = reinterpret_cast<const char*>(name);
  }
  if (found) FcPatternDestroy(found);
  FcPatternDestroy(asked);
  return file;
}

// Returns the name of the font that stands behind a generic, which gives the tests a family known
// to be installed on this machine.
std::string family_of_generic(const char* generic) {
  FcPattern* asked = FcNameParse(reinterpret_cast<const FcChar8*>(generic));
  FcConfigSubstitute(nullptr, asked, FcMatchPattern);
  FcDefaultSubstitute(asked);
  FcResult result;
  FcPattern* found = FcFontMatch(nullptr, asked, &result);
  FcChar8* family = nullptr;
  std::string name;
  if (found && FcPatternGetString(found, FC_FAMILY, 0, &family) == FcResultMatch) {
    name = reinterpret_cast<const char*>(family);
  }
  if (found) FcPatternDestroy(found);
  FcPatternDestroy(asked);
  return name;
}

class FontRoutes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FcInit());
    if (const char* value = std::getenv("FONTCONFIG_FILE")) saved_ = value;
    // The first rules test expects `previous` to be empty, which holds only if no configuration
    // file is named when a test begins.
    g_unsetenv("FONTCONFIG_FILE");
    sans_ = family_of_generic("sans-serif");
    mono_file_ = font_file(nullptr, "monospace");
    // If the missing family already fell back to the monospace file, a rule sending it to
    // monospace could not be told from no rule at all.
    if (sans_.empty() || mono_file_.empty() || font_file(nullptr, kMissing) == mono_file_) {
      GTEST_SKIP() << "fontconfig here has no distinct sans-serif and monospace fonts";
    }
  }
  void TearDown() override {
    // The path stays empty until a test stores it, so a skipped test removes nothing.
    if (!written_.empty()) std::filesystem::remove(written_);
    if (saved_) {
      g_setenv("FONTCONFIG_FILE", saved_->c_str(), TRUE);
    } else {
      g_unsetenv("FONTCONFIG_FILE");
    }
  }

  // The process id keeps test runs going on at the same time from sharing one rules file, whose
  // name is built from this identifier.
  std::string identifier_ = "com.qelvo.veltrun-test-" + std::to_string(getpid());
  // Empty means the variable was unset, which TearDown restores differently from a variable set to
  // an empty text.
  std::optional<std::string> saved_;
  std::string sans_, mono_file_, written_;
};

TEST_F(FontRoutes, InstalledFamiliesResolveMissingOnesDoNot) {
  EXPECT_TRUE(fontconfig_has_family(sans_)) << sans_;
  EXPECT_FALSE(fontconfig_has_family(kMissing));
}

TEST_F(FontRoutes, AMissingFamilyComesOutAsItsListsNextFont) {
  // In the first list `sans_` has a font, so the missing name goes there and "serif" is not
  // reached; in the second only the generic is left.
  auto environment = write_missing_font_rules(
      {{kMissing, sans_, "serif"}, {"Veltrun Mono Test", "monospace"}}, identifier_);
  ASSERT_TRUE(environment.has_value());
  // Stored before the checks that follow, so that TearDown removes the file even if one of them
  // ends the test.
  written_ = environment->rules_file;
  EXPECT_FALSE(environment->previous.has_value());
  EXPECT_EQ(std::filesystem::path(written_).filename(), identifier_ + "-fonts.conf");
  EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), nullptr) << "writing the rules names them nowhere";

  // What a web process starting with the rules loads.
  FcConfig* config = FcConfigCreate();
  ASSERT_TRUE(
      FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(written_.c_str()), FcTrue));
  // Parsing only reads the rules and font directories; the set of fonts to match against is built
  // here.
  ASSERT_TRUE(FcConfigBuildFonts(config));
  // The right side asks the configuration in use for the installed family directly, so equal files
  // mean the rule sent the missing name there.
  EXPECT_EQ(font_file(config, kMissing), font_file(nullptr, sans_));
  EXPECT_EQ(font_file(config, "Veltrun Mono Test"), mono_file_);
  EXPECT_EQ(font_file(config, "monospace"), mono_file_);  // the rest as it was
  FcConfigDestroy(config);

  use_font_rules(*environment);
  EXPECT_STREQ(std::getenv("FONTCONFIG_FILE"), written_.c_str());
  // A copy started by a program this one launched finds the file already named, and keeps it.
  EXPECT_FALSE(write_missing_font_rules({{kMissing, "serif"}}, identifier_).has_value());
  EXPECT_STREQ(std::getenv("FONTCONFIG_FILE"), written_.c_str());
}

TEST_F(FontRoutes, NothingIsWrittenWhenEveryFamilyResolves) {
  // An installed family needs no rule, and neither does an empty set of lists; in both cases no
  // file may be left behind.
  EXPECT_FALSE(write_missing_font_rules({{sans_, "sans-serif"}}, identifier_).has_value());
  EXPECT_FALSE(write_missing_font_rules({}, identifier_).has_value());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(g_get_user_runtime_dir()) /
                                       (identifier_ + "-fonts.conf")));
}

TEST_F(FontRoutes, TheUsersOwnConfigurationIsIncludedAndHandedBack) {
  // Set before the call, which takes `previous` and the file to include from the environment.
  g_setenv("FONTCONFIG_FILE", "/etc/fonts/fonts.conf", TRUE);
  auto environment = write_missing_font_rules({{kMissing, "monospace"}}, identifier_);
  ASSERT_TRUE(environment.has_value());
  written_ = environment->rules_file;
  EXPECT_EQ(environment->previous, "/etc/fonts/fonts.conf");
  gchar* text = nullptr;
  ASSERT_TRUE(g_file_get_contents(written_.c_str(), &text, nullptr, nullptr));
  // With ignore_missing the rules still load if the included file is gone.
  EXPECT_NE(
      std::string(text).find("<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"),
      std::string::npos)
      << text;
  g_free(text);
}

}  // namespace
}  // namespace veltrun::shell::gtk
