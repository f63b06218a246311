#pragma once
// An icon made from the program's RGBA pixels, for the windows and the tray.
#include <expected>
#include <string>

#include <windows.h>

#include "shell/engine.hpp"

namespace veltrun::shell::webview2 {

// The caller owns the icon (DestroyIcon).
std::expected<HICON, std::string> icon_from_rgba(const RgbaImage& image);

}  // namespace veltrun::shell::webview2
