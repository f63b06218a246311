#include "shell/webview2/icon.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace veltrun::shell::webview2 {
namespace {

// The icon's colour bitmap as the system hands it back: BGRA, rows top to bottom.
std::vector<std::uint8_t> color_bits(HICON icon, int width, int height) {
  ICONINFO info{};
  EXPECT_TRUE(GetIconInfo(icon, &info));
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(width * height * 4));
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(height), bits.data(), &format,
                      DIB_RGB_COLORS),
            height);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bits;
}

TEST(Icon, KeepsEveryPixelsColourAndAlphaInPlace) {
  // 2 x 2: opaque red, half-transparent green / blue, clear white.
  const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 0};
  auto icon = icon_from_rgba(RgbaImage{rgba, 2, 2});
  ASSERT_TRUE(icon.has_value()) << icon.error();
  const std::vector<std::uint8_t> bgra = {0, 0, 255, 255, 0, 255, 0, 128,
                                          255, 0, 0, 255, 255, 255, 255, 0};
  EXPECT_EQ(color_bits(*icon, 2, 2), bgra);
  DestroyIcon(*icon);
}

TEST(Icon, PixelsThatDoNotFillTheSizeAreRefused) {
  const std::uint8_t rgba[12] = {};
  EXPECT_FALSE(icon_from_rgba(RgbaImage{rgba, 2, 2}).has_value());
  EXPECT_FALSE(icon_from_rgba(RgbaImage{{}, 0, 0}).has_value());
}

}  // namespace
}  // namespace veltrun::shell::webview2
