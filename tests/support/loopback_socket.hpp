#pragma once
// A listening TCP socket on 127.0.0.1, for tests that need a port of their own, on either
// system (Winsock on Windows, started on first use).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace veltrun::testing {

class LoopbackSocket {
 public:
  // Bound to a free port; listening with `backlog` unless it is 0.
  explicit LoopbackSocket(int backlog) {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
#endif
    socket_ = ::socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (backlog > 0 && ::listen(socket_, backlog) != 0) ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close();
      throw std::runtime_error("test socket cannot listen");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int port() const { return port_; }

  // Whether a connection is waiting to be accepted; it is accepted and closed.
  bool has_pending_connection() const {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval now{0, 0};
    if (::select(static_cast<int>(socket_) + 1, &readable, nullptr, nullptr, &now) <= 0)
      return false;
    const Socket connection = ::accept(socket_, nullptr, nullptr);
    if (connection != Socket(-1)) close_socket(connection);
    return true;
  }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr int kCloseOnExec = 0;  // Windows handles are not inherited unless asked
  static void close_socket(Socket s) { ::closesocket(s); }
#else
  using Socket = int;
  static constexpr int kCloseOnExec = SOCK_CLOEXEC;
  static void close_socket(Socket s) { ::close(s); }
#endif
  void close() {
    if (socket_ != Socket(-1)) close_socket(socket_);
    socket_ = Socket(-1);
  }

  Socket socket_;
  int port_ = 0;
};

}  // namespace veltrun::testing
