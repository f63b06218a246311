#pragma once
// A TCP port of 127.0.0.1 on which nobody listens: bound for a moment to learn a free number,
// then closed, so a connection to it is refused.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltrun::testing {

inline int closed_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace veltrun::testing
