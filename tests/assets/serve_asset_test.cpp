// The serving rules: how a request path of the web view becomes a file of the asset set.
#include "assets/serve_asset.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/frontend_assets.hpp"
#include "test_asset_sets.hpp"

namespace veltrun {

extern const AssetSet FIXTURE_ASSETS;

namespace {

using testing::brotli;
using testing::bytes_of;
using testing::OwnedAssetSet;

// Takes the first script in slot order, which follows the hash rather than the alphabet, so
// callers may rely on getting some script but not on which. Empty when the set has none.
std::string first_script_path(const AssetSet& set) {
  for (const AssetEntry& e : set.entries) {
    if (e.path.ends_with(".js")) return std::string(e.path);
  }
  return {};
}

TEST(ServeFrontend, RoutesAndMissingFilesGetTheHostPage) {
  const auto host = FRONTEND_ASSETS.get("/index.html");
  ASSERT_TRUE(host.has_value());
  // %74 is t, so /%74unnel is /tunnel again, and %2e is a dot; the dotted paths are just keys the
  // table does not hold. The last three are malformed escapes, which stay as text. The list holds
  // only while the embedded front end has no page of its own for /tunnel.
  for (const char* request : {"/",
                              "",
                              "//",
                              "/index.html",
                              "/index",
                              "/index/",
                              "/tunnel",
                              "/tunnel/",
                              "/%74unnel",
                              "/assets/missing-0a1b2c3d.js",
                              "/assets/missing-0a1b2c3d.css",
                              "/../../etc/passwd",
                              "/%2e%2e/%2e%2e/etc/passwd",
                              "/C:/Windows/win.ini",
                              "/%",
                              "/%zz",
                              "/%4"}) {
    const auto served = serve_asset(FRONTEND_ASSETS, request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(served->bytes, *host) << request;
    // The type follows the file served, not the one asked for: the missing .css path is answered
    // as text/html too.
    EXPECT_EQ(served->content_type, "text/html") << request;
  }
}

TEST(ServeFrontend, AViewWithAPageOfItsOwnGetsThatPage) {
  // The built front end has one for each view but the start view; a set without them (the
  // placeholder) answers with the host page.
  const auto host = FRONTEND_ASSETS.get("/index.html");
  ASSERT_TRUE(host.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"/settings", "/settings.html"},
      {"/settings/", "/settings.html"},
      {"/api-clients", "/api-clients.html"},
  };
  for (const auto& [request, page] : cases) {
    const auto served = serve_asset(FRONTEND_ASSETS, request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(served->bytes, FRONTEND_ASSETS.get(page).value_or(*host)) << request;
    EXPECT_EQ(served->content_type, "text/html") << request;
  }
}

TEST(ServeFrontend, AScriptIsServedAsJavaScriptByItsPathEscapedOrWithATrailingSlash) {
  const std::string script = first_script_path(FRONTEND_ASSETS);
  ASSERT_FALSE(script.empty()) << "the embedded front end has no script";
  const auto bytes = FRONTEND_ASSETS.get(script);
  ASSERT_TRUE(bytes.has_value());

  std::string escaped;  // every character after the last "/" as a %XX escape
  const std::size_t name = script.rfind('/') + 1;
  escaped = script.substr(0, name);
  for (const char c : script.substr(name)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The letter a is 0x61 and becomes %61. The cast comes before the shift because a plain char
    // may be signed, and a byte from 0x80 up would then give a negative index.
    escaped += {'%', kHex[static_cast<unsigned char>(c) >> 4], kHex[c & 15]};
  }
  for (const std::string& request : {script, escaped, script + "/"}) {
    const auto served = serve_asset(FRONTEND_ASSETS, request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(served->bytes, *bytes) << request;
    EXPECT_EQ(served->content_type, "text/javascript") << request;
  }
}

TEST(ServeFixture, FallbacksEscapesAndContentTypes) {
  // The result of get is dereferenced unchecked, so every served_path in the table has to name a
  // file of the fixture.
  const auto file = [](const char* path) { return *FIXTURE_ASSETS.get(path); };
  // Escapes are decoded before the lookup, so %2Fabout gains its leading slash, and hex digits of
  // either case reach the same UTF-8 name. The escape in with%2 is cut short, stays as text and
  // leads to the host page. In the literals a hex escape runs on over any hex digits behind it;
  // here n, - and . end it.
  const struct {
    const char* request;
    const char* served_path;
    const char* content_type;
  } cases[] = {
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"%2Fabout", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/docs/index.html", "/docs/index.html", "text/html"},
      {"/assets/with%20space.css", "/assets/with space.css", "text/css"},
      {"/assets/with space.css", "/assets/with space.css", "text/css"},
      {"/assets/with%2", "/index.html", "text/html"},
      {"/assets/%C3%BCn%C3%AF-%E5%90%8D.js", "/assets/\xC3\xBCn\xC3\xAF-\xE5\x90\x8D.js",
       "text/javascript"},
      {"/assets/%c3%bcn%c3%af-%e5%90%8d.js", "/assets/\xC3\xBCn\xC3\xAF-\xE5\x90\x8D.js",
       "text/javascript"},
      {"/assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js", "text/javascript"},
      {"/assets/app-1a2b3c4d.JS", "/index.html", "text/html"},  // paths are case-sensitive
      {"/assets/app-1a2b3c4d.css", "/assets/app-1a2b3c4d.css", "text/css"},
      {"/assets/empty.js", "/assets/empty.js", "text/javascript"},
      {"/assets/bytes.bin", "/assets/bytes.bin", "application/octet-stream"},
      {"/assets", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    const auto served = serve_asset(FIXTURE_ASSETS, c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->bytes, file(c.served_path)) << c.request;
    EXPECT_EQ(served->content_type, c.content_type) << c.request;
  }
}

TEST(ServeBroken, ACorruptFileTakesTheFallbacksLikeAMissingOne) {
  // The two broken entries hold plain text where a brotli stream belongs, so their names are in
  // the table but get returns nothing for them. /about then goes on to /about.html, and
  // /broken.js, with no page of that name, ends at the host page.
  OwnedAssetSet assets({{"/index.html", brotli("host")},
                        {"/about", bytes_of("not brotli")},
                        {"/about.html", brotli("about page")},
                        {"/broken.js", bytes_of("not brotli either")}});
  EXPECT_EQ(serve_asset(assets.set(), "/about")->bytes, bytes_of("about page"));
  const auto broken = serve_asset(assets.set(), "/broken.js");
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->bytes, bytes_of("host"));
  EXPECT_EQ(broken->content_type, "text/html");
}

TEST(ServeBroken, WithoutAHostPageAMissingPathGetsNothing) {
  // With no /index.html the last fallback fails too and the result is empty; a path that is in the
  // set is still served.
  OwnedAssetSet assets({{"/app.js", brotli("x")}});
  EXPECT_FALSE(serve_asset(assets.set(), "/").has_value());
  EXPECT_FALSE(serve_asset(assets.set(), "/tunnel").has_value());
  EXPECT_EQ(serve_asset(assets.set(), "/app.js")->bytes, bytes_of("x"));
  EXPECT_FALSE(serve_asset(AssetSet{}, "/").has_value());
}

// A percent sign without two hex digits after it is kept and decoding goes on with the next
// character: in %%41 the first sign stays and %41 becomes A, giving %A.
TEST(PercentDecode, ValidEscapesDecodeOthersStay) {
  const struct {
    const char* in;
    // A std::string, as the result for %00 is one NUL character, which a C string would show as
    // empty.
    std::string out;
  } cases[] = {
      {"", ""},         {"plain", "plain"}, {"%41%62", "Ab"},
      {"%2f%2F", "//"}, {"a%20b", "a b"},   {"%00", std::string(1, '\0')},
      {"%", "%"},       {"%4", "%4"},       {"%zz%41", "%zzA"},
      {"%%41", "%A"},   {"100%", "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Only the text after the last dot of the last segment counts, so .js.gz and a dot in a directory
// name give the default type. Letter case is ignored here, although the lookup of paths respects
// it.
TEST(ContentType, ByTheLastSegmentsExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2b3c4d.js", "text/javascript"},
      {"/assets/index-1a2b3c4d.css", "text/css"},
      {"/assets/STYLE.CSS", "text/css"},
      {"/favicon.ico", "image/x-icon"},
      {"/logo.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},
      {"/archive.js.gz", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace veltrun
