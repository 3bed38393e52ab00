#include "shell/services/menu.hpp"

#include <algorithm>
#include <cmath>

#include "core/app_core.hpp"
#include "services/common/page_args.hpp"
#include "services/menu/menu_tree.hpp"
#include "shell/app.hpp"
#include "shell/resources.hpp"
#include "shell/services/image.hpp"

namespace shell {

namespace {

using nlohmann::json;
using page_args::Args;
using Kind = MenuItem::Kind;

const json& body_of(const Invoke& call) {
  static const json none = json::object();
  const auto* body = std::get_if<json>(&call.body);
  return body && body->is_object() ? *body : none;
}

Result<std::shared_ptr<MenuItem>> item_arg(App& app, const Invoke& call, const char* key = "rid") {
  auto rid = read_resource_id(body_of(call), call.command, key);
  if (!rid) return std::move(rid).take_error();
  return resources(app).get<MenuItem>(call.webview_label, *rid, MenuService::kKind);
}

Error not_a(const MenuItem& item, const char* what) {
  return make_error("menu item " + std::to_string(item.rid) + " (" + menu_tree::kind_name(item.kind) + ") is not " + what);
}

Result<json> add_items(App& app, const Invoke& call, const std::shared_ptr<MenuItem>& menu) {
  if (!menu->is_container()) return not_a(*menu, "a menu or submenu");
  const json& body = body_of(call);
  auto value = body.find("items");
  if (value == body.end() || value->is_null()) {
    return Args(call).invalid("items", "command " + call.command + " missing required key items");
  }
  std::optional<size_t> position;
  if (call.command == "insert") {
    auto at = Args(call).number("position");
    if (!at) return std::move(at).take_error();
    if (!(*at >= 0) || *at != std::floor(*at)) return Args(call).invalid("position", "expected a whole number, at least 0");
    position = size_t(*at);
  }
  auto list = menu_tree::items(app, call.webview_label, *value, call.command);
  if (!list) return std::move(list).take_error();
  for (const auto& item : *list) {
    if (menu_tree::contains(*item, *menu)) {
      return make_error("menu item " + std::to_string(item->rid) + " holds menu " + std::to_string(menu->rid) +
                        ": it cannot go inside it");
    }
  }
  std::lock_guard lock(menu->mutex);
  auto& children = menu->children;
  if (position && *position > children.size()) {
    return make_error("position " + std::to_string(*position) + " is out of range: the menu has " +
                      std::to_string(children.size()) + " items");
  }
  const size_t at = call.command == "append" ? children.size() : call.command == "prepend" ? 0 : *position;
  children.insert(children.begin() + std::ptrdiff_t(at), list->begin(), list->end());
  return json(nullptr);
}

Result<json> remove_item(App& app, const Invoke& call, const std::shared_ptr<MenuItem>& menu) {
  if (!menu->is_container()) return not_a(*menu, "a menu or submenu");
  if (call.command == "remove") {
    auto item = item_arg(app, call, "item");
    if (!item) return std::move(item).take_error();
    std::lock_guard lock(menu->mutex);
    auto& children = menu->children;
    for (auto it = children.begin(); it != children.end(); ++it) {
      if (*it == *item) {
        children.erase(it);
        return json(nullptr);
      }
    }
    return make_error("menu item " + std::to_string((*item)->rid) + " is not in menu " + std::to_string(menu->rid));
  }
  auto at = Args(call).number("position");
  if (!at) return std::move(at).take_error();
  if (!(*at >= 0) || *at != std::floor(*at)) return Args(call).invalid("position", "expected a whole number, at least 0");
  std::shared_ptr<MenuItem> removed;
  {
    std::lock_guard lock(menu->mutex);
    auto& children = menu->children;
    if (size_t(*at) >= children.size()) return json(nullptr);
    removed = children[size_t(*at)];
    children.erase(children.begin() + std::ptrdiff_t(*at));
  }
  return menu_tree::describe(*removed);
}

// The commands on one item's own state.
Result<json> item_state(App& app, const Invoke& call, const std::shared_ptr<MenuItem>& item) {
  const std::string& command = call.command;
  Args args(call);
  std::lock_guard lock(item->mutex);
  const Kind kind = item->kind;
  if (command == "text" || command == "set_text") {
    if (kind == Kind::Menu) return not_a(*item, "an item with a text");
    if (command == "text") return json(item->text);
    auto text = args.string("text");
    if (!text) return std::move(text).take_error();
    item->text = std::move(*text);
  } else if (command == "is_enabled" || command == "set_enabled") {
    if (kind == Kind::Menu) return not_a(*item, "an item that can be enabled");
    if (command == "is_enabled") return json(item->enabled);
    auto enabled = args.boolean("enabled");
    if (!enabled) return std::move(enabled).take_error();
    item->enabled = *enabled;
  } else if (command == "is_checked" || command == "set_checked") {
    if (kind != Kind::Check) return not_a(*item, "a check item");
    if (command == "is_checked") return json(item->checked);
    auto checked = args.boolean("checked");
    if (!checked) return std::move(checked).take_error();
    item->checked = *checked;
  } else if (command == "set_accelerator") {
    if (kind == Kind::Menu || kind == Kind::Submenu) return not_a(*item, "an item with an accelerator");
    auto accelerator = args.optional_string("accelerator");
    if (!accelerator) return std::move(accelerator).take_error();
    if (*accelerator) {
      if (auto parsed = parse_accelerator(**accelerator); !parsed) return std::move(parsed).take_error();
    }
    item->accelerator = *accelerator;
  } else {  // set_icon
    if (kind != Kind::Icon) return not_a(*item, "an icon item");
    const json& body = body_of(call);
    if (auto icon = body.find("icon"); icon == body.end() || icon->is_null()) {
      item->icon.reset();
    } else {
      auto rid = read_resource_id(body, command, "icon");
      if (!rid) return std::move(rid).take_error();
      auto image = resources(app).get<Image>(call.webview_label, *rid, ImageService::kKind);
      if (!image) return std::move(image).take_error();
      item->icon = **image;
    }
  }
  return json(nullptr);
}

// The window a call names with `window`, else the calling window.
Result<std::shared_ptr<detail::WindowCore>> window_arg(App& app, const Invoke& call) {
  auto label = Args(call).optional_string("window");
  if (!label) return std::move(label).take_error();
  auto window = *label ? app.core()->find_window(**label) : call.window.core();
  if (!window || !window->native()) return make_error("window not found: " + (*label ? **label : call.window.label()));
  return window;
}

Result<json> popup(App& app, const Invoke& call, const std::shared_ptr<MenuItem>& menu) {
  if (!menu->is_container()) return not_a(*menu, "a menu or submenu");
  auto window = window_arg(app, call);
  if (!window) return std::move(window).take_error();
  std::optional<PhysicalPosition> at;
  const json& body = body_of(call);
  if (auto position = body.find("at"); position != body.end() && !position->is_null()) {
    const auto bad = [&] { return Args(call).invalid("at", "expected {x, y}: logical pixels in the window's content"); };
    if (!position->is_object()) return bad();
    auto x = position->find("x"), y = position->find("y");
    if (x == position->end() || y == position->end() || !x->is_number() || !y->is_number()) return bad();
    const double lx = x->get<double>(), ly = y->get<double>();
    if (!(std::fabs(lx) <= 65535 && std::fabs(ly) <= 65535)) return bad();
    NativeWindow* native = (*window)->native();
    const double scale = native->scale_factor();
    const PhysicalPosition origin = native->inner_position();
    at = PhysicalPosition{origin.x + int32_t(std::lround(lx * scale)), origin.y + int32_t(std::lround(ly * scale))};
  }
  auto shown = app.core()->backend().popup_menu(menu, (*window)->label(), at);
  if (!shown) return std::move(shown).take_error();
  return json(nullptr);
}

}  // namespace

bool MenuService::handle(App& app, Invoke& call) {
  const std::string& command = call.command;
  auto answer = [&](Result<json> value) {
    if (value) {
      call.resolver.resolve(*value);
    } else {
      call.resolver.reject(value.error());
    }
  };
  if (command == "set_as_help_menu_for_nsapp" || command == "set_as_windows_menu_for_nsapp") {
    // The application's Help and Window menus of another desktop: nothing to do here.
    call.resolver.resolve(nullptr);
    return true;
  }
  if (command == "new") {
    auto kind = Args(call).string("kind");
    if (!kind) return answer(std::move(kind).take_error()), true;
    const json& body = body_of(call);
    auto options = body.find("options");
    auto made = menu_tree::make(app, call.webview_label, *kind, options == body.end() ? json() : *options);
    if (!made) return answer(std::move(made).take_error()), true;
    answer(json{{"rid", (*made)->rid}, {"id", (*made)->id}});
    return true;
  }
  if (command == "create_default") {
    auto menu = menu_tree::standard_menu(app, call.webview_label, app.core()->context().config.product_name);
    if (!menu) return answer(make_error("the standard menu could not be made")), true;
    answer(json{{"rid", menu->rid}, {"id", menu->id}});
    return true;
  }
  static const char* const kKnown[] = {"append",     "prepend",   "insert",          "remove",        "remove_at",
                                       "items",      "get",       "text",            "set_text",      "is_enabled",
                                       "set_enabled", "is_checked", "set_checked",   "set_accelerator", "set_icon",
                                       "popup",      "set_as_app_menu", "set_as_window_menu"};
  if (std::find(std::begin(kKnown), std::end(kKnown), command) == std::end(kKnown)) return false;
  auto item = item_arg(app, call);
  if (!item) return answer(std::move(item).take_error()), true;
  auto result = run_on_item(app, call, *item);
  // Menu bars show the change before the page hears that it is done.
  if (result.ok() && (command.rfind("set_", 0) == 0 || command == "append" || command == "prepend" ||
                      command == "insert" || command == "remove" || command == "remove_at")) {
    refresh(app);
  }
  answer(std::move(result));
  return true;
}

Result<json> MenuService::run_on_item(App& app, const Invoke& call, const std::shared_ptr<MenuItem>& target) {
  const std::string& command = call.command;
  if (command == "append" || command == "prepend" || command == "insert") return add_items(app, call, target);
  if (command == "remove" || command == "remove_at") return remove_item(app, call, target);
  if (command == "items") {
    if (!target->is_container()) return not_a(*target, "a menu or submenu");
    json list = json::array();
    for (const auto& child : target->children_now()) list.push_back(menu_tree::describe(*child));
    return list;
  }
  if (command == "get") {
    if (!target->is_container()) return not_a(*target, "a menu or submenu");
    auto id = Args(call).string("id");
    if (!id) return std::move(id).take_error();
    auto found = menu_tree::find(*target, *id);
    return found ? menu_tree::describe(*found) : json(nullptr);
  }
  if (command == "popup") return popup(app, call, target);
  if (command == "set_as_app_menu" || command == "set_as_window_menu") {
    if (target->kind != Kind::Menu) return not_a(*target, "a menu");
    if (command == "set_as_app_menu") {
      app_menu_ = target;
    } else {
      auto window = window_arg(app, call);
      if (!window) return std::move(window).take_error();
      window_menus_[(*window)->label()] = target;
    }
    return json(nullptr);
  }
  return item_state(app, call, target);
}

void MenuService::refresh(App& app) {
  for (const auto& window : app.core()->all_windows()) {
    NativeWindow* native = window->native();
    if (!native) continue;
    auto own = window_menus_.find(window->label());
    if (own != window_menus_.end()) {
      native->set_menu(own->second);
    } else if (app_menu_ && native->flags().decorated) {
      native->set_menu(app_menu_);
    } else {
      native->set_menu(nullptr);
    }
  }
}

void MenuService::on_window_event(App& app, const Window& window, const WindowEvent& event) {
  if (event.kind == WindowEventKind::Destroyed) {
    window_menus_.erase(window.label());
    return;
  }
  // A window opened after the application menu was set gets it when it first takes the focus.
  if (event.kind == WindowEventKind::Focused && event.focused && app_menu_ && !window_menus_.count(window.label())) {
    refresh(app);
  }
}

void MenuService::on_page_gone(App& app, const std::string& webview) {
  bool changed = false;
  for (auto it = window_menus_.begin(); it != window_menus_.end();) {
    if (it->second->webview == webview) {
      it = window_menus_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (app_menu_ && app_menu_->webview == webview) {
    app_menu_.reset();
    changed = true;
  }
  if (changed) refresh(app);
}

void deliver_menu_click(App& app, const std::shared_ptr<MenuItem>& item) {
  json payload;
  std::string webview;
  {
    std::lock_guard lock(item->mutex);
    if (item->kind == Kind::Check) item->checked = !item->checked;
    payload = json{{"id", item->id}, {"rid", item->rid}};
    if (item->kind == Kind::Check) payload["checked"] = item->checked;
    webview = item->webview;
  }
  if (webview.empty()) return;
  (void)app.emit_to(EventTarget::webview(webview), MenuService::kClickEvent, payload.dump());
}

}  // namespace shell

namespace shell::detail {

void AppCore::menu_item_chosen(const std::shared_ptr<MenuItem>& item, const std::string& window_label) {
  (void)window_label;
  if (!item) return;
  App app = handle();
  deliver_menu_click(app, item);
}

}  // namespace shell::detail
