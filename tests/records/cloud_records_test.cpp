// The cloud records and the reply envelope: defaulted fields, array lengths, whole replies.

#include <string>

#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/records.hpp"

namespace veltrun {
namespace {

using test::without_position;

// Leaves out description, costPerDay, costDays and portCount, the server keys that have defaults.
// Several cases build on this text, so a key added here is no longer tested as absent.
const std::string kServerMinimal =
    R"({"id":9,"name":"上海","domain":"sh.example.net","serverPort":7000})";
// The port is above 65535 on purpose: the record takes it as a wider unsigned number and does no
// range check for real ports.
const std::string kProxy = R"({"id":3,"name":"web","type":"http","port":70000,"status":1})";
const std::string kClientMinimal =
    R"({"id":5,"serverId":9,"token":"tk","status":1,"server":)" + kServerMinimal + "}";

// Pastes `data` in unquoted and unchecked, so callers pass JSON text and can also pass broken data
// to see how the whole reply fails.
std::string reply(std::string_view data) {
  return R"({"success":true,"code":0,"msg":"ok","data":)" + std::string(data) + "}";
}

TEST(CloudRecordsDefaults, OnlyRequiredKeysReadWithDefaultsAndWriteAllKeys) {
  const auto result = read_record<ApiResult>(reply("[" + kClientMinimal + "]"));
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->data.has_value());
  ASSERT_EQ(result->data->size(), 1u);
  const ApiFrpClient& client = result->data->front();
  // The values stand in declaration order, which is also the order of the keys written below: the
  // four zeros after the token are portCount, expireTime, costPerDay and costDays, then come
  // status 1 and createTime 0. Moving a field in the record changes this list, the written text
  // and the array form together.
  EXPECT_EQ(client, (ApiFrpClient{5,
                                  9,
                                  "tk",
                                  0,
                                  0,
                                  0,
                                  0,
                                  1,
                                  0,
                                  ApiServerInfo{9, "上海", "", "sh.example.net", 7000, 0, 0, 0},
                                  {}}));

  const std::string out = write_record(*result->data);
  // Compares the complete text, so the key order, the compact layout, the unescaped Chinese name
  // and the presence of the defaulted keys are all fixed at once.
  EXPECT_EQ(
      out,
      R"([{"id":5,"serverId":9,"token":"tk","portCount":0,"expireTime":0,"costPerDay":0,"costDays":0,)"
      R"("status":1,"createTime":0,"server":{"id":9,"name":"上海","description":"","domain":"sh.example.net",)"
      R"("serverPort":7000,"costPerDay":0,"costDays":0,"portCount":0},"proxies":[]}])");
  // What the front end gets back reads into the same client.
  EXPECT_EQ(from_value<ApiFrpClient>(nlohmann::json::parse(out)[0]).value(), client);
}

TEST(CloudRecordsDefaults, WideValuesAndUnknownKeysAtEveryLevel) {
  // expireTime is far above 4294967295, the largest 32-bit value, so a narrower field would fail
  // here. The unknown key `x` holds a list, a null and an object in turn, one at each level, and
  // must be skipped whatever its value is.
  const std::string client =
      R"({"id":5,"serverId":9,"token":"tk","expireTime":1893456000000,"status":2,"x":[{}],)"
      R"("server":{"id":9,"name":"n","domain":"d","serverPort":7000,"x":null},)"
      R"("proxies":[{"id":3,"name":"web","type":"http","port":70000,"status":1,"x":{"y":1}}]})";
  const auto result = read_record<ApiResult>(
      R"({"extra":{"a":[1,2]},"success":false,"code":0,"data":[)" + client + "]}");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->success);
  // The reply above has no msg key; a missing msg reads as empty text, while a null one is refused
  // in the envelope cases below.
  EXPECT_EQ(result->msg, "");
  const ApiFrpClient& c = result->data->front();
  EXPECT_EQ(c.expire_time, 1893456000000u);
  EXPECT_EQ(c.proxies, (std::vector<ApiProxyInfo>{{3, "web", "http", 70000, 1, 0}}));
  const std::string out = write_record(c);
  EXPECT_NE(out.find(R"("expireTime":1893456000000,)"), std::string::npos);
  EXPECT_NE(out.find(R"("port":70000,)"), std::string::npos);
}

TEST(CloudReply, EnvelopeAndDataRules) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // without position; "" = accepted
  };
  // In the object form data may be absent, but in the array form its position must be there. The
  // length in the error is the index of the first missing position without a default, not the
  // array's own length: `[true,0]` has two elements, msg at index 2 takes its default, data at
  // index 3 does not, so the error says 3. `[true]` stops at code, index 1.
  const Case cases[] = {
      {"data null is none", R"({"success":true,"code":0,"data":null})", ""},
      {"data absent is none", R"({"success":true,"code":0})", ""},
      {"empty data", reply("[]"), ""},
      {"array form", R"([true,0,"",[]])", ""},
      {"surrounding whitespace", " \r\n\t" + reply("[]") + "\n", ""},
      {"array form without data", R"([true,0])",
       "invalid length 3, expected struct ApiResult with 4 elements"},
      {"array form without msg", R"([true])",
       "invalid length 1, expected struct ApiResult with 4 elements"},
      {"success missing", R"({"code":0,"data":[]})", "missing field `success`"},
      {"success as text", R"({"success":"true","code":0})",
       R"(invalid type: string "true", expected a boolean)"},
      {"negative code", R"({"success":false,"code":-1,"msg":"bad"})",
       "invalid value: integer `-1`, expected u32"},
      {"msg null", R"({"success":true,"code":1,"msg":null})",
       "invalid type: null, expected a string"},
      {"data not a list", R"({"success":true,"code":0,"data":{}})",
       "invalid type: map, expected a sequence"},
      {"proxies null",
       reply(R"([{"id":5,"serverId":9,"token":"tk","status":1,"proxies":null,"server":)" +
             kServerMinimal + "}]"),
       "invalid type: null, expected a sequence"},
      {"description null",
       reply(
           R"([{"id":5,"serverId":9,"token":"tk","status":1,"server":{"id":9,"name":"n","description":null,"domain":"d","serverPort":1}}])"),
       "invalid type: null, expected a string"},
      {"negative status",
       reply(R"([{"id":5,"serverId":9,"token":"tk","status":-1,"server":)" + kServerMinimal + "}]"),
       "invalid value: integer `-1`, expected u32"},
      {"token and status missing: token first",
       reply(R"([{"id":5,"serverId":9,"server":)" + kServerMinimal + "}]"),
       "missing field `token`"},
      {"third proxy lacks port",
       reply(R"([{"id":5,"serverId":9,"token":"tk","status":1,"server":)" + kServerMinimal +
             ",\"proxies\":[" + kProxy + "," + kProxy +
             R"(,{"id":4,"name":"x","type":"tcp","status":1}]}])"),
       "missing field `port`"},
      {"one bad client spoils the reply", reply("[" + kClientMinimal + ",\"x\"]"),
       R"(invalid type: string "x", expected struct ApiFrpClient)"},
      {"trailing text", reply("[]") + " x", "trailing characters"},
      {"not JSON", "<html>502 Bad Gateway</html>", "expected value"},
      {"empty body", "", "EOF while parsing a value"},
      {"invalid UTF-8 in a string", "{\"success\":true,\"code\":0,\"msg\":\"\xc3\x28\"}",
       "invalid unicode code point"},
  };
  for (const auto& c : cases) {
    const auto result = read_record<ApiResult>(c.body);
    if (*c.error == '\0') {
      // The streamed error() is evaluated only when the expectation fails, which is just when
      // there is an error to read.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
      continue;
    }
    // Must be an ASSERT, since error() may not be asked of a result that holds a value.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(without_position(result.error()), c.error) << c.name;
  }
  // The table above checks acceptance alone; these two tell apart what was read. A null gives no
  // list at all, an empty array gives a list with nothing in it.
  EXPECT_EQ(read_record<ApiResult>(R"({"success":true,"code":0,"data":null})")->data, std::nullopt);
  EXPECT_EQ(read_record<ApiResult>(R"([true,0,"",[]])")->data,
            std::optional<std::vector<ApiFrpClient>>(std::vector<ApiFrpClient>{}));
}

// The accepted lengths of the array forms: defaulted positions may be cut off at the end,
// a required one (and data) may not.
TEST(CloudArrayForms, ShortArraysFailAtTheFirstMissingRequiredPosition) {
  // Five of eight positions: costPerDay, costDays and portCount are cut off and take their
  // defaults. The proxy below likewise gives five of its six.
  const std::string server = R"([9,"n","","d",7000])";
  const std::string proxy = R"([3,"web","http",80,1])";
  // Nine plain values, then the server at index 9 and the proxies at index 10, which makes the
  // full eleven positions.
  const std::string full_client = R"([5,9,"tk",1,2,3,4,1,6,)" + server + ",[" + proxy + "]]";
  EXPECT_EQ(read_record<ApiFrpClient>(full_client).value().proxies.size(), 1u);
  // Without the last position the proxies default to an empty list, so ten elements are still a
  // valid client.
  EXPECT_EQ(
      read_record<ApiFrpClient>(R"([5,9,"tk",1,2,3,4,1,6,)" + server + "]").value().proxies.size(),
      0u);

  struct Case {
    std::string text;
    const char* error;
  };
  // Each length is the index of the first gap that no default can fill. `[5,9,"tk"]` has three
  // elements; indexes 3 to 6 have defaults and status at index 7 does not, hence 7. With eight
  // elements createTime is defaulted and the server at index 9 is missing, hence 9. The server
  // `[9,"n"]` passes over its description and stops at domain, index 3. The last case cuts off the
  // closing bracket to add a twelfth element.
  const Case cases[] = {
      {R"([5,9,"tk"])", "invalid length 7, expected struct ApiFrpClient with 11 elements"},
      {R"([5,9])", "invalid length 2, expected struct ApiFrpClient with 11 elements"},
      {R"([5,9,"tk",1,2,3,4,1])",
       "invalid length 9, expected struct ApiFrpClient with 11 elements"},
      {R"([5,9,"tk",1,2,3,4,1,6,)" + std::string(R"([9,"n","","d"])") + "]",
       "invalid length 4, expected struct ApiServerInfo with 8 elements"},
      {R"([5,9,"tk",1,2,3,4,1,6,)" + std::string(R"([9,"n"])") + "]",
       "invalid length 3, expected struct ApiServerInfo with 8 elements"},
      {R"([5,9,"tk",1,2,3,4,1,6,)" + server + R"(,[[3,"web","http",80]]])",
       "invalid length 4, expected struct ApiProxyInfo with 6 elements"},
      {full_client.substr(0, full_client.size() - 1) + ",1]", "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto from_text = read_record<ApiFrpClient>(c.text);
    ASSERT_FALSE(from_text.has_value()) << c.text;
    EXPECT_EQ(without_position(from_text.error()), c.error) << c.text;
  }
  // In a tree, the same short arrays fail the same way; a long one names its length.
  EXPECT_EQ(from_value<ApiFrpClient>(nlohmann::json::parse(R"([5,9,"tk"])")).error(),
            "invalid length 7, expected struct ApiFrpClient with 11 elements");
  // Nine elements for eight fields. The text reader calls a surplus element trailing characters,
  // while the tree reader knows the size beforehand and reports it.
  EXPECT_EQ(
      from_value<ApiServerInfo>(nlohmann::json::parse(R"([9,"n","","d",7000,0,0,0,1])")).error(),
      "invalid length 9, expected fewer elements in array");
  EXPECT_EQ(
      from_value<std::vector<ApiProxyInfo>>(nlohmann::json::parse("[" + proxy + "," + proxy + "]"))
          .value()
          .size(),
      2u);
}

}  // namespace
}  // namespace veltrun
