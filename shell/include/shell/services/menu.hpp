#pragma once
// Native menus that pages build ("menu"): menus, submenus and items as resources of kind
// "menu", shown as context menus, as a window's menu bar or as a menu-bar icon's menu. A click
// on an item reaches the page that made it as the event "menu://item-click" {id, rid} (and
// `checked`, the new state, for check items); predefined items do their own work instead.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

class MenuService : public Service {
 public:
  static constexpr std::string_view kName = "menu";
  static constexpr std::string_view kKind = "menu";
  static constexpr std::string_view kClickEvent = "menu://item-click";

  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;
  void on_window_event(App& app, const Window& window, const WindowEvent& event) override;
  void on_page_gone(App& app, const std::string& webview) override;

 private:
  Result<nlohmann::json> run_on_item(App& app, const Invoke& call, const std::shared_ptr<MenuItem>& target);
  // Draws the menu bars again after a change of any page-made menu.
  void refresh(App& app);

  std::map<std::string, std::shared_ptr<Menu>> window_menus_;  // by window label
  std::shared_ptr<Menu> app_menu_;                             // every decorated window's bar otherwise
};

// What a click on a page-made item does: a check item's state follows, the item's page hears it.
void deliver_menu_click(App& app, const std::shared_ptr<MenuItem>& item);

}  // namespace shell
