#include "support/https_test_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace veltrun::testing {
namespace {

// Reads the server's first line ("READY <port>") within `limit`; empty on failure.
std::string read_first_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

HttpsTestServer::HttpsTestServer() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/veltrun-https-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = pattern;

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string python = VELTRUN_TEST_PYTHON3;
  const std::string script = VELTRUN_TEST_HTTPS_SERVER;
  const std::string dir = dir_.string();
  char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                  const_cast<char*>(dir.c_str()), nullptr};
  const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  if (spawned != 0) {
    pid_ = -1;
    close(out[0]);
    error_ = "cannot start " + python;
    return;
  }
  // Key generation and start-up take well under a second; allow for a slow CI machine.
  const std::string ready = read_first_line(out[0], std::chrono::seconds(20));
  close(out[0]);
  if (!ready.starts_with("READY ")) {
    error_ = "the test HTTPS server did not start (is openssl installed?)";
    return;
  }
  port_ = std::atoi(ready.c_str() + 6);
}

HttpsTestServer::~HttpsTestServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the server stops when its input ends
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20'000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string HttpsTestServer::url(std::string_view route, std::string_view rest) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(route) +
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
  if (!std::string_view(VELTRUN_TEST_HTTPS_TOOLS_MISSING).empty())
    GTEST_SKIP() << "HTTPS tests skipped: " << VELTRUN_TEST_HTTPS_TOOLS_MISSING;
  ASSERT_TRUE(server_->running()) << server_->error();
}

}  // namespace veltrun::testing
