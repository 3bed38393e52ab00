#pragma once
// The pixels of a menu-bar icon: a template image is drawn as a shape, its alpha channel in the
// desktop theme's text colour.

#include <gtk/gtk.h>

#include "shell/image.hpp"

namespace shell::gtk {

// The theme's foreground colour of `widget`, or of a plain label on `screen` without one.
GdkRGBA foreground_of(GtkWidget* widget, GdkScreen* screen);

// The image as a pixbuf (a new reference); a template image is drawn as a shape in `ink`.
GdkPixbuf* pixbuf_of(const Image& image, bool as_template, const GdkRGBA& ink);

}  // namespace shell::gtk
