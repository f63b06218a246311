#pragma once
// RGBA pixels as a GdkPixbuf (a copy): the window icon and the tray icon.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/engine.hpp"
#include "shell/gtk/glib_util.hpp"

namespace veltrun::shell::gtk {

// Nothing when the size is zero or the bytes are not width * height * 4.
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image);

}  // namespace veltrun::shell::gtk
