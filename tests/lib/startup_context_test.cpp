// The engine as the program sets it up from the compiled-in application context: what the
// configuration says must be what the shell is given.
#include "lib/startup_context.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app-config/app_context.hpp"
#include "support/generated_context.hpp"

namespace veltrun {
namespace {

// Checks the four pieces the shell is given from the application context: the engine
// configuration, the authority check, the asset lookup and the font lists. engine_config_from
// returns either a configuration or an error text, while the other three functions return
// callables that the tests then invoke. Tests on this fixture read one generated context through
// context(). The window test changes its context, so it builds a separate one and leaves this
// fixture out.
class ContextHooks : public testing::GeneratedContextTest {};

TEST_F(ContextHooks, TheEngineGetsIdentityPluginsIconAndWindowMain) {
  auto config = engine_config_from(context(), false);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->identifier, "com.qelvo.veltrun");
  EXPECT_EQ(config->product_name, "Veltrun");
  EXPECT_EQ(config->version, "0.1.0");
  EXPECT_EQ(config->plugins, nlohmann::json::parse(R"({"shell": {"open": true}})"));
  EXPECT_FALSE(config->automation);

  ASSERT_TRUE(config->default_window_icon.has_value());
  EXPECT_EQ(config->default_window_icon->width, 32u);
  EXPECT_EQ(config->default_window_icon->height, 32u);
  // Compares addresses, not pixels: the configuration must refer to the context's own icon bytes
  // without copying them, so those bytes have to outlive it. The size below is 32 x 32 pixels at 4
  // bytes each, 4096.
  EXPECT_EQ(config->default_window_icon->rgba.data(), context().default_window_icon->rgba.data());
  EXPECT_EQ(config->default_window_icon->rgba.size(), 4096u);

  ASSERT_EQ(config->windows.size(), 1u);
  const shell::WindowConfig& main = config->windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Veltrun");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 960.0);
  EXPECT_EQ(main.height, 640.0);
  EXPECT_EQ(main.min_width, 800.0);
  EXPECT_EQ(main.min_height, 500.0);
  EXPECT_FALSE(main.max_width || main.max_height);
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.center);
  EXPECT_TRUE(main.visible && main.focus && main.decorations);

  // Automation follows the second argument alone; the same context gave false above.
  EXPECT_TRUE(engine_config_from(context(), true)->automation);
}

TEST(ContextHooksWindows, OnlyWindowsCreatedAtStartAndOnlyTheAppsOwnContent) {
  auto context = build_generated_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  // A reference into the context, so each window added here is seen by the next engine_config_from
  // call.
  std::vector<veltrun::WindowConfig>& windows = context->config.app.windows;

  // A copy of the main window that differs only in its label and create flag, so the flag alone
  // explains why it is left out. Leaving it out is no error: the result still holds main.
  veltrun::WindowConfig later = windows.front();
  later.label = "later";
  later.create = false;
  windows.push_back(later);
  auto without_later = engine_config_from(*context, false);
  ASSERT_TRUE(without_later.has_value()) << without_later.error();
  ASSERT_EQ(without_later->windows.size(), 1u);
  EXPECT_EQ(without_later->windows.front().label, "main");

  // Copied from main, so it is to be created at start. Unlike the window above, it isn't skipped:
  // its external address makes the whole configuration fail, with the address in the error text.
  veltrun::WindowConfig outside = windows.front();
  outside.label = "outside";
  outside.url = {WindowUrl::Kind::External, "https://example.org/"};
  windows.push_back(outside);
  auto refused = engine_config_from(*context, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("https://example.org/"), std::string::npos) << refused.error();
}

TEST_F(ContextHooks, TheAuthorityJudgesByWindowAndContent) {
  const auto check = authority_check_for(context().authority);
  // The three sources vary one thing at a time: remote keeps the main window but shows outside
  // content, and other_window shows the app's content under another label.
  const shell::CallSource app{"main", "main", true, "veltrun://localhost/tunnel"};
  const shell::CallSource remote{"main", "main", false, "https://example.org/"};
  const shell::CallSource other_window{"other", "other", true, "veltrun://localhost/"};
  // Permission goes by the single command, not by its plugin: from the same source
  // plugin:dialog|open passes and plugin:dialog|confirm doesn't. The source member is a reference,
  // so the three objects above must outlive the table.
  const struct {
    const char* command;
    const shell::CallSource& source;
    bool allowed;
  } cases[] = {
      {"plugin:dialog|open", app, true},
      {"plugin:event|listen", app, true},
      {"plugin:shell|open", app, true},
      {"plugin:window|set_title", app, false},
      {"plugin:dialog|confirm", app, false},
      {"plugin:dialog|open", remote, false},
      {"plugin:dialog|open", other_window, false},
      {"frpc_start", app, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.command, c.source), c.allowed) << c.command << " from " << c.source.url;
  }
}

TEST_F(ContextHooks, RequestsAreAnsweredFromTheEmbeddedSet) {
  const auto lookup = asset_lookup_for(context().assets);
  // The host page is the fallback for a view without a page of its own. For "/tunnel" the loop
  // looks up "/tunnel.html" and expects that page if it is embedded, otherwise this one.
  const auto host = context().assets.get("/index.html");
  ASSERT_TRUE(host.has_value());
  for (const std::string request : {"/", "/tunnel", "/api-clients", "/settings", "/index"}) {
    // A view with a page of its own (see serve_asset_test) gets that one.
    const auto page = context().assets.get(request + ".html");
    const auto served = lookup(request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(served->bytes, page.value_or(*host)) << request;
    EXPECT_EQ(served->content_type, "text/html") << request;
  }
}

TEST_F(ContextHooks, FontListsComeFromTheSetsStyleSheetsAndItsPagesInlineStyle) {
  // font_stacks_for returns a callable, which is invoked here at once to get the lists.
  const std::vector<shell::FontStack> stacks = font_stacks_for(context().assets)();
  // What the build embeds decides whether the checks below can apply, so the test is skipped, not
  // failed, for the placeholder page or a set without style sheets.
  bool has_style_sheet = false;
  bool is_placeholder = false;
  for (const AssetEntry& entry : context().assets.entries) {
    has_style_sheet = has_style_sheet || entry.path.ends_with(".css");
    is_placeholder = is_placeholder || entry.path.contains("placeholder");
  }
  // The placeholder's one style sheet holds none of the front end's font lists.
  if (is_placeholder) {
    GTEST_SKIP() << "this build embeds the placeholder page, not the front end "
                    "(scripts/web.sh build, then build again)";
  }
  if (!has_style_sheet) GTEST_SKIP() << "this build embeds no front end with style sheets";
  // The whole list has to match, in this order; a stack with the same names in another order
  // wouldn't be found.
  const shell::FontStack page = {"-apple-system", "BlinkMacSystemFont", "Segoe UI",
                                 "Roboto",        "Helvetica Neue",     "Arial",
                                 "sans-serif"};
  // The page's own list is in the host page's inline style only, with the rules of the frame.
  EXPECT_NE(std::ranges::find(stacks, page), stacks.end());
  // The generic family closes a font list, so the last name is enough to recognise the log's
  // stack. back() needs every stack to hold at least one name.
  EXPECT_TRUE(std::ranges::any_of(stacks, [](const shell::FontStack& stack) {
    return stack.back() == "monospace";
  })) << "the log's list, from a page's own style sheet";
}

}  // namespace
}  // namespace veltrun
