#include "shell/webview2/icon.hpp"

#include <commctrl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/os_error.hpp"
#include "shell/webview2/environment.hpp"

namespace veltrun::shell::webview2 {

namespace {

// An icon of 32-bit BGRA pixels, rows top to bottom. Its mask is clear exactly where alpha is 0:
// drawn without its alpha, the picture keeps its soft edges as solid pixels rather than losing
// them, and the clear ground around it stays clear.
std::expected<HICON, std::string> icon_from_bgra(std::span<const std::uint8_t> bgra, int width,
                                                 int height) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // rows top to bottom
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
  std::copy(bgra.begin(), bgra.end(), static_cast<std::uint8_t*>(bits));

  // A monochrome bitmap's rows are whole 16-bit words; a set bit is clear, the leftmost pixel
  // the highest bit.
  const auto columns = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(height);
  const std::size_t row_bytes = (columns + 15) / 16 * 2;
  std::vector<std::uint8_t> mask_bits(row_bytes * rows, 0);
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < columns; ++x) {
      if (bgra[(y * columns + x) * 4 + 3] == 0) {
        mask_bits[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  HBITMAP mask = CreateBitmap(width, height, 1, 1, mask_bits.data());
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

struct IconPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // rows top to bottom; empty when they cannot be read
};

IconPixels pixels_of(HICON icon) {
  IconPixels pixels;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return pixels;
  BITMAP color{};
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof color, &color) != 0) {
    pixels.width = color.bmWidth;
    pixels.height = color.bmHeight;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = pixels.width;
    format.bmiHeader.biHeight = -pixels.height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    pixels.bgra.resize(static_cast<std::size_t>(pixels.width) *
                       static_cast<std::size_t>(pixels.height) * 4);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(pixels.height),
                               pixels.bgra.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != pixels.height) pixels.bgra.clear();
  }
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return pixels;
}

}  // namespace

std::expected<HICON, std::string> program_icon(IconSize size) {
  HICON loaded = nullptr;
  const HRESULT result =
      LoadIconMetric(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconId),
                     size == IconSize::small ? LIM_SMALL : LIM_LARGE, &loaded);
  if (FAILED(result)) {
    return std::unexpected("cannot load the program's icon: " + hresult_text(result));
  }
  // The system's own mask of an image stored as PNG is not ours to rely on: the icon is made
  // again from its pixels, unless they carry no alpha at all (an image stored with its mask).
  const IconPixels pixels = pixels_of(loaded);
  bool has_alpha = false;
  for (std::size_t i = 3; i < pixels.bgra.size() && !has_alpha; i += 4) {
    has_alpha = pixels.bgra[i] != 0;
  }
  if (!has_alpha) return loaded;
  auto icon = icon_from_bgra(pixels.bgra, pixels.width, pixels.height);
  DestroyIcon(loaded);
  return icon;
}

std::expected<HICON, std::string> icon_from_rgba(const RgbaImage& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != pixels * 4) {
    return std::unexpected("the icon's pixels do not fill its size");
  }
  std::vector<std::uint8_t> bgra(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* rgba = image.rgba.data() + i * 4;
    bgra[i * 4 + 0] = rgba[2];
    bgra[i * 4 + 1] = rgba[1];
    bgra[i * 4 + 2] = rgba[0];
    bgra[i * 4 + 3] = rgba[3];
  }
  return icon_from_bgra(bgra, static_cast<int>(image.width), static_cast<int>(image.height));
}

}  // namespace veltrun::shell::webview2
