#include "shell/webview2/icon.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "icon_bits.hpp"

namespace veltrun::shell::webview2 {
namespace {

using testing::IconBits;

TEST(Icon, KeepsEveryPixelsColourAndAlphaInPlace) {
  // 2 x 2: opaque red, half-transparent green / blue, clear white.
  const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 0};
  auto icon = icon_from_rgba(RgbaImage{rgba, 2, 2});
  ASSERT_TRUE(icon.has_value()) << icon.error();
  const std::vector<std::uint8_t> bgra = {0, 0, 255, 255, 0, 255, 0, 128,
                                          255, 0, 0, 255, 255, 255, 255, 0};
  const IconBits bits = IconBits::of(*icon);
  EXPECT_EQ(bits.bgra, bgra);
  // Clear only where nothing of the picture is, the half-transparent pixel included.
  EXPECT_EQ(bits.clear, (std::vector<bool>{false, false, false, true}));
  DestroyIcon(*icon);
}

TEST(Icon, PixelsThatDoNotFillTheSizeAreRefused) {
  const std::uint8_t rgba[12] = {};
  EXPECT_FALSE(icon_from_rgba(RgbaImage{rgba, 2, 2}).has_value());
  EXPECT_FALSE(icon_from_rgba(RgbaImage{{}, 0, 0}).has_value());
}

// Under Wine the system's sizes are those of 100 %, where the icon set has an image of each;
// LoadIconMetric itself scales for the others.
TEST(ProgramIcon, ComesAtTheSystemsSizesWithAMaskThatFollowsItsAlpha) {
  struct Case {
    IconSize size;
    int width;
    int height;
  };
  for (const Case& c :
       {Case{IconSize::small, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)},
        Case{IconSize::large, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}}) {
    SCOPED_TRACE(c.width);
    auto icon = program_icon(c.size);
    ASSERT_TRUE(icon.has_value()) << icon.error();
    const IconBits bits = IconBits::of(*icon);
    EXPECT_EQ(bits.width, c.width);
    EXPECT_EQ(bits.height, c.height);
    ASSERT_EQ(bits.clear.size(), bits.bgra.size() / 4);
    std::size_t clear = 0;
    for (std::size_t i = 0; i < bits.clear.size(); ++i) {
      EXPECT_EQ(bits.clear[i], bits.bgra[i * 4 + 3] == 0) << "pixel " << i;
      if (bits.clear[i]) ++clear;
    }
    // The rounded square leaves its corners clear and fills its middle.
    EXPECT_TRUE(bits.clear.front() && bits.clear.back());
    EXPECT_GT(clear, 0u);
    EXPECT_LT(clear, bits.clear.size() / 4);
    DestroyIcon(*icon);
  }
}

}  // namespace
}  // namespace veltrun::shell::webview2
