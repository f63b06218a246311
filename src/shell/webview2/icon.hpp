#pragma once
// The program's icons for the windows and the tray: taken from its icon set at the size the
// system shows them, or made from RGBA pixels. Every icon has a mask that says what is clear,
// for where the system draws it without its alpha (DrawIconEx with DI_MASK, a high-contrast
// theme, a remote session of few colours).
#include <expected>
#include <string>

#include <windows.h>

#include "shell/engine.hpp"

namespace veltrun::shell::webview2 {

// The ICON of veltrun.rc.in: icons/icon.ico, every size of the picture drawn at that size.
inline constexpr int kProgramIconId = 1;

// The two sizes the system shows icons at: the small one of the tray and a title bar
// (SM_CXSMICON), and the large one of Alt+Tab and the taskbar's buttons (SM_CXICON).
enum class IconSize { small, large };

// The program's icon set at the system's size as it is now: LoadIconMetric, which scales the
// nearest larger image down rather than a smaller one up (the size at 125 % is 20 pixels, 24 at
// 150 %). An error when the program's module carries no icon set. The caller owns the icon
// (DestroyIcon).
std::expected<HICON, std::string> program_icon(IconSize size);

// The caller owns the icon (DestroyIcon).
std::expected<HICON, std::string> icon_from_rgba(const RgbaImage& image);

}  // namespace veltrun::shell::webview2
