// The pure pieces of the cloud client: status texts, the list address, random ids.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "api_client/api_base_url.hpp"
#include "api_client/client_list_url.hpp"
#include "api_client/http_status.hpp"
#include "api_client/uuid.hpp"
#include "uuid_form.hpp"

namespace veltrun {
namespace {

// Checks functions that need no network: the text for an HTTP status, the encoded list address,
// the base address and the UUID functions. Results that are fixed are compared as whole strings.
// The compiled-in base address and the random ids are judged by their form instead, the ids
// through is_uuid_v4_text.
TEST(HttpStatusText, RegisteredAndUnknownCodes) {
  // A code without a text keeps its number and gets a placeholder, even far outside the usual
  // range, as with 0 and 999.
  const struct {
    long code;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {201, "201 Created"},
      {301, "301 Moved Permanently"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {429, "429 Too Many Requests"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},  // registered as unused
      {418, "418 <unknown status code>"},  // registered as unused
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_status_text(c.code), c.text) << c.code;
}

// Encoding goes byte by byte, not by character: ü is two bytes in UTF-8 and gives %C3%BC. The hex
// digits are upper case, and a percent sign is itself encoded, so c%d becomes c%25d.
TEST(PercentEncode, UnreservedBytesStayAndAllOthersAreEncoded) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a&b", "a%26b"},
      {"a#b", "a%23b"},
      {"a=b", "a%3Db"},
      {"a+b", "a%2Bb"},
      {"a b", "a%20b"},
      {"a/b?c%d", "a%2Fb%3Fc%25d"},
      {"令牌", "%E4%BB%A4%E7%89%8C"},
      {"ü", "%C3%BC"},
      {"\x01\x7f\xff", "%01%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_query_value(c.in), c.out) << c.in;
}

TEST(ClientListUrl, TrailingSlashesOfTheBaseAreDropped) {
  const std::string expected = "https://h.example/api/v2/frp/client/list?frp_token=abc";
  for (const char* base : {"https://h.example/api/v2/frp", "https://h.example/api/v2/frp/",
                           "https://h.example/api/v2/frp///"}) {
    EXPECT_EQ(client_list_url(base, "abc"), expected) << base;
  }
  // An empty token still leaves the parameter name and its equals sign in place.
  EXPECT_EQ(client_list_url("https://h.example/api/v2/frp", ""),
            "https://h.example/api/v2/frp/client/list?frp_token=");
  // Unencoded, the & and = in this token would add a second frp_token parameter.
  EXPECT_EQ(client_list_url("https://h.example/api/v2/frp", "a&frp_token=b"),
            "https://h.example/api/v2/frp/client/list?frp_token=a%26frp_token%3Db");
}

TEST(ApiBaseUrl, IsAnHttpsAddressEndingInTheApiPath) {
  const std::string base(api_base_url());
  EXPECT_TRUE(base.starts_with("https://")) << base;
  // The path must end without a slash.
  EXPECT_TRUE(base.ends_with("/api/v2/frp")) << base;
}

TEST(Uuid, FormatSetsVersionAndVariant) {
  std::array<std::uint8_t, 16> ones{};
  // Setting all bits shows which ones the format overwrites: the seventh byte goes from ff to 4f
  // and the ninth from ff to bf. With zeros the same bytes become 40 and 80.
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
}

TEST(Uuid, RandomIdsAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = random_uuid_v4();
    ASSERT_TRUE(test::is_uuid_v4_text(id)) << id;
    seen.insert(id);
  }
  // The set drops repeats, so a smaller size means that an id came up twice.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace veltrun
