/*
 * Checks that an image's size and bytes agree, then copies its pixels into a new GdkPixbuf.
 */
#include "shell/gtk/pixbuf.hpp"

namespace veltrun::shell::gtk {

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image) {
  std::size_t row = std::size_t{image.width} * 4;
  // A 32 by 32 image has rows of 128 bytes and must hold exactly 4096. The limit on the width
  // keeps a row within 16384 bytes, so the int casts below lose nothing.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
      image.rgba.size() != row * image.height) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(row));
  g_bytes_unref(bytes);
  return GObjectPtr<GdkPixbuf>(pixbuf);
}

}  // namespace veltrun::shell::gtk
