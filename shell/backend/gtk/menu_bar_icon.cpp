#include "menu_bar_icon.hpp"

#include "status_notifier_item.hpp"
#include "tray_icon.hpp"

namespace shell::gtk {

Result<std::unique_ptr<MenuBarIcon>> create_menu_bar_icon(BackendHost& host, const TrayIconOptions& options) {
  const Image& image = options.icon;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) {
    return make_error("the menu-bar icon image is empty or malformed");
  }
  if (auto item = StatusNotifierItem::create(host, options)) return std::unique_ptr<MenuBarIcon>(std::move(item));
  auto tray = TrayIcon::create(host, options);
  if (!tray.ok()) return std::move(tray).take_error();
  return std::unique_ptr<MenuBarIcon>(std::move(tray).value());
}

}  // namespace shell::gtk
