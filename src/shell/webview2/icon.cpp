#include "shell/webview2/icon.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/os_error.hpp"

namespace veltrun::shell::webview2 {

std::expected<HICON, std::string> icon_from_rgba(const RgbaImage& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != pixels * 4) {
    return std::unexpected("the icon's pixels do not fill its size");
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) {
    return std::unexpected("cannot make the icon's bitmap: " + last_os_error_text());
  }
  auto* bgra = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* rgba = image.rgba.data() + i * 4;
    bgra[i * 4 + 0] = rgba[2];
    bgra[i * 4 + 1] = rgba[1];
    bgra[i * 4 + 2] = rgba[0];
    bgra[i * 4 + 3] = rgba[3];
  }
  // With an alpha channel the mask is ignored, but the icon must have one.
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                              nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  std::string failure = icon == nullptr ? last_os_error_text() : std::string();
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  if (icon == nullptr) {
    return std::unexpected("cannot make the icon: " + failure);
  }
  return icon;
}

}  // namespace veltrun::shell::webview2
