/*
 * Serves the page commands of the tray. `new` places an icon through the app core and records it
 * as a "tray" resource of the calling page, `get_by_id` and `remove_by_id` find the page's icon by
 * its id, and the setters change a found icon's stored state and, for several of them, the native
 * icon. Each icon is a PageTray held by the resource table, while the by_id map and the event
 * callback hold it only weakly. Closing the resource therefore drops the icon, and its destructor
 * queues removal from the tray on the main thread. Commands run does not know give nullopt, and
 * handle then answers false.
 */
#include "shell/services/tray.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

#include "core/app_core.hpp"
#include "services/common/page_args.hpp"
#include "services/tray/icon_arg.hpp"
#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/resources.hpp"

namespace shell {

namespace {

using nlohmann::json;

// A page's icon as the resource table holds it (kind "tray"). Its fields are the main thread's;
// it may be released on any thread, and its icon then leaves the tray on the main thread.
struct PageTray {
  // Weak, so that an icon outliving the core or the service keeps neither alive; the destructor
  // then skips the removal or the map cleanup.
  std::weak_ptr<detail::AppCore> core;
  std::weak_ptr<TrayService::Shared> service;
  std::string id;
  std::string webview;
  ResourceId rid = 0;
  // Set only after add_tray_on_main succeeds, so a PageTray dropped when create fails queues no
  // removal.
  bool placed = false;  // the icon is in the tray under `id`
  Image icon;
  bool as_template = false;
  // Shown at the pointer on a button release, as on_tray_event decides; null means no menu.
  std::shared_ptr<const Menu> menu;
  bool menu_on_left_click = true;
  std::optional<std::string> temp_dir;

  ~PageTray();
};

}  // namespace

struct TrayService::Shared {
  // The pages' icons by id, for `get_by_id` and `remove_by_id`. Main thread only.
  std::map<std::string, std::weak_ptr<PageTray>, std::less<>> by_id;
};

namespace {

// The removal is queued as an action because the last reference may drop on any thread. The lambda
// copies the id and the weak service, since this object is gone when the action runs. The map
// entry is erased only while it is still expired, because another icon may have taken that id in
// the meantime.
PageTray::~PageTray() {
  if (!placed) return;
  auto owner = core.lock();
  if (!owner) return;
  (void)owner->queue().action([owner, service = service, id = id] {
    owner->remove_tray_on_main(id);
    if (auto shared = service.lock()) {
      auto it = shared->by_id.find(id);
      if (it != shared->by_id.end() && it->second.expired()) shared->by_id.erase(it);
    }
  });
}

// Treats a non-object body, a missing key and a JSON null alike, returning nullptr for all three.
const json* member(const Invoke& call, std::string_view key) {
  const auto* body = std::get_if<json>(&call.body);
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(key);
  return it == body->end() || it->is_null() ? nullptr : &*it;
}

// Absent or null gives an empty optional, while a present non-boolean is an error naming the key.
Result<std::optional<bool>> optional_boolean(const Invoke& call, std::string_view key) {
  const json* value = member(call, key);
  if (!value) return std::optional<bool>();
  if (!value->is_boolean()) return page_args::Args(call).invalid(key, page_args::wrong_type(*value, "a boolean"));
  return std::optional<bool>(value->get<bool>());
}

// The same as optional_boolean, except that absence is also an error.
Result<bool> boolean(const Invoke& call, std::string_view key) {
  auto value = optional_boolean(call, key);
  if (!value.ok()) return std::move(value).take_error();
  if (!*value) {
    return page_args::Args(call).invalid(key, "command " + call.command + " missing required key " + std::string(key));
  }
  return **value;
}

// The icon reader's message is passed through Args::invalid, so the error names the argument key.
Result<Image> icon_arg(const App& app, const Invoke& call, std::string_view key = "icon") {
  auto icon = tray::read_icon(app, call.webview_label, member(call, key));
  if (!icon.ok()) return page_args::Args(call).invalid(key, icon.error());
  return icon;
}

// The `menu` argument: a menu's resource id (a menu or a submenu), or null for none.
Result<std::shared_ptr<const Menu>> menu_arg(const App& app, const Invoke& call) {
  const json* value = member(call, "menu");
  // Absent or null gives a null menu pointer, which means no menu.
  if (!value) return std::shared_ptr<const Menu>();
  json wrapped = {{"menu", *value}};
  auto rid = read_resource_id(wrapped, call.command, "menu");
  if (!rid.ok()) return std::move(rid).take_error();
  auto menu = resources(app).get<Menu>(call.webview_label, *rid, "menu");
  if (!menu.ok()) return std::move(menu).take_error();
  {
    // The kind is read under the menu's own mutex. A "menu" resource may be a plain menu item,
    // which is rejected here.
    std::lock_guard lock((*menu)->mutex);
    if ((*menu)->kind != MenuItem::Kind::Menu && (*menu)->kind != MenuItem::Kind::Submenu) {
      return page_args::Args(call).invalid("menu", "resource id " + std::to_string(*rid) + " is a menu item, not a menu");
    }
  }
  return std::shared_ptr<const Menu>(std::move(menu).value());
}

Result<std::shared_ptr<PageTray>> tray_arg(const App& app, const Invoke& call) {
  const auto* body = std::get_if<json>(&call.body);
  // A body that is not JSON is replaced by an empty object, so read_resource_id always has an
  // object to look in.
  static const json none = json::object();
  auto rid = read_resource_id(body ? *body : none, call.command);
  if (!rid.ok()) return std::move(rid).take_error();
  return resources(app).get<PageTray>(call.webview_label, *rid, "tray");
}

// What the icon does with one of its events, on the main thread: the page hears it, and a
// button's release may show the icon's menu at the pointer.
void on_tray_event(App& app, const std::weak_ptr<PageTray>& weak, const TrayIconEvent& event) {
  auto tray = weak.lock();
  // The callback holds the icon weakly, so an event arriving after the icon's resource is closed
  // is dropped.
  if (!tray) return;
  (void)app.emit_to(EventTarget::webview(tray->webview), TrayService::kEvent,
                    tray_event_payload(event, tray->id, tray->rid).dump());
  // A right-button release always opens the menu, and a left release opens it only when
  // menu_on_left_click is true. A middle release, a press, or any other event kind never opens it.
  const bool release = event.kind == TrayEventKind::Click && event.button_state == MouseButtonState::Up;
  const bool opens_menu =
      event.button == MouseButton::Right || (event.button == MouseButton::Left && tray->menu_on_left_click);
  if (release && opens_menu && tray->menu) {
    // A backend that shows no menus answers so; the click itself has reached the page.
    (void)app.core()->backend().popup_menu(tray->menu, "", event.pointer);
  }
}

Result<json> create(App& app, Invoke& call, const std::shared_ptr<TrayService::Shared>& shared) {
  // The options may come as they are or inside `options`.
  if (const json* options = member(call, "options"); options && options->is_object()) {
    // Replacing the body lets every reader below look only at top-level keys; an `options` value
    // that is not an object is ignored.
    call.body = json(*options);
  }
  page_args::Args args(call);
  auto id = args.optional_string("id");
  if (!id.ok()) return std::move(id).take_error();
  auto icon = icon_arg(app, call);
  if (!icon.ok()) return std::move(icon).take_error();
  auto tooltip = args.optional_string("tooltip");
  if (!tooltip.ok()) return std::move(tooltip).take_error();
  auto title = args.optional_string("title");
  if (!title.ok()) return std::move(title).take_error();
  auto menu = menu_arg(app, call);
  if (!menu.ok()) return std::move(menu).take_error();
  auto as_template = optional_boolean(call, "iconAsTemplate");
  if (!as_template.ok()) return std::move(as_template).take_error();
  auto on_left = optional_boolean(call, "menuOnLeftClick");
  if (!on_left.ok()) return std::move(on_left).take_error();
  auto show_on_left = optional_boolean(call, "showMenuOnLeftClick");
  if (!show_on_left.ok()) return std::move(show_on_left).take_error();

  auto tray = std::make_shared<PageTray>();
  tray->core = app.core();
  tray->service = shared;
  tray->webview = call.webview_label;
  // The icon is copied here because options takes it by move below; the copy kept in PageTray is
  // what set_icon_as_template redraws with.
  tray->icon = *icon;
  tray->as_template = as_template->value_or(false);
  tray->menu = *menu;
  // `showMenuOnLeftClick` wins over `menuOnLeftClick`, so false with true gives false, and the
  // default is true when neither is given.
  tray->menu_on_left_click = show_on_left->value_or(on_left->value_or(true));

  TrayIconOptions options;
  // An absent id is passed as empty; the id actually used is the one add_tray_on_main returns.
  options.id = id->value_or("");
  options.icon = std::move(icon).value();
  options.icon_as_template = tray->as_template;
  options.menu_on_left_click = tray->menu_on_left_click;
  options.tooltip = *tooltip;
  options.title = *title;
  // Captured weakly so that the native icon's callback does not keep its own PageTray alive.
  options.on_event = [weak = std::weak_ptr<PageTray>(tray)](App& owner, const TrayIconEvent& event) {
    on_tray_event(owner, weak, event);
  };
  auto added = app.core()->add_tray_on_main(std::move(options));
  if (!added.ok()) return std::move(added).take_error();
  tray->id = std::move(added).value();
  tray->placed = true;
  // After this line the resource table holds the only strong reference, since the map and the
  // callback are weak.
  tray->rid = resources(app).add(call.webview_label, tray, "tray");
  shared->by_id[tray->id] = tray;
  return json{{"rid", tray->rid}, {"id", tray->id}};
}

// The page's own icon of that id, or none (unknown, gone, the program's or another page's).
std::shared_ptr<PageTray> find_by_id(const TrayService::Shared& shared, const Invoke& call, std::string_view id) {
  auto it = shared.by_id.find(id);
  if (it == shared.by_id.end()) return nullptr;
  auto tray = it->second.lock();
  // An icon belonging to another page is answered as not found, exactly as an unknown id would be.
  return tray && tray->webview == call.webview_label ? tray : nullptr;
}

std::optional<Result<json>> run(App& app, Invoke& call, const std::shared_ptr<TrayService::Shared>& shared) {
  const std::string& command = call.command;
  if (command == "new") return create(app, call, shared);
  page_args::Args args(call);
  if (command == "get_by_id" || command == "remove_by_id") {
    auto id = args.string("id");
    if (!id.ok()) return Result<json>(std::move(id).take_error());
    auto tray = find_by_id(*shared, call, *id);
    // get_by_id answers null rather than an error when the page has no such icon.
    if (command == "get_by_id") return tray ? json(tray->rid) : json(nullptr);
    if (!tray) return Result<json>(make_error("no tray icon with id `" + *id + "` belongs to this page"));
    // Closing drops the table's reference; the PageTray's destructor then queues the tray removal
    // and the map cleanup.
    auto closed = resources(app).close(call.webview_label, tray->rid);
    if (!closed.ok()) return Result<json>(std::move(closed).take_error());
    return json(nullptr);
  }

  static const std::vector<std::string_view> kSetters = {
      "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
  if (std::find(kSetters.begin(), kSetters.end(), command) == kSetters.end()) return std::nullopt;
  auto found = tray_arg(app, call);
  if (!found.ok()) return Result<json>(std::move(found).take_error());
  PageTray& tray = **found;
  // The native icon is looked up by id on each call, and a null result means it has left the tray.
  NativeTrayIcon* native = app.core()->tray_on_main(tray.id);
  if (!native) return Result<json>(make_error("the tray icon `" + tray.id + "` is gone"));

  if (command == "set_icon" || command == "set_icon_with_as_template") {
    auto icon = icon_arg(app, call);
    if (!icon.ok()) return Result<json>(std::move(icon).take_error());
    if (command == "set_icon_with_as_template") {
      // Both arguments are read before any state changes, so a bad argument leaves the icon as it
      // was.
      auto as_template = boolean(call, "asTemplate");
      if (!as_template.ok()) return Result<json>(std::move(as_template).take_error());
      tray.as_template = *as_template;
    }
    tray.icon = std::move(icon).value();
    native->set_icon(tray.icon, tray.as_template);
  } else if (command == "set_icon_as_template") {
    auto as_template = boolean(call, "asTemplate");
    if (!as_template.ok()) return Result<json>(std::move(as_template).take_error());
    tray.as_template = *as_template;
    // Redraws with the stored icon, which is why PageTray keeps its own copy.
    native->set_icon(tray.icon, tray.as_template);
  } else if (command == "set_menu") {
    auto menu = menu_arg(app, call);
    if (!menu.ok()) return Result<json>(std::move(menu).take_error());
    // Only the stored menu changes; on_tray_event reads it at the next click.
    tray.menu = std::move(menu).value();
  } else if (command == "set_show_menu_on_left_click") {
    auto on_left = boolean(call, "onLeft");
    if (!on_left.ok()) return Result<json>(std::move(on_left).take_error());
    tray.menu_on_left_click = *on_left;
  } else if (command == "set_temp_dir_path") {
    auto path = args.optional_string("path");
    if (!path.ok()) return Result<json>(std::move(path).take_error());
    tray.temp_dir = std::move(path).value();
  } else if (command == "set_title" || command == "set_tooltip") {
    const char* key = command == "set_title" ? "title" : "tooltip";
    auto text = args.optional_string(key);
    if (!text.ok()) return Result<json>(std::move(text).take_error());
    if (command == "set_title") {
      native->set_title(*text);
    } else {
      native->set_tooltip(*text);
    }
  } else if (command == "set_visible") {
    auto visible = boolean(call, "visible");
    if (!visible.ok()) return Result<json>(std::move(visible).take_error());
    native->set_visible(*visible);
  }
  return json(nullptr);
}

}  // namespace

TrayService::TrayService() : shared_(std::make_shared<Shared>()) {}
TrayService::~TrayService() = default;

// Resolves or rejects the call with run's answer and returns true, and returns false only for
// commands that run does not know.
bool TrayService::handle(App& app, Invoke& call) {
  // Tray icons are the main thread's; the bridge calls services there.
  auto answer = run(app, call, shared_);
  if (!answer) return false;
  if (answer->ok()) {
    call.resolver.resolve(answer->value());
  } else {
    call.resolver.reject(answer->error());
  }
  return true;
}

}  // namespace shell
