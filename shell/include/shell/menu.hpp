#pragma once
// Native menus that pages build: a tree of items, each a resource of the web view that made it.
//
// The tree lives in the shell core; backends draw it when it is shown (a popup, a window's menu
// bar, a menu-bar icon's menu) and report a click with the clicked item's id. The menu service
// owns the tree's commands; the tray service only hands a menu to the backend.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/image.hpp"

namespace shell {

class MenuItem {
 public:
  enum class Kind { Menu, Submenu, Normal, Check, Icon, Predefined };

  Kind kind = Kind::Normal;
  std::string id;             // the page's id for the item; click events carry it
  std::string webview;        // the web view whose page made it; its clicks go there
  std::string text;
  bool enabled = true;
  bool checked = false;       // Check items
  std::optional<std::string> accelerator;
  std::optional<Image> icon;  // Icon items
  std::string predefined;     // Predefined items: "Separator", "Copy", "Paste", "Quit", ...
  std::vector<std::shared_ptr<MenuItem>> children;  // Menu and Submenu

  // Guards every member above: pages change items from commands while a backend draws them.
  mutable std::mutex mutex;
};

using Menu = MenuItem;  // a menu is the root item of its tree (kind Menu)

}  // namespace shell
