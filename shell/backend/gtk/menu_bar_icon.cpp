#include "menu_bar_icon.hpp"

#include "status_notifier_item.hpp"
#include "tray_icon.hpp"

namespace shell::gtk {

bool is_drawable_icon(const Image& image) {
  if (image.width == 0 && image.height == 0 && image.rgba.empty()) return true;
  return image.width != 0 && image.height != 0 && image.rgba.size() == size_t{image.width} * image.height * 4;
}

Result<std::unique_ptr<NativeTrayIcon>> create_menu_bar_icon(BackendHost& host, const TrayIconOptions& options) {
  if (!is_drawable_icon(options.icon)) return make_error("the menu-bar icon image is malformed");
  if (auto item = StatusNotifierItem::create(host, options)) return std::unique_ptr<NativeTrayIcon>(std::move(item));
  auto tray = TrayIcon::create(host, options);
  if (!tray.ok()) return std::move(tray).take_error();
  return std::unique_ptr<NativeTrayIcon>(std::move(tray).value());
}

}  // namespace shell::gtk
