#include "commands/setup_shell.hpp"

#include <memory>

#include "commands/deep_link_relay.hpp"
#include "commands/notification_relay.hpp"
#include "commands/tray.hpp"
#include "shell/services/deep_link.hpp"

namespace brindlewick {

namespace {

// The listeners live in the application for the run; a weak handle keeps them from holding it.
template <class Relay>
std::function<void(const shell::Event&)> relay_with(const shell::App& app, Relay relay) {
  std::weak_ptr<shell::detail::AppCore> weak = app.core();
  return [weak, relay](const shell::Event& event) {
    if (auto core = weak.lock()) relay(shell::App(std::move(core)), event);
  };
}

}  // namespace

shell::Status setup_shell(shell::App& app, std::span<const uint8_t> tray_icon_png) {
  auto opened = shell::DeepLinkService::on_open_url(
      app, relay_with(app, [](const shell::App& a, const shell::Event& e) { handle_opened_urls(a, e); }));
  if (!opened.ok()) return opened;

  auto tray = create_tray(app, tray_icon_png);
  if (!tray.ok()) return shell::make_error("Failed to create tray window: " + tray.error());
  // The menu-bar icon's failure (tray.value()) is dropped: the program runs without it.

  app.listen_any("notification-click",
                 relay_with(app, [](const shell::App& a, const shell::Event& e) { relay_notification_click(a, e); }));
  return {};
}

}  // namespace brindlewick
