// The compiled-in application context as the shell and run_app read it.
#include "app-config/app_context.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "assets/frontend_assets.hpp"
#include "support/generated_context.hpp"

namespace veltrun {
namespace {

// Compares the compiled-in application context with fixed values, section by section: identity,
// window, security, plugins, build, bundle, icon, assets and command authority. The fixture tests
// read it through context(), while the last two call build_generated_context themselves and first
// check that it gave a context and not an error. Several checks compare data pointers instead of
// contents, because the context is meant to refer to constant data. The class adds nothing to its
// base; TEST_F uses its name as the name of the suite.
class GeneratedContext : public testing::GeneratedContextTest {};

TEST_F(GeneratedContext, IdentityAndPackageInformation) {
  const Config& config = context().config;
  EXPECT_EQ(config.product_name, "Veltrun");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.qelvo.veltrun");

  const PackageInfo& package = context().package_info;
  EXPECT_EQ(package.name, "Veltrun");
  EXPECT_EQ(package.version, (SemanticVersion{0, 1, 0, "", ""}));
  // The two empty fields of the version must leave no trace in the text, not even a separator.
  EXPECT_EQ(to_string(package.version), "0.1.0");
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, "");
  EXPECT_EQ(package.package_name, "veltrun");
}

// What the shell reads of the window; nothing reads the record's other fields.
TEST_F(GeneratedContext, TheOneWindowMain) {
  // This has to stop the test on failure, since front() on an empty vector is undefined.
  ASSERT_EQ(context().config.app.windows.size(), 1u);
  const WindowConfig& w = context().config.app.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Veltrun");
  EXPECT_EQ(w.url.kind, WindowUrl::Kind::App);
  EXPECT_EQ(w.url.value, "index.html");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.width, 960.0);
  EXPECT_EQ(w.height, 640.0);
  EXPECT_EQ(w.min_width, 800.0);
  EXPECT_EQ(w.min_height, 500.0);
  // The window has a smallest size but no largest one.
  EXPECT_FALSE(w.max_width || w.max_height);
  EXPECT_FALSE(w.center);

  // Each value is paired with its name because they share one expectation, and the name tells
  // which switch failed.
  const struct {
    const char* name;
    bool value, expected;
  } switches[] = {
      {"resizable", w.resizable, true},
      {"decorations", w.decorations, true},
      {"visible", w.visible, true},
      {"focus", w.focus, true},
  };
  for (const auto& s : switches) EXPECT_EQ(s.value, s.expected) << s.name;
}

TEST_F(GeneratedContext, NoContentSecurityPolicyAndThePlainPattern) {
  const AppSection& app = context().config.app;
  // The policy must be absent, which is not the same as present with an empty text.
  EXPECT_FALSE(app.security.csp.has_value());
  EXPECT_FALSE(app.security.dev_csp.has_value());
  EXPECT_FALSE(app.security.freeze_prototype);
  EXPECT_TRUE(app.security.csp_modification_exemptions.empty());
  EXPECT_TRUE(app.security.headers.empty());
  EXPECT_FALSE(app.security.asset_protocol.enabled);
  EXPECT_TRUE(app.security.asset_protocol.scope.empty());
  EXPECT_EQ(app.security.pattern, AppPattern::Plain);
  EXPECT_TRUE(app.security.capabilities.empty());
  EXPECT_FALSE(app.with_global_api || app.has_tray_icon_config || app.macos_private_api ||
               app.gtk_application_id);
}

TEST_F(GeneratedContext, PluginConfigurationIsExactlyTheShellsOpenSetting) {
  // The whole JSON value is compared, so settings for a further plugin would fail here too.
  EXPECT_EQ(context().config.plugins, nlohmann::json::parse(R"({"shell": {"open": true}})"));
  // The dialog plugin has no settings, although its open command is granted, as the authority
  // check in the icon test shows.
  EXPECT_FALSE(context().config.plugins.contains("dialog"));
}

TEST_F(GeneratedContext, BuildAndBundleSettings) {
  const BuildConfig& build = context().config.build;
  // Comparing paths is purely lexical: the relative path must be stored as written, and the folder
  // need not exist.
  EXPECT_EQ(build.frontend_dist, std::filesystem::path("../dist-web"));
  // Only the scheme and the presence of a host are fixed, so the rest of the development address
  // can change without touching this test.
  EXPECT_EQ(build.dev_url.scheme, "http");
  EXPECT_FALSE(build.dev_url.host.empty());
  EXPECT_FALSE(build.before_dev_command || build.before_build_command ||
               build.before_bundle_command || build.runner || build.features);
  EXPECT_TRUE(build.additional_watch_folders.empty());

  const BundleConfig& bundle = context().config.bundle;
  // The order of the icons counts as well, since vectors are compared element by element.
  EXPECT_EQ(bundle.icons,
            (std::vector<std::string>{"icons/icon.icns", "icons/icon.ico", "icons/icon.png",
                                      "icons/32x32.png", "icons/64x64.png", "icons/128x128.png",
                                      "icons/128x128@2x.png"}));
  EXPECT_FALSE(bundle.windows.fixed_webview_runtime.has_value());
  EXPECT_TRUE(bundle.resources.empty() && bundle.external_bin.empty() &&
              bundle.file_associations.empty());
  EXPECT_FALSE(bundle.publisher || bundle.homepage || bundle.copyright || bundle.license ||
               bundle.category || bundle.short_description || bundle.long_description);
}

TEST_F(GeneratedContext, IconsAssetsAndAuthority) {
  ASSERT_TRUE(context().default_window_icon.has_value());
  const Image& icon = *context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 * 32 pixels of four bytes make 4096. The assertion also keeps the indexing below in range:
  // (16 * 32 + 16) * 4 + 3 = 2115 is the alpha byte of the pixel in row 16, column 16.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // A real picture: opaque pixels in the middle, transparent corners, more than one colour.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(icon.rgba[3], 0);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // Red, green and blue are packed into one number so that the set counts distinct colours;
    // bytes 1, 2, 3 give 0x010203. Alpha is left out, so pixels that differ only in opacity count
    // once.
    colours.insert(std::uint32_t{icon.rgba[i]} << 16 | std::uint32_t{icon.rgba[i + 1]} << 8 |
                   icon.rgba[i + 2]);
  }
  EXPECT_GT(colours.size(), 3u);
  EXPECT_FALSE(context().app_icon || context().tray_icon || context().global_api_scripts);

  // The context refers to the program's constant data; it copies neither pixels nor assets.
  EXPECT_EQ(context().assets.entries.data(), FRONTEND_ASSETS.entries.data());
  // Assets are looked up with a leading slash, while the window's address is written index.html
  // without one.
  EXPECT_TRUE(context().assets.get("/index.html").has_value());

  // Only the number is checked here; command_authority_test.cpp compares the hundred keys by name.
  EXPECT_EQ(context().authority.granted().allowed.size(), 100u);
  EXPECT_TRUE(context().authority.check("plugin:dialog|open", "main", Origin::local()));
}

TEST(BuildGeneratedContext, PlacesTheGivenAssetSet) {
  // Static storage keeps the array alive for as long as a context may point at it.
  static constexpr ScriptHash kHash[] = {{ScriptHash::Kind::Script, "'sha256-x'"}};
  AssetSet assets{};
  assets.global_hashes = kHash;
  const auto context = build_generated_context(assets);
  ASSERT_TRUE(context.has_value()) << context.error();
  // The given set has no entries, so an empty result shows that the builder did not put the
  // compiled-in assets in its place.
  EXPECT_TRUE(context->assets.entries.empty());
  EXPECT_EQ(context->assets.global_hashes.data(), kHash);
}

TEST(BuildGeneratedContext, EachBuildIsTheSame) {
  const auto a = build_generated_context();
  const auto b = build_generated_context();
  ASSERT_TRUE(a && b);
  // Equal pointers mean that both contexts share the same pixels; equal copies would not pass.
  EXPECT_EQ(a->default_window_icon->rgba.data(), b->default_window_icon->rgba.data());
  EXPECT_EQ(a->config.plugins, b->config.plugins);
  EXPECT_EQ(a->authority.granted().allowed.size(), b->authority.granted().allowed.size());
}

}  // namespace
}  // namespace veltrun
