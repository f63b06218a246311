#pragma once
// Reading a child's pipe to its end, for the process tests of every system.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace veltrun::testing {

// Everything up to the end of the file; a failed read is a test failure.
inline std::string read_all(PipeReader& reader) {
  std::string out;
  std::array<char, 8192> buffer;
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) {
      ADD_FAILURE() << n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

}  // namespace veltrun::testing
