#pragma once
// is_quitting: whether the program has decided to end. False at start, set (sequentially
// consistent) by the tray item "quit" and by a close of window "main" with minimise-to-tray
// off, never reset; the close handler and the exit handler read it. Shared by reference count
// between the handlers that hold it.
#include <atomic>
#include <memory>

namespace veltrun {

using QuitFlag = std::shared_ptr<std::atomic<bool>>;

inline QuitFlag make_quit_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace veltrun
