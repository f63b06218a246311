#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltrun {
namespace {

using namespace std::chrono_literals;

constexpr const char* secret = "s3cr3t-T0KEN";

// A one-connection HTTP server on 127.0.0.1: reads the request head, then sends `reply` and
// closes, or (with no reply) keeps the connection open and silent until the client leaves.
class OneShotServer {
 public:
  explicit OneShotServer(std::optional<std::string> reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("test server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends an accept that never got a client
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      request_ = head;
    }
    if (reply_) {
      ::send(connection, reply_->data(), reply_->size(), MSG_NOSIGNAL);
    } else {
      while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
    }
    ::close(connection);
  }

  std::optional<std::string> reply_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

// A port on which nobody listens.
int closed_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

TEST(HttpGet, GivesStatusAndBodyBytesOfAnyStatus) {
  const struct {
    const char* what;
    std::string reply;
    int status;
    std::string body;
  } cases[] = {
      {"ok with binary body", std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhe\0l\xffo", 44),
       200, std::string("he\0l\xffo", 6)},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", 404, "not found"},
      {"redirect is not followed",
       "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", 302, ""},
      {"empty body to close", "HTTP/1.0 204 No Content\r\n\r\n", 204, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200, "abcde"},
  };
  for (const auto& c : cases) {
    OneShotServer server(c.reply);
    auto response = http_get(server.url("/list"));
    ASSERT_TRUE(response) << c.what << ": " << response.error();
    EXPECT_EQ(response->status, c.status) << c.what;
    EXPECT_EQ(response->body, c.body) << c.what;
    EXPECT_FALSE(response->body_error) << c.what << ": " << *response->body_error;
  }
}

TEST(HttpGet, SendsAPlainGetWithNoHeadersOfOurOwn) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(http_get(server.url("/api/v2/frp/client/list?frp_token=a%26b")));
  const std::string request = server.request();
  EXPECT_TRUE(request.starts_with("GET /api/v2/frp/client/list?frp_token=a%26b HTTP/1.1\r\n"))
      << request;
  EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
  EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << request;
  EXPECT_EQ(request.find("Cookie"), std::string::npos) << request;
}

TEST(HttpGet, BodyCutShortAfterTheHeadIsABodyError) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
  auto response = http_get(server.url("/list?frp_token=" + std::string(secret)));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "partial");
  ASSERT_TRUE(response->body_error);
  EXPECT_FALSE(response->body_error->empty());
  EXPECT_EQ(response->body_error->find(secret), std::string::npos) << *response->body_error;
}

TEST(HttpGet, FailuresAreLibraryTextsWithoutTheQuery) {
  const std::string query = "?frp_token=" + std::string(secret);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/list" + query;
  const struct {
    const char* what;
    std::string url;
    std::string expected_part;
  } cases[] = {
      {"connection refused", refused, "Couldn't connect to server"},
      {"not http", "ftp://127.0.0.1/list" + query, "ftp"},
      {"file url", "file:///etc/passwd" + query, "file"},
      {"malformed", "http://[::1/list" + query, ""},
      {"no scheme host", "http:///list" + query, ""},
  };
  for (const auto& c : cases) {
    auto response = http_get(c.url);
    ASSERT_FALSE(response) << c.what;
    EXPECT_FALSE(response.error().empty()) << c.what;
    EXPECT_NE(response.error().find(c.expected_part), std::string::npos)
        << c.what << ": " << response.error();
    EXPECT_EQ(response.error().find(secret), std::string::npos) << c.what << ": " << response.error();
  }
}

TEST(HttpGet, ServerThatNeverAnswersTimesOut) {
  OneShotServer server(std::nullopt);
  HttpRequestOptions options;
  options.total_timeout = 300ms;
  auto response = http_get(server.url("/list?frp_token=" + std::string(secret)), options);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().find(secret), std::string::npos) << response.error();
}

TEST(HttpGet, ACancelledRequestEndsLongBeforeItsTimeOut) {
  OneShotServer server(std::nullopt);
  std::atomic<bool> cancel{false};
  HttpRequestOptions options;  // the full 60 s
  options.cancel = &cancel;
  std::thread quit([&] {
    std::this_thread::sleep_for(200ms);
    cancel.store(true);
  });
  auto response = http_get(server.url("/list?frp_token=" + std::string(secret)), options);
  quit.join();
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("abort"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().find(secret), std::string::npos) << response.error();
}

TEST(HttpGet, ReplyThatIsNotHttpIsAFailure) {
  OneShotServer server("hello there\r\n\r\n");
  auto response = http_get(server.url("/list"));
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().empty());
}

TEST(HttpGet, ConcurrentCallsAreIndependent) {
  constexpr int calls = 6;
  std::vector<std::unique_ptr<OneShotServer>> servers;
  for (int i = 0; i < calls; ++i) {
    const std::string body = "reply " + std::to_string(i);
    servers.push_back(std::make_unique<OneShotServer>(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  }
  std::vector<std::string> bodies(calls);
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] {
      auto response = http_get(servers[static_cast<std::size_t>(i)]->url("/"));
      bodies[static_cast<std::size_t>(i)] = response ? response->body : response.error();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < calls; ++i) EXPECT_EQ(bodies[static_cast<std::size_t>(i)], "reply " + std::to_string(i));
}

TEST(RedactUrlQuery, KeepsTheUrlButDropsItsQuery) {
  const std::string url = "https://api.example/v2/client/list?frp_token=abc%20def#frag";
  const struct {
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
  EXPECT_EQ(redact_url_query("see http://h/p", "http://h/p"), "see http://h/p");
}

}  // namespace
}  // namespace veltrun
