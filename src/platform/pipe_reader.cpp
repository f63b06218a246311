// What PipeReader does the same on every system: ownership moves with it and ends in close(),
// which each system's file defines along with read().
#include <utility>

#include "platform/process.hpp"

namespace veltrun {

PipeReader::PipeReader(PipeReader&& other) noexcept
    : native_(std::exchange(other.native_, invalid)) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, invalid);
  }
  return *this;
}

PipeReader::~PipeReader() { close(); }

}  // namespace veltrun
