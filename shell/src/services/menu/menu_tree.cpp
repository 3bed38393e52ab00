/*
 * Builds menu item trees from a page's JSON options and registers each new item in the app's
 * resource table under the given webview. `make` checks one item's fields, resolves an icon to an
 * image resource, and hands any `items` to `items`. `items` either builds inline objects by
 * calling `make` again with the depth raised by one, or looks up existing items by resource id.
 * `contains` and `find` walk `children_now()` recursively. `standard_menu` writes the default
 * application menu as JSON and feeds it through `make`.
 */
#include "services/menu/menu_tree.hpp"

#include <atomic>

#include "services/common/page_args.hpp"
#include "shell/resources.hpp"
#include "shell/services/image.hpp"
#include "shell/services/menu.hpp"

namespace shell::menu_tree {

namespace {

using nlohmann::json;
using Kind = MenuItem::Kind;

// Deeper trees than this are refused: nobody builds them, and drawing them recurses.
constexpr int kMaxDepth = 16;
constexpr size_t kMaxText = 4096;

// Pairs each kind with the name pages use for it. `Normal` is spelled "MenuItem". `make` accepts a
// kind only if its name appears in this table.
struct KindName {
  Kind kind;
  const char* name;
};
constexpr KindName kKinds[] = {{Kind::Menu, "Menu"},   {Kind::Submenu, "Submenu"}, {Kind::Normal, "MenuItem"},
                               {Kind::Check, "Check"}, {Kind::Icon, "Icon"},       {Kind::Predefined, "Predefined"}};

// Process-wide counter shared by all threads. It is pre-incremented, so the first generated id is
// "menu-item-1". Page-given ids are not checked against these.
std::string fresh_id() {
  static std::atomic<uint64_t> last{0};
  return "menu-item-" + std::to_string(++last);
}

Error invalid(const std::string& key, const std::string& cause) {
  return make_error("invalid menu options: `" + key + "` " + cause);
}

// An absent or null key yields an empty optional, not an error. A non-string value, or one longer
// than `kMaxText` bytes (for example 5000 bytes), yields an error that names the key.
Result<std::optional<std::string>> text_of(const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid(key, page_args::wrong_type(*it, "a string"));
  if (it->get_ref<const std::string&>().size() > kMaxText) return invalid(key, "is longer than 4096 bytes");
  return std::optional<std::string>(it->get<std::string>());
}

// Same absent-or-null rule as `text_of`, but for booleans. Numbers and strings are rejected rather
// than converted.
Result<std::optional<bool>> flag_of(const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) return invalid(key, page_args::wrong_type(*it, "a boolean"));
  return std::optional<bool>(it->get<bool>());
}

}  // namespace

// Any kind missing from `kKinds` is reported as "MenuItem".
const char* kind_name(Kind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "MenuItem";
}

// Holds the item's mutex so that rid, id and kind are read together.
json describe(const MenuItem& item) {
  std::lock_guard lock(item.mutex);
  return json{{"rid", item.rid}, {"id", item.id}, {"kind", kind_name(item.kind)}};
}

// `depth` is 0 for a top-level call, and each level of inline children adds one. An item reached
// at depth 17 is refused before anything is built. Null options count as an empty map. Items
// passed by rid do not count toward depth.
Result<std::shared_ptr<MenuItem>> make(App& app, const std::string& webview, const std::string& kind,
                                       const json& options, int depth) {
  if (depth > kMaxDepth) return make_error("menus nest at most " + std::to_string(kMaxDepth) + " levels deep");
  if (!options.is_object() && !options.is_null()) return make_error("invalid menu options: expected a map");
  const json& o = options.is_object() ? options : json::object();
  auto item = std::make_shared<MenuItem>();
  bool known = false;
  for (const KindName& k : kKinds) {
    // The loop does not stop at a match. The names in the table are distinct, so at most one entry
    // sets the kind.
    if (kind == k.name) item->kind = k.kind, known = true;
  }
  if (!known) {
    return make_error("unknown menu item kind \"" + kind +
                      "\": expected Menu, Submenu, MenuItem, Check, Icon or Predefined");
  }
  item->webview = webview;
  auto id = text_of(o, "id");
  if (!id) return std::move(id).take_error();
  // With no `id` given, a generated "menu-item-N" is used.
  item->id = *id ? **id : fresh_id();
  auto text = text_of(o, "text");
  if (!text) return std::move(text).take_error();
  if (*text) item->text = **text;
  auto enabled = flag_of(o, "enabled");
  if (!enabled) return std::move(enabled).take_error();
  if (*enabled) item->enabled = **enabled;
  auto checked = flag_of(o, "checked");
  if (!checked) return std::move(checked).take_error();
  if (*checked) item->checked = **checked;
  auto accelerator = text_of(o, "accelerator");
  if (!accelerator) return std::move(accelerator).take_error();
  if (*accelerator) {
    // The accelerator is parsed only to reject bad text. The text the page gave is stored
    // unchanged.
    if (auto parsed = parse_accelerator(**accelerator); !parsed) return std::move(parsed).take_error();
    item->accelerator = **accelerator;
  }
  // A predefined item must name an entry through `item`. That entry supplies the item's text, and
  // its accelerator when the entry's accelerator is non-empty, but only where the page gave none.
  if (item->kind == Kind::Predefined) {
    auto name = text_of(o, "item");
    if (!name) return std::move(name).take_error();
    if (!*name) return invalid("item", "is required for a predefined item (\"Separator\", \"Copy\", \"Quit\", ...)");
    const PredefinedItem* predefined = predefined_item(**name);
    if (!predefined) return invalid("item", "names no predefined item: \"" + **name + "\"");
    item->predefined = predefined->name;
    if (!*text) item->text = predefined->text;
    if (!*accelerator && *predefined->accelerator) item->accelerator = predefined->accelerator;
  }
  // Only Icon items take `icon`. It is read as a resource id, with "new" as the command name in
  // errors, and must refer to an image resource of the same webview.
  if (auto icon = o.find("icon"); icon != o.end() && !icon->is_null()) {
    if (item->kind != Kind::Icon) return invalid("icon", "is only for icon items");
    auto rid = read_resource_id(o, "new", "icon");
    if (!rid) return std::move(rid).take_error();
    auto image = resources(app).get<Image>(webview, *rid, ImageService::kKind);
    if (!image) return std::move(image).take_error();
    item->icon = **image;
  }
  // Only containers may take `items`. Children are built one level deeper, so a failure anywhere
  // in the subtree fails this item too.
  if (auto children = o.find("items"); children != o.end() && !children->is_null()) {
    if (!item->is_container()) return invalid("items", "is only for menus and submenus");
    auto list = items(app, webview, *children, "new", depth + 1);
    if (!list) return std::move(list).take_error();
    item->children = std::move(*list);
  }
  // The item is registered last, only once every check and every child has succeeded. Inline
  // children built before a later failure are already registered by their own `make` calls.
  item->rid = resources(app).add(webview, item, MenuService::kKind);
  return item;
}

// A non-array `value` is treated as a one-element list. The first failing entry aborts the whole
// call.
Result<std::vector<std::shared_ptr<MenuItem>>> items(App& app, const std::string& webview, const json& value,
                                                     const std::string& command, int depth) {
  std::vector<std::shared_ptr<MenuItem>> out;
  const json list = value.is_array() ? value : json::array({value});
  for (const json& entry : list) {
    if (entry.is_object()) {
      auto kind = entry.find("kind");
      if (kind == entry.end() || !kind->is_string()) return invalid("kind", "is required for an item given inline");
      auto made = make(app, webview, kind->get<std::string>(), entry, depth);
      if (!made) return std::move(made).take_error();
      out.push_back(std::move(*made));
      continue;
    }
    // A non-object entry is read as a resource id under the key "items", so that errors name
    // `items` and `command`.
    auto rid = read_resource_id(json{{"items", entry}}, command, "items");
    if (!rid) return std::move(rid).take_error();
    auto item = resources(app).get<MenuItem>(webview, *rid, MenuService::kKind);
    if (!item) return std::move(item).take_error();
    // Existing items of kind Menu are refused as children. Submenus, plain items and the rest are
    // accepted.
    if ((*item)->kind == Kind::Menu) return make_error("a menu cannot be an item of another menu: use a submenu");
    out.push_back(std::move(*item));
  }
  return out;
}

// Returns true when `container` is `item` itself or any descendant of it, comparing by address.
// Used before an append, so that an item is never placed inside itself.
bool contains(const MenuItem& item, const MenuItem& container) {
  if (&item == &container) return true;
  for (const auto& child : item.children_now()) {
    if (contains(*child, container)) return true;
  }
  return false;
}

// Depth first, parent before its children. The root `menu` is never compared with `id`. Each
// child's lock is held only while its id is compared, and is released before recursing.
std::shared_ptr<MenuItem> find(const MenuItem& menu, const std::string& id) {
  for (const auto& child : menu.children_now()) {
    {
      std::lock_guard lock(child->mutex);
      if (child->id == id) return child;
    }
    if (auto found = find(*child, id)) return found;
  }
  return nullptr;
}

// Builds six submenus. The first one's title is `product_name`, and its "About" entry gets the
// text "About <product_name>". Returns null when `make` fails.
std::shared_ptr<MenuItem> standard_menu(App& app, const std::string& webview, const std::string& product_name) {
  struct Sub {
    const char* text;
    std::vector<const char*> items;
  };
  const std::vector<Sub> subs = {
      {product_name.c_str(),
       {"About", "Separator", "Services", "Separator", "Hide", "HideOthers", "ShowAll", "Separator", "Quit"}},
      {"File", {"CloseWindow"}},
      {"Edit", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"}},
      {"View", {"Fullscreen"}},
      {"Window", {"Minimize", "Maximize", "Separator", "CloseWindow"}},
      {"Help", {}},
  };
  json menu_items = json::array();
  for (const Sub& sub : subs) {
    json children = json::array();
    for (const char* name : sub.items) {
      json child{{"kind", "Predefined"}, {"item", name}};
      if (std::string_view(name) == "About") child["text"] = "About " + product_name;
      children.push_back(std::move(child));
    }
    menu_items.push_back(json{{"kind", "Submenu"}, {"text", sub.text}, {"items", std::move(children)}});
  }
  // Starts at depth 0. Each submenu is at depth 1 and its predefined items at depth 2.
  auto made = make(app, webview, "Menu", json{{"items", std::move(menu_items)}});
  return made ? *made : nullptr;
}

}  // namespace shell::menu_tree
