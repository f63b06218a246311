/*
 * Runs http_get against a local TLS server and checks the three shapes of its result: a response,
 * a response whose body_error tells of a broken body, and an error text. The fixture starts from
 * the base class's server and fills the request options; a test scripts a reply for a route, sends
 * the request, then compares the result and, where it matters, what the server saw or managed to
 * send. A listener without TLS stands by to reveal connections that must not happen. Many tests
 * also put a token in the URL's query and search the failure text for it, since such texts may
 * reach a log or the user. The last test covers the function that strips a query from a text.
 */
#include "platform/http.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/closed_port.hpp"
#include "support/https_test_server.hpp"
#include "support/loopback_socket.hpp"

namespace veltrun {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;

constexpr const char* secret = "s3cr3t-T0KEN";
// Starts with the question mark, so it is appended straight to a path. A URL that already had a
// query would need another form.
const std::string secret_query = "?frp_token=" + std::string(secret);

// The parts of the HTTP library's own failure texts the tests look for: libcurl's words, or
// WinHTTP's error codes (its message texts depend on the system's language).
#ifdef _WIN32
constexpr const char* kCannotConnectText = "(os error 12029)";
// On Windows both time-outs give the same code, so there the text can't tell a stalled handshake
// from a slow answer; the handshake test also measures the time taken.
constexpr const char* kTimedOutText = "(os error 12002)";
constexpr const char* kHandshakeTimedOutText = "(os error 12002)";
constexpr const char* kAbortedText = "(os error 995)";
#else
constexpr const char* kCannotConnectText = "Couldn't connect to server";
constexpr const char* kTimedOutText = "timed out";
constexpr const char* kHandshakeTimedOutText = "SSL connection timeout";
constexpr const char* kAbortedText = "abort";
#endif

// A plain TCP port on 127.0.0.1 that never accepts on its own: it tells whether anybody
// connected to it, as a plain-http request or a followed redirect would.
class PlainListener {
 public:
  std::string url(std::string_view scheme) const {
    return std::string(scheme) + "127.0.0.1:" + std::to_string(socket_.port()) + "/list" +
           secret_query;
  }
  // Nobody accepts here, so a connection made earlier is still pending when this is asked. Calling
  // it once after the requests is enough.
  bool was_connected() const { return socket_.has_pending_connection(); }

 private:
  testing::LoopbackSocket socket_{4};
};

class HttpGet : public testing::HttpsServerTest {
 protected:
  void SetUp() override {
    HttpsServerTest::SetUp();
    // A skip or a fatal failure in the base class returns from that function alone. Without this
    // check the lines below would go on to use a server that may not have started.
    if (IsSkipped() || HasFatalFailure()) return;
    options_.ca_file = server_->ca_file();
    options_.connect_timeout = 5s;
    options_.total_timeout = 20s;
  }

  // Sets the reply of `route`, then GETs "/<route>/list" with the secret query.
  std::expected<HttpResponse, std::string> get(std::string_view route, std::string_view mode,
                                               std::string_view body = "") {
    // The reply has to be in place before the request goes out. Tests that loop use a route of
    // their own for each case, so that the replies and the server's records by route don't mix.
    server_->set_reply(route, mode, body);
    return http_get(server_->url(route, "/list" + secret_query), options_);
  }

  // Passed to the requests as it stands, so a test changes it before calling get(). GoogleTest
  // builds a new fixture for each test, and changes don't carry over.
  HttpRequestOptions options_;
};

TEST_F(HttpGet, GivesStatusAndBodyBytesOfA2xxReply) {
  const struct {
    const char* route;
    // A std::string rather than a C string because the binary case holds a NUL byte. Its length is
    // given by hand: 38 bytes of head and 6 of body make 44, and Content-Length must agree with
    // the 6.
    std::string reply;
    int status;
    // What the caller gets once the transfer coding is undone: the chunks "abc" and "de" arrive
    // joined as "abcde", without their sizes.
    std::string body;
  } cases[] = {
      {"binary", std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhe\0l\xffo", 44), 200,
       std::string("he\0l\xffo", 6)},
      {"to_close", "HTTP/1.0 204 No Content\r\n\r\n", 204, ""},
      {"chunked",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       201, "abcde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto response = get(c.route, "raw", c.reply);
    // The streamed text is evaluated only when the check fails, so error() isn't called on a
    // result that holds a response. The same goes for the dereferenced body_error below.
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_FALSE(response->body_error) << *response->body_error;
  }
}

TEST_F(HttpGet, AStatusOutside2xxComesWithoutItsBodyWhichIsNeverRead) {
  PlainListener plain;
  // 209,715,200 bytes, far more than socket buffers hold, so that a client which reads the body
  // can be told from one that stops after the head.
  constexpr std::uint64_t huge = 200u << 20;
  const struct {
    const char* route;
    std::string mode;
    std::string body;
    int status;
  } cases[] = {
      {"not_found", "404", "not found", 404},
      {"cut_short", "truncated 503", "{", 503},
      {"huge", "stream 500 " + std::to_string(huge), "", 500},
      // Redirects are not followed, least of all to plain http.
      {"to_http", "raw",
       "HTTP/1.1 302 Found\r\nLocation: " + plain.url("http://") + "\r\nContent-Length: 0\r\n\r\n",
       302},
      {"to_https", "raw",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: " + server_->url("landing", "/list") +
           "\r\nContent-Length: 0\r\n\r\n",
       301},
  };
  // The redirect target gets a working reply, so a client that did follow would succeed and show
  // up in the requests checked at the end.
  server_->set_reply("landing", "200", "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto response = get(c.route, c.mode, c.body);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, "");
    // Holds for the reply that is cut short as well: its body isn't read, so the break in it goes
    // unnoticed.
    EXPECT_FALSE(response->body_error) << *response->body_error;
  }
  // The server got no further than what the connection buffers hold.
  const auto streamed = server_->streamed_bytes("huge");
  ASSERT_TRUE(streamed);
  // The bound of 64 MiB leaves generous room for buffering and is still less than a third of the
  // 200 MiB on offer.
  EXPECT_LT(*streamed, std::uint64_t{64} << 20);
  EXPECT_FALSE(plain.was_connected());
  EXPECT_TRUE(server_->requests("landing").empty());
}

TEST_F(HttpGet, ABodyOverTheLimitIsRefusedOnceItPassesIt) {
  const struct {
    const char* route;
    // The limit is inclusive: a body of exactly that size is delivered, one byte more is refused.
    std::uint64_t size;
    bool refused;
  } cases[] = {
      {"at_limit", kMaxResponseBodyBytes, false},
      {"one_over", kMaxResponseBodyBytes + 1, true},
      {"endless", std::uint64_t{200} << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto response = get(c.route, "stream 200 " + std::to_string(c.size));
    if (c.refused) {
      // Too large a body fails the whole call, unlike one that breaks off, which still gives a
      // response with a body_error.
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), "response body larger than 8 MiB");
      // Reading stopped at the limit: the rest was never taken from the server.
      const auto streamed = server_->streamed_bytes(c.route);
      ASSERT_TRUE(streamed);
      // Allows 32 MiB for data already under way. It matters for the endless case, where 8 + 32 =
      // 40 MiB is well short of 200; the reply that is one byte over stays below it in any event.
      EXPECT_LT(*streamed, kMaxResponseBodyBytes + (std::uint64_t{32} << 20));
    } else {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->body.size(), c.size);
      EXPECT_FALSE(response->body_error) << *response->body_error;
    }
  }
}

TEST_F(HttpGet, SendsAPlainGetWithNoHeadersOfOurOwn) {
  server_->set_reply("plain", "200", "{}");
  // The value holds an escaped ampersand. If the client decoded it on the way, the server would
  // see a second parameter begin after the "a", so the target must arrive unchanged.
  ASSERT_TRUE(http_get(server_->url("plain", "/api/v2/frp/client/list?frp_token=a%26b"), options_));
  const auto seen = server_->requests("plain");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["target"], "/plain/api/v2/frp/client/list?frp_token=a%26b");
  for (const auto& header : seen[0]["headers"]) {
    const std::string name = header[0];
    EXPECT_NE(name, "User-Agent");
    EXPECT_NE(name, "Accept-Encoding");
    EXPECT_NE(name, "Cookie");
  }
}

// Once a 2xx head has arrived the call counts as answered: the status and the bytes received so
// far are kept, and the break is reported beside them.
TEST_F(HttpGet, BodyCutShortAfterTheHeadIsABodyError) {
  auto response = get("cut", "truncated 200", "partial");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "partial");
  ASSERT_TRUE(response->body_error);
  EXPECT_FALSE(response->body_error->empty());
  EXPECT_EQ(response->body_error->find(secret), std::string::npos) << *response->body_error;
}

TEST_F(HttpGet, OnlyHttpsUrlsAreSent) {
  PlainListener plain;
  const std::string refused = "only https:// URLs are allowed";
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {plain.url("http://"), refused},
      {plain.url("HTTP://"), refused},
      {plain.url("ftp://"), refused},
      {"file:///etc/passwd" + secret_query, refused},
      {"127.0.0.1/list" + secret_query, refused},
      {"", refused},
      {"https://127.0.0.1/" + std::string(kMaxUrlBytes - 17, 'a'), "URL longer than 1000000 bytes"},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters because one of the URLs is about a million long and would swamp the
    // log.
    SCOPED_TRACE(c.url.substr(0, 40));
    auto response = http_get(c.url, options_);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), c.error);
  }
  EXPECT_FALSE(plain.was_connected());

  // The scheme in any letter case goes out, and a URL of the longest length gets as far as
  // the connection.
  server_->set_reply("upper", "200", "{}");
  // Swaps the first five letters, "https", for capitals and keeps the rest of the server's URL.
  auto upper = http_get("HTTPS" + server_->url("upper", "/list").substr(5), options_);
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(upper->status, 200);
  // The filler is the limit less this prefix, so the URL has exactly the longest length. Failing
  // to connect to the closed port then proves that it got past the length check.
  const std::string longest_prefix = "https://127.0.0.1:" + std::to_string(closed_port()) + "/";
  auto longest =
      http_get(longest_prefix + std::string(kMaxUrlBytes - longest_prefix.size(), 'a'), options_);
  ASSERT_FALSE(longest);
  EXPECT_NE(longest.error().find(kCannotConnectText), std::string::npos)
      << longest.error().substr(0, 200);
}

TEST_F(HttpGet, FailuresAreLibraryTextsWithoutTheQuery) {
  const struct {
    const char* what;
    std::string url;
    std::string expected_part;
  } cases[] = {
      {"connection refused",
       "https://127.0.0.1:" + std::to_string(closed_port()) + "/list" + secret_query,
       kCannotConnectText},
      {"malformed", "https://[::1/list" + secret_query, ""},
      {"no host", "https:///list" + secret_query, ""},
  };
  for (const auto& c : cases) {
    auto response = http_get(c.url, options_);
    ASSERT_FALSE(response) << c.what;
    EXPECT_FALSE(response.error().empty()) << c.what;
    EXPECT_NE(response.error().find(c.expected_part), std::string::npos)
        << c.what << ": " << response.error();
    // Libraries may quote the URL in their messages; the token in its query must be gone from what
    // the caller sees.
    EXPECT_EQ(response.error().find(secret), std::string::npos)
        << c.what << ": " << response.error();
  }
}

TEST_F(HttpGet, AConnectionThatEndsBeforeTheHeadIsAFailureWithoutTheQuery) {
  for (const char* mode : {"close", "reset"}) {
    SCOPED_TRACE(mode);
    auto response = get(std::string("ended_") + mode, mode);
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().empty());
    EXPECT_EQ(response.error().find(secret), std::string::npos) << response.error();
  }
}

TEST_F(HttpGet, ServerThatNeverAnswersTimesOut) {
  // The connect time-out stays at 5 s, so it is the total time-out that ends this request.
  options_.total_timeout = 300ms;
  auto response = get("silent", "hang");
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find(kTimedOutText), std::string::npos) << response.error();
  EXPECT_EQ(response.error().find(secret), std::string::npos) << response.error();
}

TEST_F(HttpGet, AServerThatNeverShakesHandsEndsAtTheConnectTimeOut) {
  // The kernel's backlog completes the connection; nobody answers the TLS handshake.
  const testing::LoopbackSocket silent(4);
  // The two limits lie far apart so that the elapsed time shows which one fired. TCP connects at
  // once here, so the connect time-out has to cover the TLS handshake too.
  options_.connect_timeout = 300ms;
  options_.total_timeout = 60s;
  const auto start = std::chrono::steady_clock::now();
  auto response = http_get(
      "https://127.0.0.1:" + std::to_string(silent.port()) + "/list" + secret_query, options_);
  // Well before the total time-out, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find(kHandshakeTimedOutText), std::string::npos) << response.error();
  EXPECT_EQ(response.error().find(secret), std::string::npos) << response.error();
}

TEST_F(HttpGet, TheConnectTimeOutDoesNotCutAnAnswerThatIsSlowToCome) {
  // Once the handshake is done this limit no longer counts; waiting for the answer falls under the
  // total time-out, still 20 s from SetUp.
  options_.connect_timeout = 300ms;
  auto response = get("slow", "slow 1000 200", "late");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "late");
}

TEST_F(HttpGet, ACancelledRequestEndsLongBeforeItsTimeOut) {
  // Atomic because another thread sets it while the request looks at it. The options hold only its
  // address, so it must outlive the call.
  std::atomic<bool> cancel{false};
  options_.total_timeout = 60s;
  options_.cancel = &cancel;
  std::thread quit([&] {
    // Gives the request time to get under way, so that the cancel interrupts a transfer rather
    // than stopping one before it starts.
    std::this_thread::sleep_for(200ms);
    cancel.store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  auto response = get("cancelled", "hang");
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the fatal check below: that check returns on failure, and destroying a thread
  // that is still joinable ends the whole program.
  quit.join();
  // The abort below tells it ended by the cancel; the bound is what quitting may wait for it,
  // an order of magnitude above the second or so it takes and well inside the time-out.
  EXPECT_LT(took, 20s);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find(kAbortedText), std::string::npos) << response.error();
  EXPECT_EQ(response.error().find(secret), std::string::npos) << response.error();
}

TEST_F(HttpGet, ReplyThatIsNotHttpIsAFailure) {
  auto response = get("not_http", "raw", "hello there\r\n\r\n");
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().empty());
}

TEST_F(HttpGet, ConcurrentCallsAreIndependent) {
  constexpr int calls = 6;
  for (int i = 0; i < calls; ++i)
    server_->set_reply("c" + std::to_string(i), "200", "reply " + std::to_string(i));
  // Sized in advance so that each thread writes an element of its own. The vector doesn't grow
  // meanwhile, and no lock is needed.
  std::vector<std::string> bodies(calls);
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      auto response = http_get(server_->url("c" + std::to_string(i), "/"), options_);
      // An error text is stored in place of the body, so a failed call shows its reason in the
      // comparison after the join.
      bodies[static_cast<std::size_t>(i)] = response ? response->body : response.error();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < calls; ++i)
    EXPECT_EQ(bodies[static_cast<std::size_t>(i)], "reply " + std::to_string(i));
}

TEST(RedactUrlQuery, KeepsTheUrlButDropsItsQuery) {
  const std::string url = "https://api.example/v2/client/list?frp_token=abc%20def#frag";
  const struct {
    // The second text quotes just the path and query, without host or fragment, so looking for the
    // whole URL would not be enough. The third has the URL twice, and both must be cut.
    std::string text;
    std::string expected;
  } cases[] = {
      {"error sending request for url (" + url + ")",
       "error sending request for url (https://api.example/v2/client/list)"},
      {"GET /v2/client/list?frp_token=abc%20def failed", "GET /v2/client/list failed"},
      {"twice: " + url + " and " + url,
       "twice: https://api.example/v2/client/list and https://api.example/v2/client/list"},
      {"Could not resolve host: api.example", "Could not resolve host: api.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_query(c.text, url), c.expected);
  // A URL without a query leaves the text as it is.
  EXPECT_EQ(redact_url_query("see http://h/p", "http://h/p"), "see http://h/p");
}

}  // namespace
}  // namespace veltrun
