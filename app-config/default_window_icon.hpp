#pragma once
// The 32 x 32 default window icon (also the tray icon), drawn by icons/draw_icon.py.
#include <array>
#include <cstdint>

namespace veltrun {

inline constexpr std::uint32_t kDefaultWindowIconSize = 32;

extern const std::array<std::uint8_t, 32 * 32 * 4> kDefaultWindowIconRgba;

}  // namespace veltrun
