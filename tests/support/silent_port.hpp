#pragma once
// A TCP port on 127.0.0.1 that never says a word: the system's backlog completes connections
// that nobody accepts, reads or answers, like a server that has hung. It closes with the object.
#include <string>
#include <string_view>

#include "support/loopback_socket.hpp"

namespace veltrun::testing {

class SilentPort {
 public:
  explicit SilentPort(int backlog = 64) : socket_(backlog) {}

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string https_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(socket_.port()) + std::string(path);
  }

 private:
  LoopbackSocket socket_;
};

}  // namespace veltrun::testing
