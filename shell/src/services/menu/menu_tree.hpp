#pragma once
// Reading menus and items from a page's arguments, and describing them back.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace shell::menu_tree {

// "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined".
const char* kind_name(MenuItem::Kind kind);
// {rid, id, kind}.
nlohmann::json describe(const MenuItem& item);

// Makes an item of `kind` from the page's options, with its children (rids or inline option
// objects with their own `kind`), each added to the resource table for `webview`.
Result<std::shared_ptr<MenuItem>> make(App& app, const std::string& webview, const std::string& kind,
                                       const nlohmann::json& options, int depth = 0);
// The items that `value` names: one rid, an inline object with `kind`, or an array of them.
// `command` names the call in argument errors.
Result<std::vector<std::shared_ptr<MenuItem>>> items(App& app, const std::string& webview, const nlohmann::json& value,
                                                     const std::string& command, int depth = 0);
// Whether `container` is `item` or lies inside it (an append that would make a loop).
bool contains(const MenuItem& item, const MenuItem& container);
// The item of id `id` in the tree under `menu`, depth first; null when there is none.
std::shared_ptr<MenuItem> find(const MenuItem& menu, const std::string& id);

// The standard application menu as a tree of predefined items, for `webview`.
std::shared_ptr<MenuItem> standard_menu(App& app, const std::string& webview, const std::string& product_name);

}  // namespace shell::menu_tree
