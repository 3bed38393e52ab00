/*
 * Turns menu-bar icon images into GdkPixbufs and finds the theme's text colour that template
 * images are drawn in. foreground_of gives the colour and pixbuf_of takes it as `ink`, so a caller
 * asks for the colour first and then recolours each template image with it.
 */
#include "icon_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace shell::gtk {

GdkRGBA foreground_of(GtkWidget* widget, GdkScreen* screen) {
  GdkRGBA color{0, 0, 0, 1};
  if (widget) {
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, &color);
    return color;
  }
  // Without a widget, a temporary style context for a label inside a window on `screen` gives the
  // theme's usual text colour.
  GtkStyleContext* context = gtk_style_context_new();
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_append_type(path, GTK_TYPE_LABEL);
  gtk_style_context_set_path(context, path);
  gtk_style_context_set_screen(context, screen);
  gtk_style_context_get_color(context, GTK_STATE_FLAG_NORMAL, &color);
  gtk_widget_path_unref(path);
  g_object_unref(context);
  return color;
}

// The image as a pixbuf; a template image is drawn as a shape: its alpha channel in `ink`.
GdkPixbuf* pixbuf_of(const Image& image, bool as_template, const GdkRGBA& ink) {
  std::vector<uint8_t> pixels = image.rgba;
  if (as_template) {
    const auto channel = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
      pixels[i] = channel(ink.red);
      pixels[i + 1] = channel(ink.green);
      pixels[i + 2] = channel(ink.blue);
      // The ink replaces the RGB channels, and the image's alpha is scaled by the ink's alpha: for
      // example, 200 with an ink alpha of 0.5 becomes 100.
      pixels[i + 3] = static_cast<uint8_t>(std::lround(pixels[i + 3] * std::clamp(ink.alpha, 0.0, 1.0)));
    }
  }
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  // Rows are read as width×4 bytes with no padding, so rgba must hold at least width×height×4
  // bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace shell::gtk
