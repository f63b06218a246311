// The cloud client list against a real HTTPS server on 127.0.0.1 that the test starts.
#include "api_client/client_list.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "api_client/client_list_url.hpp"
#include "records/json_reader.hpp"
#include "support/closed_port.hpp"
#include "support/https_test_server.hpp"
#include "support/silent_port.hpp"

namespace veltrun {
namespace {

// The parts of the HTTP library's own failure texts the tests look for: libcurl's words, or
// WinHTTP's error codes (its message texts depend on the system's language).
#ifdef _WIN32
constexpr const char* kCutShortText = "(os error 12030)";
// The Windows constants hold only the code part of the message, so tests that search for them pass
// whatever the display language is.
constexpr const char* kTimedOutText = "(os error 12002)";
// The port goes unused here because the Windows text is matched by error code alone. The parameter
// stays so that the same call compiles on both platforms.
std::string cannot_connect_text(int) { return "(os error 12029)"; }
#else
// The same count is expected for a one-byte body and for a full envelope, so it stands for the
// bytes still owed when the connection ends, not for the size of the body sent.
constexpr const char* kCutShortText = "1000 bytes remaining";
constexpr const char* kTimedOutText = "timed out";
// libcurl names the address and port it failed to reach, so this also proves that the error
// concerns the port under test.
std::string cannot_connect_text(int port) { return "127.0.0.1 port " + std::to_string(port); }
#endif

// A token with every character class that must not leak into the query structure or into
// an error text.
const std::string kToken = "Tk&x#y=z+w v令牌";

// One client with only its required keys, one with every key and an unknown key.
const char* const kTwoClients = R"([
  {"id": 7, "serverId": 3, "token": "c-tok", "status": 1,
   "server": {"id": 3, "name": "香港 1", "domain": "hk.frp.example", "serverPort": 7000}},
  {"id": 8, "serverId": 4, "token": "d-tok", "portCount": 2, "expireTime": 1893456000000,
   "costPerDay": 5, "costDays": 30, "status": 2, "createTime": 1700000000, "extra": [1, {}],
   "server": {"id": 4, "name": "东京", "description": "d", "domain": "jp.frp.example",
              "serverPort": 7001, "costPerDay": 1, "costDays": 2, "portCount": 3},
   "proxies": [{"id": 11, "name": "web", "type": "tcp", "port": 30001, "status": 1},
               {"id": 12, "name": "dns", "type": "udp", "port": 70000, "status": 0,
                "createTime": 5}]}
])";

// The parsed form of kTwoClients, and the two must be changed together. Keys missing from the JSON
// are expected as 0, an empty string or an empty list, and the unknown "extra" key leaves no
// trace.
std::vector<ApiFrpClient> two_clients() {
  ApiFrpClient first;
  first.id = 7;
  first.server_id = 3;
  first.token = "c-tok";
  first.status = 1;
  // The JSON gives this server only four keys. The other members are written out to pin down what
  // the reader fills in for an absent key.
  first.server = {.id = 3,
                  .name = "香港 1",
                  .description = "",
                  .domain = "hk.frp.example",
                  .server_port = 7000,
                  .cost_per_day = 0,
                  .cost_days = 0,
                  .port_count = 0};
  ApiFrpClient second;
  second.id = 8;
  second.server_id = 4;
  second.token = "d-tok";
  second.port_count = 2;
  // This value does not fit in 32 bits (the largest is 4294967295), so the comparison also catches
  // a reader that narrows it.
  second.expire_time = 1893456000000;
  second.cost_per_day = 5;
  second.cost_days = 30;
  second.status = 2;
  second.create_time = 1700000000;
  second.server = {.id = 4,
                   .name = "东京",
                   .description = "d",
                   .domain = "jp.frp.example",
                   .server_port = 7001,
                   .cost_per_day = 1,
                   .cost_days = 2,
                   .port_count = 3};
  // Port 70000 lies above the 16-bit limit of 65535 and is still expected unchanged: reading the
  // list does not range-check ports. The first proxy has no createTime in the JSON, hence its 0.
  second.proxies = {
      {.id = 11, .name = "web", .type = "tcp", .port = 30001, .status = 1, .create_time = 0},
      {.id = 12, .name = "dns", .type = "udp", .port = 70000, .status = 0, .create_time = 5}};
  return {first, second};
}

// Wraps members in an object that already holds "success". The fixed opening is 18 characters
// long, which the column numbers expected below depend on. `rest` must hold at least one member
// and no trailing comma, or the result is not valid JSON.
std::string envelope(std::string_view rest) {
  return std::string(R"({"success": true, )") + std::string(rest) + "}";
}

// Adds client options that fit the base class's server. Tests normally go through fetch(), and
// call fetch_client_list directly when they need another URL, other options or several calls
// against one reply.
class ClientListTest : public testing::HttpsServerTest {
 protected:
  void SetUp() override {
    HttpsServerTest::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function. Without this
    // check the next line would go on to use a server that may not have started.
    if (IsSkipped() || HasFatalFailure()) return;
    // This lets the client accept the test server's certificate. The untrusted-certificate case
    // passes default options instead, to go without it.
    options_.ca_file = server_->ca_file();
    options_.connect_timeout = std::chrono::seconds(5);
    options_.total_timeout = std::chrono::seconds(10);
  }

  // Fetches from `route` after setting its reply.
  std::expected<std::vector<ApiFrpClient>, std::string> fetch(std::string_view route,
                                                              std::string_view mode,
                                                              std::string_view body,
                                                              std::string_view token = kToken) {
    // The reply is kept per route, and a later call on the same route replaces it. Table tests use
    // one route per case so that the request counts of the cases stay apart.
    server_->set_reply(route, mode, body);
    return fetch_client_list(server_->base_url(route), token, options_);
  }

  HttpRequestOptions options_;
};

// Looks for the token as given, in its percent-encoded form, and for the parameter name. The name
// catches a quoted URL even if its value was encoded in some other way. It suits only texts that
// do not repeat the token on purpose.
void expect_no_token(const std::string& text) {
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  EXPECT_EQ(text.find(percent_encode_query_value(kToken)), std::string::npos) << text;
  EXPECT_EQ(text.find("frp_token"), std::string::npos) << text;
}

TEST_F(ClientListTest, RepliesThatFailGiveTheirExactText) {
  const std::string client_list = std::string(R"("data": )") + kTwoClients;
  const struct {
    const char* route;
    const char* mode;
    std::string body;
    const char* error;
  } cases[] = {
      // The status decides before the body is looked at, even a valid one.
      {"not_found", "404", envelope(R"("code": 0, "data": [])"),
       "API 请求失败，状态码: 404 Not Found"},
      {"server_error", "500", "", "API 请求失败，状态码: 500 Internal Server Error"},
      {"unassigned", "599", "{}", "API 请求失败，状态码: 599 <unknown status code>"},
      {"unused", "418", "{}", "API 请求失败，状态码: 418 <unknown status code>"},
      {"redirect", "302", "", "API 请求失败，状态码: 302 Found"},  // not followed
      {"truncated_404", "truncated 404", "{", "API 请求失败，状态码: 404 Not Found"},
      {"huge_500", "stream 500 209715200", "", "API 请求失败，状态码: 500 Internal Server Error"},
      // A real list is kilobytes; a body past the HTTP client's limit is not taken.
      {"nine_mib", "stream 200 9437184", "", "API 请求失败: response body larger than 8 MiB"},
      // `code` decides before `data`; `msg` is the whole text, unchanged.
      {"code_with_msg", "200", envelope(R"("code": 1001, "msg": "令牌无效", )" + client_list),
       "令牌无效"},
      {"code_without_msg", "200", envelope(R"("code": 2, "data": [])"), ""},
      {"code_msg_null_data", "200", envelope(R"("code": 3, "msg": " x ", "data": null)"), " x "},
      {"data_null", "200", envelope(R"("code": 0, "msg": "ok", "data": null)"), "无数据返回"},
      {"data_absent", "200", envelope(R"("code": 0)"), "无数据返回"},
  };
  // Two rows are about size. 209715200 bytes is 200 MiB, yet the status must still be the error
  // reported, not the size. 9437184 bytes is 9 MiB under status 200, so there the 8 MiB limit is
  // what fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto result = fetch(c.route, c.mode, c.body);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    expect_no_token(result.error());
    // The count is 1 because each row has its own route. It also shows that the 302 row led to no
    // second request on that route.
    EXPECT_EQ(server_->requests(c.route).size(), 1u);  // one request, never retried
  }
}

TEST_F(ClientListTest, TheTokenIsHiddenOnlyWhereOurTextsWouldQuoteIt) {
  const int refused_port = testing::closed_port();
  // Escapes and quotes a value as JSON, so tokens with a quote or backslash still give a readable
  // body, and the size of the result is the width the value takes up in it.
  auto quoted_value = [](std::string_view value) {
    std::string json;
    write_json_string(value, json);
    return json;
  };
  // Numbers the routes, since the tokens themselves hold characters that do not belong in a path.
  int n = 0;
  for (const std::string token : {"1", "a", R"(q"b\c)", "x%41y"}) {
    SCOPED_TRACE(token);
    const std::string route = "token_texts_" + std::to_string(n++);
    auto reply = [&](std::string_view mode, std::string_view body) {
      return fetch(route, mode, body, token);
    };

    // The service's own words, as they are, also where they hold the token.
    const std::string msg = "余额不足，错误 100，请充值 a " + token;
    auto service = reply("200", envelope(R"("code": 1, "msg": )" + quoted_value(msg)));
    ASSERT_FALSE(service.has_value());
    EXPECT_EQ(service.error(), msg);

    // The reader's quote of a value that is the token, as sent or as the URL carried it.
    for (const std::string& echoed : {token, percent_encode_query_value(token)}) {
      // For "1" and "a" both forms are the same text. For "x%41y" they differ, because the percent
      // sign is itself encoded, giving "x%2541y".
      auto parse = reply("200", envelope(R"("code": )" + quoted_value(echoed)));
      ASSERT_FALSE(parse.has_value());
      // The error column is the end of the quoted value: 18 characters of envelope opening plus 8
      // for the key, colon and space make 26, then the value with its quotes. Token "1" takes 3
      // characters, which gives column 29.
      EXPECT_EQ(parse.error(),
                R"(解析响应失败: invalid type: string "***", expected u32 at line 1 )"
                "column " +
                    std::to_string(26 + quoted_value(echoed).size()));
    }
    // ... and of a value that merely contains it.
    auto containing = reply("200", envelope(R"("code": "100a")"));
    ASSERT_FALSE(containing.has_value());
    // "100a" contains the tokens "1" and "a" but equals neither, so it is quoted in full. With its
    // quotes it is 6 characters long, hence column 26 + 6 = 32.
    EXPECT_EQ(containing.error(),
              R"(解析响应失败: invalid type: string "100a", expected u32 at line 1 column 32)");

    // The HTTP client's texts have no query to hide, and are left whole.
    auto cut = reply("truncated 200", "{");
    ASSERT_FALSE(cut.has_value());
    // Searched for rather than compared whole, since the rest of the wording belongs to the HTTP
    // library.
    EXPECT_NE(cut.error().find(kCutShortText), std::string::npos) << cut.error();
    auto unreachable = fetch_client_list(
        "https://127.0.0.1:" + std::to_string(refused_port) + "/api/v2/frp", token, options_);
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_NE(unreachable.error().find(cannot_connect_text(refused_port)), std::string::npos)
        << unreachable.error();
    // A mask in these texts would mean that something was replaced in a message that had nothing
    // to hide. For the tokens "1" and "a" that would also garble port numbers and words.
    for (const auto& text : {cut.error(), unreachable.error()}) {
      EXPECT_EQ(text.find("frp_token"), std::string::npos) << text;
      EXPECT_EQ(text.find("***"), std::string::npos) << text;
    }
  }
}

TEST_F(ClientListTest, ATokenTooLongForAUrlIsRefusedBeforeAnyRequest) {
  // The route would answer with a valid empty list, so a request that did get through would show
  // up as a success.
  server_->set_reply("long_token", "200", envelope(R"("code": 0, "data": [])"));
  // Each "&" is sent as "%26": the URLs are just past the client's limit, past libcurl's
  // buffer for a request head, and past what libcurl takes as a URL at all.
  for (const std::string& token : {std::string(kMaxUrlBytes / 3, '&'), std::string(1'000'000, '&'),
                                   std::string(9'000'000, 'a')}) {
    // Traces the length, since the tokens themselves run to millions of characters.
    SCOPED_TRACE(token.size());
    auto result = fetch_client_list(server_->base_url("long_token"), token, options_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "API 请求失败: the token is too long for a URL");
  }
  // All three tokens used this one route, so an empty record covers every size.
  EXPECT_TRUE(server_->requests("long_token").empty());
}

TEST_F(ClientListTest, UnreadableBodiesGiveTheParseText) {
  const struct {
    const char* route;
    const char* mode;
    std::string body;
    const char* detail;  // part of the reader's text
  } cases[] = {
      {"not_json", "200", "<html>busy</html>", ""},
      {"empty_body", "204", "", ""},
      {"trailing", "200", envelope(R"("code": 0, "data": [])") + " x", ""},
      {"no_success", "200", R"({"code": 0, "data": []})", "success"},
      {"success_as_text", "200", R"({"success": "true", "code": 0, "data": []})", ""},
      {"negative_code", "200", envelope(R"("code": -1, "msg": "bad")"), ""},
      {"msg_null", "200", envelope(R"("code": 1, "msg": null)"), ""},
      {"negative_status", "200",
       envelope(R"("code": 0, "data": [{"id": 1, "serverId": 1, "token": "t", "status": -1,
                "server": {"id": 1, "name": "n", "domain": "d", "serverPort": 1}}])"),
       ""},
      {"echoed_token", "200", envelope(R"("code": ")" + kToken + R"("})"), ""},
      {"truncated_200", "truncated 200", envelope(R"("code": 0, "data": [])"), kCutShortText},
  };
  // The 204 row has a success status and no body, so it has to fail in the reader and not as a bad
  // status. The no_success row shows that the key must be present, although
  // SuccessGivesTheClientsInTheServiceOrder shows that its value may be false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto result = fetch(c.route, c.mode, c.body);
    ASSERT_FALSE(result.has_value());
    // The truncated body also carries the parse prefix: once a success status has arrived, a
    // failure while reading the body counts as an unreadable response, not as a failed request.
    EXPECT_TRUE(result.error().starts_with("解析响应失败: ")) << result.error();
    // The prefix alone would pass the check above, so this makes sure that a reason follows it.
    EXPECT_GT(result.error().size(), std::string("解析响应失败: ").size());
    EXPECT_NE(result.error().find(c.detail), std::string::npos) << result.error();
    expect_no_token(result.error());
  }
}

TEST_F(ClientListTest, RequestsThatGetNoReplyGiveTheRequestText) {
  // An ASSERT inside a lambda returns from the lambda only, so one failing case does not stop the
  // later ones.
  auto expect_request_failure = [](const auto& result, std::string_view detail) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("API 请求失败: ")) << result.error();
    EXPECT_NE(result.error().find(detail), std::string::npos) << result.error();
    expect_no_token(result.error());
  };
  expect_request_failure(fetch("closed", "close", ""), "");
  expect_request_failure(fetch("reset", "reset", ""), "");

#ifndef _WIN32  // Windows tests trust the test CA in the user's store, for every request
  // A certificate the client does not trust.
  server_->set_reply("untrusted", "200", envelope(R"("code": 0, "data": [])"));
  // Default options name no CA file, so the test server's certificate has no issuer the client
  // knows.
  expect_request_failure(fetch_client_list(server_->base_url("untrusted"), kToken, {}),
                         "certificate");
  // The TLS handshake fails before any HTTP request is written, so the token in the query never
  // leaves the client.
  EXPECT_TRUE(server_->requests("untrusted").empty());
#endif

  // Nothing listens on the port any more.
  const int refused_port = testing::closed_port();
  expect_request_failure(
      fetch_client_list("https://127.0.0.1:" + std::to_string(refused_port) + "/api/v2/frp", kToken,
                        options_),
      "");
  // Text that is no URL at all is reported with the same prefix as a network failure.
  expect_request_failure(fetch_client_list("not a url", kToken, options_), "");

  // The token would travel in clear: plain http is never sent.
  auto plain = fetch_client_list("http://127.0.0.1:" + std::to_string(refused_port) + "/api/v2/frp",
                                 kToken, options_);
  ASSERT_FALSE(plain.has_value());
  // Nothing listens on that port, so an attempted connection would fail with another text. The
  // exact match shows that the scheme was refused first.
  EXPECT_EQ(plain.error(), "API 请求失败: only https:// URLs are allowed");
}

TEST_F(ClientListTest, AServerThatNeverAnswersEndsWithTheTimeOut) {
  // Replaces the fixture's 10 seconds so the test ends quickly. It must be set before the first
  // fetch, because the options go along with each call.
  options_.total_timeout = std::chrono::milliseconds(1000);

  // Accepted and read, never answered.
  const auto started = std::chrono::steady_clock::now();
  auto hung = fetch("hang", "hang", "");
  ASSERT_FALSE(hung.has_value());
  EXPECT_TRUE(hung.error().starts_with("API 请求失败: ")) << hung.error();
  EXPECT_NE(hung.error().find(kTimedOutText), std::string::npos) << hung.error();
  expect_no_token(hung.error());
  // An order of magnitude above the time-out set, and well inside the default one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // Connected by the kernel's backlog, never even a TLS handshake.
  auto silent =
      fetch_client_list(testing::SilentPort(4).https_url("/api/v2/frp"), kToken, options_);
  // The SilentPort is a temporary that lives to the end of the full expression above, so its port
  // stays held for the whole fetch.
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(silent.error().starts_with("API 请求失败: ")) << silent.error();
  expect_no_token(silent.error());
}

TEST_F(ClientListTest, SuccessGivesTheClientsInTheServiceOrder) {
  // Holds a "data" member without a comma, so in the rows below it has to come last.
  const std::string two = std::string(R"("data": )") + kTwoClients;
  const struct {
    const char* route;
    std::string body;
    std::vector<ApiFrpClient> clients;
  } cases[] = {
      {"two_clients", envelope(R"("code": 0, "msg": "", )" + two), two_clients()},
      {"empty_list", envelope(R"("code": 0, "data": [])"), {}},
      {"success_false", R"({"success": false, "code": 0, )" + two + "}", two_clients()},
      {"array_form", R"([true, 0, "", []])", {}},
      {"status_201", envelope(R"("code": 0, "data": [], "unknown": {"a": [null]})"), {}},
      {"just_under_limit",
       envelope(R"("code": 0, "msg": ")" + std::string(kMaxResponseBodyBytes - 4096, 'x') +
                R"(", )" + two),
       two_clients()},
  };
  // Three rows are less plain than they look. success_false still yields the clients, because
  // `code` decides. array_form gives the same fields by position instead of by key.
  // just_under_limit pads `msg` to 4096 bytes below the limit, which leaves room for the envelope
  // and both clients.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // The string_view makes this a comparison of characters. Comparing the two pointers would not
    // be reliable.
    auto result = fetch(c.route, std::string_view(c.route) == "status_201" ? "201" : "200", c.body);
    ASSERT_TRUE(result.has_value()) << result.error();
    // Vector equality also depends on the order, so clients returned in another order would fail
    // here.
    EXPECT_EQ(*result, c.clients);
  }
}

TEST_F(ClientListTest, TheTokenArrivesAsTheOneEncodedQueryValue) {
  const std::string ok = envelope(R"("code": 0, "data": [])");
  const struct {
    const char* token;
    // Every byte outside the unreserved set is encoded by itself: "ü" is two bytes in UTF-8 and
    // becomes %C3%BC, and each Chinese character gives three such groups.
    const char* query;  // as sent
  } cases[] = {
      {"abcXYZ019", "frp_token=abcXYZ019"},
      {"-._~", "frp_token=-._~"},
      {"", "frp_token="},
      {"a&b", "frp_token=a%26b"},
      {"a#b", "frp_token=a%23b"},
      {"a=b", "frp_token=a%3Db"},
      {"a+b", "frp_token=a%2Bb"},
      {"a b", "frp_token=a%20b"},
      {"令牌ü", "frp_token=%E4%BB%A4%E7%89%8C%C3%BC"},
      {"x&frp_token=y", "frp_token=x%26frp_token%3Dy"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string route = "token_" + std::to_string(n++);
    auto result = fetch(route, "200", ok, c.token);
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto seen = server_->requests(route);
    // Must stay an ASSERT, because the next lines index the first element.
    ASSERT_EQ(seen.size(), 1u);
    // Checks the raw request target, which shows the exact encoding that a decoded query would
    // hide.
    EXPECT_EQ(seen[0]["target"], "/" + route + "/api/v2/frp/client/list?" + c.query);
    // The server's decoded view maps each name to a list of values. One value proves that the "&"
    // inside "x&frp_token=y" did not start a second parameter.
    EXPECT_EQ(seen[0]["query"], nlohmann::json({{"frp_token", {c.token}}}));
  }
}

TEST_F(ClientListTest, TrailingSlashesOfTheBaseAndNoHeadersOfOurOwn) {
  const std::string ok = envelope(R"("code": 0, "data": [])");
  server_->set_reply("slashes", "200", ok);
  // No slash, one and three must all give the same target. Leftover slashes would show up as an
  // empty path segment before "api".
  for (const char* suffix : {"", "/", "///"}) {
    auto result = fetch_client_list(server_->base_url("slashes", suffix), "t", options_);
    ASSERT_TRUE(result.has_value()) << result.error();
  }
  const auto seen = server_->requests("slashes");
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    EXPECT_EQ(request["target"], "/slashes/api/v2/frp/client/list?frp_token=t");
    // Each recorded header is a list whose first element is the name.
    for (const auto& header : request["headers"]) {
      const std::string name = header[0];
      EXPECT_NE(name, "User-Agent");
      EXPECT_NE(name, "Authorization");
      EXPECT_NE(name, "Cookie");
    }
  }
}

TEST_F(ClientListTest, EveryCallFetchesAnewAndCallsRunAtOnce) {
  auto first = fetch("changing", "200", envelope(R"("code": 0, "data": [])"));
  ASSERT_TRUE(first.has_value());
  // Same route, new reply: a result cached from the first call would come back empty here.
  auto second =
      fetch("changing", "200", envelope(std::string(R"("code": 0, "data": )") + kTwoClients));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(*second, two_clients());
  EXPECT_EQ(server_->requests("changing").size(), 2u);

  constexpr int kCalls = 8;
  // Sized before the threads start, so each one writes its own element without a lock or a
  // reallocation. The "not run" error makes an element that was never written fail the check
  // below.
  std::vector<std::expected<std::vector<ApiFrpClient>, std::string>> results(
      kCalls, std::unexpected(std::string("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&, i] {
      // `i` is captured by value because the loop goes on changing it while threads run. The rest
      // is captured by reference, which holds because all threads are joined before this scope
      // ends.
      results[static_cast<std::size_t>(i)] =
          fetch_client_list(server_->base_url("changing"), kToken, options_);
    });
  // Joining first makes the threads' writes visible to the reads that follow.
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, two_clients());
  }
  // The two calls made one after the other plus eight at once make 10, so no call was answered
  // from another call's result.
  EXPECT_EQ(server_->requests("changing").size(), 2u + kCalls);
}

}  // namespace
}  // namespace veltrun
