/*
 * Compiles the icon's pixel bytes in; `constinit` guarantees initialisation before start-up code.
 */
#include "app-config/default_window_icon.hpp"

namespace veltrun {

constinit const std::array<std::uint8_t, 32 * 32 * 4> kDefaultWindowIconRgba = {
#include "icons/default_window_icon.inc"
};

}  // namespace veltrun
