/*
 * Answers page commands about web views: creating a child web view in a window, listing every web
 * view, reporting one web view's position or size, and toggling its developer tools. A web view is
 * looked up by label among all windows. A window's own web view has the same label as the window;
 * child web views are searched in each window's native list. Each handled command settles the
 * call's resolver, and `handle` returns false for any command it does not know.
 */
#include "shell/services/webview.hpp"

#include "core/app_core.hpp"
#include "services/common/page_args.hpp"
#include "services/window/window_create.hpp"
#include "services/window/window_json.hpp"
#include "shell/app.hpp"
#include "shell/services/window.hpp"

namespace shell {

namespace {

using page_args::Args;

// Pairs the matched web view with the window that holds it, so that later calls such as toggling
// devtools can reach the window's native side.
struct FoundWebview {
  std::shared_ptr<detail::WindowCore> window;
  WebviewInfo info;
};

// The web view `label`: a window's own (same label as its window) or a child one.
std::optional<FoundWebview> find_webview(App& app, std::string_view label) {
  // Windows without a native side are skipped. The window's own label is tested before its
  // children, so a window label takes precedence over a child web view with the same label.
  for (const auto& w : app.core()->all_windows()) {
    NativeWindow* n = w->native();
    if (!n) continue;
    if (w->label() == label) {
      // The window's own web view fills the window: it sits at 0,0 and has the window's inner
      // size.
      return FoundWebview{w, WebviewInfo{w->label(), PhysicalPosition{0, 0}, n->inner_size()}};
    }
    for (auto& view : n->webviews()) {
      if (view.label == label) return FoundWebview{w, std::move(view)};
    }
  }
  return std::nullopt;
}

Result<FoundWebview> target_webview(App& app, const Invoke& call) {
  // An absent `label` argument means the calling page's own web view. A `label` of the wrong type
  // is rejected before any lookup.
  auto label = Args(call).optional_string("label");
  if (!label) return std::move(label).take_error();
  const std::string name = *label ? **label : call.webview_label;
  auto found = find_webview(app, name);
  if (!found) return make_error("webview not found: " + name);
  return std::move(*found);
}

Status create_webview(App& app, const Invoke& call) {
  Args args(call);
  auto label = args.string("label");
  if (!label) return std::move(label).take_error();
  auto window_label = args.optional_string("windowLabel");
  if (!window_label) return std::move(window_label).take_error();
  auto url = args.optional_string("url");
  if (!url) return std::move(url).take_error();
  WebviewOptions options;
  options.label = *label;
  if (*url) options.url = **url;
  // Each listed key is optional. A given value must lie within [low, high]; for example, `width` 0
  // fails and `x` 0 passes.
  struct Number {
    const char* key;
    double* out;
    double low, high;
  };
  for (const Number& n : {Number{"x", &options.x, 0, 65535}, Number{"y", &options.y, 0, 65535},
                          Number{"width", &options.width, 1, 65535}, Number{"height", &options.height, 1, 65535}}) {
    auto value = args.optional_number(n.key);
    if (!value) return std::move(value).take_error();
    if (!*value) continue;
    // The comparison is negated so that NaN also fails, because every comparison with NaN is
    // false.
    if (!(**value >= n.low && **value <= n.high)) return args.invalid(n.key, "out of range (logical pixels)");
    *n.out = **value;
  }
  if (!is_valid_label(options.label)) {
    return make_error("invalid webview label `" + options.label +
                      "`: a label holds only letters, digits, \"-\", \"/\", \":\" and \"_\"");
  }
  // Without `windowLabel`, the web view goes into the calling page's window.
  auto window = *window_label ? app.core()->find_window(**window_label) : call.window.core();
  if (!window || !window->native()) {
    return make_error("window not found: " + (*window_label ? **window_label : call.window.label()));
  }
  // Labels must be unique across both windows and web views, because lookups by label search both.
  if (window_service::label_in_use(app, options.label)) {
    return make_error("a window or web view with label `" + options.label + "` already exists");
  }
  // The page URL is resolved by the core before the native window creates the view, so a relative
  // or app-local URL is handled there.
  return window->native()->create_webview(options, app.core()->resolve_page_url(options.url));
}

void answer(const Invoke& call, const Result<nlohmann::json>& value) {
  if (value) {
    call.resolver.resolve(*value);
  } else {
    call.resolver.reject(value.error());
  }
}

}  // namespace

bool WebviewService::handle(App& app, Invoke& call) {
  const std::string& command = call.command;
  if (command == "create_webview") {
    auto status = create_webview(app, call);
    // Creation reports success with a null result; a failure rejects with the error.
    answer(call, status ? Result<nlohmann::json>(nullptr) : Result<nlohmann::json>(std::move(status).take_error()));
  } else if (command == "get_all_webviews") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : app.core()->all_windows()) {
      // Each window contributes its own web view first, listed under its own label, and then its
      // children, each listed with the label of the window that holds it.
      list.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
      if (const NativeWindow* n = w->native()) {
        for (const auto& view : n->webviews()) list.push_back({{"label", view.label}, {"windowLabel", w->label()}});
      }
    }
    call.resolver.resolve(list);
  } else if (command == "webview_position" || command == "webview_size") {
    auto found = target_webview(app, call);
    // The comma expression rejects the call and then returns true, because the command was still
    // handled.
    if (!found) return call.resolver.reject(found.error()), true;
    call.resolver.resolve(command == "webview_size" ? window_json::size(found->info.size)
                                                    : window_json::position(found->info.position));
  } else if (command == "internal_toggle_devtools") {
    auto found = target_webview(app, call);
    if (!found) return call.resolver.reject(found.error()), true;
    // The window's native side toggles devtools for the named view, whether that is its own view
    // or a child.
    auto status = found->window->native()->toggle_devtools(found->info.label);
    answer(call, status ? Result<nlohmann::json>(nullptr) : Result<nlohmann::json>(std::move(status).take_error()));
  } else {
    // Unknown commands are left unanswered here.
    return false;
  }
  return true;
}

}  // namespace shell
