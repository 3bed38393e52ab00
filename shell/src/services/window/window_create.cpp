/*
 * Creates windows on a page's request. `create_window` takes the call's `options` object and has
 * `read_options` check it key by key into `WindowOptions`. It then validates the label's
 * characters and rejects labels already used by a window or web view, which `label_in_use` finds
 * by scanning both. Only then does it ask the core to create the window on the main thread. The
 * first failing check ends the call with an error that names the offending key.
 */
#include "services/window/window_create.hpp"

#include "core/app_core.hpp"
#include "services/common/page_args.hpp"
#include "shell/services/window.hpp"

namespace shell::window_service {

// Scans every window label and every child web view label. For example, a web view
// "editor/preview" blocks a new window with that label.
bool label_in_use(App& app, std::string_view label) {
  for (const auto& w : app.core()->all_windows()) {
    if (w->label() == label) return true;
    if (const NativeWindow* n = w->native()) {
      for (const auto& view : n->webviews()) {
        if (view.label == label) return true;
      }
    }
  }
  return false;
}

namespace {

Error invalid(const Invoke& call, const std::string& key, const std::string& cause) {
  // All option errors share one shape, naming the command and the key, so a page can tell which
  // member was wrong.
  return make_error("invalid args `options` for command `" + call.command + "`: `" + key + "`: " + cause);
}

// Reads the window options a page may set; unknown keys are left to the shell's defaults.
Result<WindowOptions> read_options(const Invoke& call, const nlohmann::json& json) {
  WindowOptions options;
  // Focus defaults to true, and a `focus` key in the options can still override it.
  options.focus = true;
  auto text = [&](const char* key, std::string& out) -> Status {
    auto it = json.find(key);
    // A null value counts the same as a missing key, so the default is kept.
    if (it == json.end() || it->is_null()) return {};
    if (!it->is_string()) return invalid(call, key, page_args::wrong_type(*it, "a string"));
    out = it->get<std::string>();
    return {};
  };
  auto number = [&](const char* key, std::optional<double>& out) -> Status {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return {};
    if (!it->is_number()) return invalid(call, key, page_args::wrong_type(*it, "a number"));
    out = it->get<double>();
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> Status {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return {};
    if (!it->is_boolean()) return invalid(call, key, page_args::wrong_type(*it, "a boolean"));
    out = it->get<bool>();
    return {};
  };
  auto it = json.find("label");
  // The label is the only required member; it must be present and be a string.
  if (it == json.end() || !it->is_string()) return invalid(call, "label", "a window needs a label text");
  options.label = it->get<std::string>();
  if (auto s = text("url", options.url); !s) return std::move(s).take_error();
  if (auto s = text("title", options.title); !s) return std::move(s).take_error();
  // Width and height go into locals first, so their range can be checked after all types are read.
  std::optional<double> width, height;
  if (auto s = number("width", width); !s) return std::move(s).take_error();
  if (auto s = number("height", height); !s) return std::move(s).take_error();
  if (auto s = number("x", options.x); !s) return std::move(s).take_error();
  if (auto s = number("y", options.y); !s) return std::move(s).take_error();
  const std::pair<const char*, bool*> flags[] = {{"center", &options.center}, {"resizable", &options.resizable},
                          {"maximizable", &options.maximizable}, {"minimizable", &options.minimizable},
                          {"closable", &options.closable}, {"decorations", &options.decorations},
                          {"transparent", &options.transparent}, {"visible", &options.visible},
                          {"focus", &options.focus}, {"maximized", &options.maximized},
                          {"fullscreen", &options.fullscreen}, {"alwaysOnTop", &options.always_on_top},
                          {"skipTaskbar", &options.skip_taskbar}, {"shadow", &options.shadow}};
  // Flags are read in table order, and the first flag of the wrong type stops the read.
  for (auto [key, out] : flags) {
    if (auto s = flag(key, *out); !s) return std::move(s).take_error();
  }
  // Sizes a window system can show: 1 to 65535 logical pixels.
  auto size = [&](const char* key, const std::optional<double>& value, double& out) -> Status {
    if (!value) return {};
    // Negated so that NaN fails too. For example, a width of 0 or 70000 is rejected, and 800 is
    // kept.
    if (!(*value >= 1 && *value <= 65535)) return invalid(call, key, "expected 1 to 65535 logical pixels");
    out = *value;
    return {};
  };
  if (auto s = size("width", width, options.width); !s) return std::move(s).take_error();
  if (auto s = size("height", height, options.height); !s) return std::move(s).take_error();
  // Copies of x and y are checked against ±1e6, which catches absurd positions such as 1e9.
  const std::pair<const char*, std::optional<double>> places[] = {{"x", options.x}, {"y", options.y}};
  for (const auto& [key, value] : places) {
    if (value && !(*value >= -1e6 && *value <= 1e6)) return invalid(call, key, "a position on the desktop");
  }
  // A single coordinate is rejected: for example {x: 100} without y fails and reports `x`.
  if (options.x.has_value() != options.y.has_value()) return invalid(call, "x", "give both `x` and `y`, or neither");
  return options;
}

}  // namespace

Status create_window(App& app, const Invoke& call) {
  auto json = page_args::Args(call).object("options");
  if (!json) return std::move(json).take_error();
  auto options = read_options(call, **json);
  if (!options) return std::move(options).take_error();
  if (!is_valid_label(options->label)) {
    return make_error("invalid window label `" + options->label +
                      "`: a label holds only letters, digits, \"-\", \"/\", \":\" and \"_\"");
  }
  if (label_in_use(app, options->label)) {
    return make_error("a window or web view with label `" + options->label + "` already exists");
  }
  // Creation happens on the main thread through the core. Its error is passed back to the page,
  // and its success value is dropped.
  auto created = app.core()->create_window_on_main(std::move(options).value());
  if (!created) return std::move(created).take_error();
  return {};
}

}  // namespace shell::window_service
