#include "commands/setup_shell.hpp"

#include "commands/tray.hpp"

namespace brindlewick {

shell::Status setup_shell(shell::App& app, std::span<const uint8_t> tray_icon_png) {
  // Opened deep links: `handle_opened_urls` subscribes here, through the deep-link service,
  // to "deep-link://new-url" once that service is registered.

  auto tray = create_tray(app, tray_icon_png);
  if (!tray.ok()) return shell::make_error("Failed to create tray window: " + tray.error());
  // The menu-bar icon's failure (tray.value()) is dropped: the program runs without it.

  // Notification clicks: `relay_notification_click` subscribes here to "notification-click".
  return {};
}

}  // namespace brindlewick
