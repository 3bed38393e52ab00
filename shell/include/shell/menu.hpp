#pragma once
// Native menus that pages build: a tree of items, each a resource of the web view that made it.
//
// The tree lives in the shell core; backends draw it when it is shown (a popup, a window's menu
// bar, a menu-bar icon's menu) and report a click with the clicked item's id. The menu service
// owns the tree's commands; the tray service only hands a menu to the backend.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/image.hpp"
#include "shell/result.hpp"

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
  uint32_t rid = 0;           // its resource id (0: made by the shell, not by a page)

  // Guards every member above: pages change items from commands while a backend draws them.
  mutable std::mutex mutex;

  bool is_container() const { return kind == Kind::Menu || kind == Kind::Submenu; }
  // A copy of the children, taken under the lock.
  std::vector<std::shared_ptr<MenuItem>> children_now() const {
    std::lock_guard lock(mutex);
    return children;
  }
};

using Menu = MenuItem;  // a menu is the root item of its tree (kind Menu)

// A key combination of a menu item, read from the page's text ("CmdOrCtrl+Shift+N", "F5").
struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // the key's X keysym name: "n", "F5", "Return", "plus", ...
};
// Reads an accelerator text; an error names what is wrong with it.
Result<Accelerator> parse_accelerator(std::string_view text);

// Predefined items and what they do on this desktop.
enum class PredefinedAction {
  None,  // shown, does nothing here (Services, Hide Others, Show All, Bring All to Front)
  Separator, Copy, Cut, Paste, SelectAll, Undo, Redo,
  Minimize, Maximize, Fullscreen, Hide, CloseWindow, Quit, About,
};
struct PredefinedItem {
  const char* name;  // as pages name it: "Separator", "Copy", "SelectAll", "CloseWindow", ...
  PredefinedAction action;
  const char* text;         // the item's text unless the page gives one
  const char* accelerator;  // shown beside it; empty: none
};
// The predefined item `name`; null when there is none of that name.
const PredefinedItem* predefined_item(std::string_view name);

// Where a backend reports that the user chose an item of a page-made menu shown in the window
// `window_label` (empty: no window). Called on the main thread.
using MenuClickHandler = std::function<void(const std::shared_ptr<MenuItem>& item, const std::string& window_label)>;

}  // namespace shell
