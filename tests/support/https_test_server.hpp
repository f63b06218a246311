#pragma once
// The HTTPS server of the HTTP client and cloud client tests (https_server.py), started by
// the test itself on 127.0.0.1 with a CA and a server certificate made at start with the
// openssl command. Each test picks a route name; the server answers requests under
// "/<route>/" with the reply set for that route and records every request it got there.
// On Windows (under Wine) the server's CA is trusted in the current user's Root store while
// the server runs, and the URLs name "localhost": Wine checks the certificate for that name
// but not for the address.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltrun::testing {

class HttpsTestServer {
 public:
  // Starts the server; on failure `error()` says why and `running()` is false.
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  bool running() const { return port_ != 0; }
  const std::string& error() const { return error_; }

  // The CA certificate the client must trust.
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  // "https://<host>:<port>/<route>" plus `rest`; the host is 127.0.0.1, or localhost on Windows.
  std::string url(std::string_view route, std::string_view rest = "") const;
  // url(route, "/api/v2/frp"), plus `suffix`.
  std::string base_url(std::string_view route, std::string_view suffix = "") const;

  // The reply for `route`: a status ("200"), or "truncated 200", "close", "reset", "hang",
  // "slow <ms> <status>", "raw", "stream <status> <bytes>" (see https_server.py), followed by
  // the body bytes.
  void set_reply(std::string_view route, std::string_view mode, std::string_view body = "");
  // The requests received under `route`: {"target": raw, "query": {name: [values]},
  // "headers": [[name, value]...]}.
  std::vector<nlohmann::json> requests(std::string_view route) const;
  // How many body bytes a "stream" reply of `route` wrote before it ended, waiting up to
  // 30 s for it to end; none when it did not.
  std::optional<std::uint64_t> streamed_bytes(std::string_view route) const;

 private:
  std::filesystem::path dir_;
  std::string error_;
  std::string host_;
  int port_ = 0;
#ifdef _WIN32
  // A SOCKET (INVALID_SOCKET is all ones): the server's standard input and output; it stops
  // when its input ends.
  std::uintptr_t server_io_ = ~std::uintptr_t{0};
  std::string ca_der_;  // the CA as trusted, to take it out of the store again
#else
  int pid_ = -1;
  int stdin_fd_ = -1;
#endif
};

// A suite fixture that shares one server between the tests of a suite, and skips them (saying
// why) when the build found no python3 or openssl.
class HttpsServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static std::unique_ptr<HttpsTestServer> server_;
};

}  // namespace veltrun::testing
