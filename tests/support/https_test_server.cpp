// The test HTTPS server's files: replies set, requests and streamed bytes read back. Starting
// and stopping it is per system (https_test_server_posix.cpp, https_test_server_win32.cpp).
#include "support/https_test_server.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace veltrun::testing {

// Passes everything between the test and the running server through files under dir_, one per
// route: set_reply writes under "replies", while requests and streamed_bytes read under "requests"
// and "sent". The URL builders put the route first in the path, which ties a request to those
// files. HttpsServerTest keeps one server for a whole suite, so tests in it stay apart by using
// different routes.
std::string HttpsTestServer::url(std::string_view route, std::string_view rest) const {
  return "https://" + host_ + ":" + std::to_string(port_) + "/" + std::string(route) +
         std::string(rest);
}

std::string HttpsTestServer::base_url(std::string_view route, std::string_view suffix) const {
  return url(route, "/api/v2/frp" + std::string(suffix));
}

void HttpsTestServer::set_reply(std::string_view route, std::string_view mode,
                                std::string_view body) {
  std::ofstream file(dir_ / "replies" / std::string(route), std::ios::binary | std::ios::trunc);
  file << mode << '\n' << body;
}

std::vector<nlohmann::json> HttpsTestServer::requests(std::string_view route) const {
  std::vector<nlohmann::json> seen;
  std::ifstream file(dir_ / "requests" / std::string(route));
  // A route without a file yields an empty list. A line that is not JSON becomes a discarded value
  // instead of an exception, so the number of entries still matches the number of lines.
  for (std::string line; std::getline(file, line);)
    seen.push_back(nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false));
  return seen;
}

std::optional<std::uint64_t> HttpsTestServer::streamed_bytes(std::string_view route) const {
  const auto file = dir_ / "sent" / std::string(route);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::uint64_t bytes = 0;
  std::ifstream(file) >> bytes;
  return bytes;
}

std::unique_ptr<HttpsTestServer> HttpsServerTest::server_;

void HttpsServerTest::SetUpTestSuite() {
  if (std::string_view(VELTRUN_TEST_HTTPS_TOOLS_MISSING).empty())
    server_ = std::make_unique<HttpsTestServer>();
}

void HttpsServerTest::TearDownTestSuite() { server_.reset(); }

void HttpsServerTest::SetUp() {
  // The skip returns from SetUp at once, so the null server_ is not dereferenced below.
  if (!std::string_view(VELTRUN_TEST_HTTPS_TOOLS_MISSING).empty())
    GTEST_SKIP() << "HTTPS tests skipped: " << VELTRUN_TEST_HTTPS_TOOLS_MISSING;
  ASSERT_TRUE(server_->running()) << server_->error();
}

}  // namespace veltrun::testing
