#pragma once
// An icon as the system hands it back: its size, its colour pixels and which of them its mask
// leaves clear.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrun::shell::webview2::testing {

struct IconBits {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // rows top to bottom
  std::vector<bool> clear;         // the mask's set bits, in the same order

  static IconBits of(HICON icon) {
    IconBits bits;
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return bits;
    BITMAP color{};
    GetObjectW(info.hbmColor, sizeof color, &color);
    bits.width = color.bmWidth;
    bits.height = color.bmHeight;
    bits.bgra = pixels(info.hbmColor, bits.width, bits.height);
    // The mask read as colour: its set bits come back white.
    const std::vector<std::uint8_t> mask = pixels(info.hbmMask, bits.width, bits.height);
    for (std::size_t i = 0; i + 3 < mask.size(); i += 4) bits.clear.push_back(mask[i] != 0);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return bits;
  }

 private:
  static std::vector<std::uint8_t> pixels(HBITMAP bitmap, int width, int height) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height) * 4);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), bits.data(), &format,
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != height) bits.clear();
    return bits;
  }
};

}  // namespace veltrun::shell::webview2::testing
