#pragma once
// A TCP port of 127.0.0.1 on which nobody listens: bound for a moment to learn a free number,
// then closed, so a connection to it is refused.
#include "support/loopback_socket.hpp"

namespace veltrun::testing {

inline int closed_port() { return LoopbackSocket(/*backlog=*/0).port(); }

}  // namespace veltrun::testing
