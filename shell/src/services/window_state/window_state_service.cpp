/*
 * Remembers each window's size, place, and maximized, full-screen and visible state across runs,
 * keyed by window label. The records are read at start from a JSON file under the data folder.
 * They are applied to a window's options before it is created, or on request through
 * `restore_state`. Window events update a record and schedule a delayed save on a background
 * thread. Exit and `save_window_state` write the file at once. All of this state lives in
 * `Shared`, where one mutex guards the records and the save deadline and a second mutex orders the
 * writes.
 */
#include "shell/services/window_state.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/app_core.hpp"
#include "files/kept_file.hpp"
#include "shell/atomic_file.hpp"
#include "shell/app.hpp"
#include "shell/xdg_dirs.hpp"

namespace shell {

namespace {

using Clock = std::chrono::steady_clock;
using namespace window_state;

nlohmann::json to_json(const SavedWindowState& s) {
  nlohmann::json j = {{"width", s.width}, {"height", s.height}, {"maximized", s.maximized},
                      {"visible", s.visible}, {"fullscreen", s.fullscreen}};
  // A place is written only when both coordinates are known.
  if (s.x && s.y) {
    j["x"] = *s.x;
    j["y"] = *s.y;
  }
  return j;
}

// A record as the file holds it; members of the wrong kind are left at their defaults.
SavedWindowState from_json(const nlohmann::json& j) {
  SavedWindowState s;
  auto number = [&](const char* key, double& out) {
    if (j.contains(key) && j.at(key).is_number()) out = j.at(key).get<double>();
  };
  auto flag = [&](const char* key, bool& out) {
    if (j.contains(key) && j.at(key).is_boolean()) out = j.at(key).get<bool>();
  };
  number("width", s.width);
  number("height", s.height);
  // A place is taken only when both coordinates are integers; a half-given place is dropped.
  if (j.contains("x") && j.contains("y") && j.at("x").is_number_integer() && j.at("y").is_number_integer()) {
    s.x = j.at("x").get<int32_t>();
    s.y = j.at("y").get<int32_t>();
  }
  flag("maximized", s.maximized);
  flag("visible", s.visible);
  flag("fullscreen", s.fullscreen);
  return s;
}

// Rejects sizes that are NaN, infinite, below 1 or above 100000 before they reach a window.
bool sane_size(double v) { return std::isfinite(v) && v >= 1 && v <= 100000; }

// The monitor that holds the point, if any.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, int32_t x, int32_t y) {
  for (const auto& m : monitors) {
    // The sums are done in 64 bits so that an edge like 2147483000 + 1920 cannot overflow a 32-bit
    // int.
    const int64_t left = m.position.x, top = m.position.y;
    if (x >= left && y >= top && x < left + int64_t{m.size.width} && y < top + int64_t{m.size.height}) return m;
  }
  return std::nullopt;
}

const nlohmann::json& arguments(const Invoke& call) {
  static const nlohmann::json none = nlohmann::json::object();
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  // A body that is not a JSON object counts as an empty argument object, so argument lookups find
  // nothing, not a type error.
  return args && args->is_object() ? *args : none;
}

}  // namespace

// Owned through a shared_ptr. The saver thread holds a raw pointer to it, which stays valid
// because `stop` joins the thread both on exit and in the destructor.
struct WindowStateService::Shared {
  WindowStateOptions options;
  std::string file;

  std::mutex mutex;  // guards what follows; the records change on the main thread only
  std::map<std::string, SavedWindowState, std::less<>> records;
  std::optional<Clock::time_point> save_due;
  bool stopping = false;
  std::condition_variable wake;
  std::thread saver;
  std::mutex write_mutex;  // one write of the file at a time

  bool denied(std::string_view label) const {
    return std::find(options.denylist.begin(), options.denylist.end(), label) != options.denylist.end();
  }

  // Takes the window's present state into its record (main thread).
  void capture(const std::string& label, const NativeWindow& native) {
    std::lock_guard lock(mutex);
    // A new label gets a default record, which `fresh` marks.
    auto [it, fresh] = records.try_emplace(label);
    SavedWindowState& s = it->second;
    s.maximized = native.is_maximized();
    s.fullscreen = native.is_fullscreen();
    s.visible = native.is_visible();
    // A maximized or full-screen window keeps the size and place it will go back to.
    if (s.maximized || s.fullscreen) return;
    const double scale = native.scale_factor() > 0 ? native.scale_factor() : 1.0;
    const PhysicalSize inner = native.inner_size();
    if (inner.width > 0 && inner.height > 0) {
      // Sizes are stored in logical pixels. For example, an inner size of 2560x1440 at scale 2 is
      // saved as 1280x720.
      s.width = inner.width / scale;
      s.height = inner.height / scale;
    }
    // The outer position is physical. It is taken from a visible window, or from a hidden one only
    // when its record is new, so a hidden window does not overwrite a known place.
    if (s.visible || fresh) {
      const PhysicalPosition p = native.outer_position();
      s.x = p.x;
      s.y = p.y;
    }
  }

  std::string text() {
    nlohmann::json all = nlohmann::json::object();
    std::lock_guard lock(mutex);
    for (const auto& [label, s] : records) all[label] = to_json(s);
    // The records are serialized under the mutex, so the snapshot is consistent with concurrent
    // captures.
    return all.dump(2) + "\n";
  }

  void write_now() {
    std::lock_guard order(write_mutex);
    {
      std::lock_guard lock(mutex);
      // The deadline is cleared before the text is taken, so any change made during the write
      // schedules another save and is not lost.
      save_due.reset();
    }
    // Mode 0600 keeps the file readable and writable by the owner only.
    auto written = write_file_atomically(file, text(), 0600);
    if (!written.ok()) std::fprintf(stderr, "window-state: %s\n", written.error().c_str());
  }

  void save_later() {
    std::lock_guard lock(mutex);
    // Each event pushes the deadline forward. A burst of moves therefore leads to one write,
    // `save_delay` after the last event.
    save_due = Clock::now() + options.save_delay;
    wake.notify_all();
  }

  void save_loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (!save_due) {
        // Waits for a deadline or a stop. Each wake-up loops back to re-check both, so spurious
        // wake-ups are harmless.
        wake.wait(lock);
        continue;
      }
      if (Clock::now() < *save_due) {
        wake.wait_until(lock, *save_due);
        continue;
      }
      // The mutex is released during the write, because `write_now` takes it itself and captures
      // must not stall behind disk work.
      lock.unlock();
      write_now();
      lock.lock();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    // Safe to call twice, as on exit and again in the destructor: after the first join the thread
    // is no longer joinable.
    if (saver.joinable()) saver.join();
  }

  void capture_all(const App& app) {
    for (const auto& window : app.windows()) {
      if (denied(window.label())) continue;
      if (auto* native = window.core()->native()) capture(window.label(), *native);
    }
  }
};

WindowStateService::WindowStateService(WindowStateOptions options) : shared_(std::make_shared<Shared>()) {
  // Restoring decorations is never offered: that bit is cleared from the configured flags.
  options.flags &= kAll & ~kDecorations;
  shared_->options = std::move(options);
}

WindowStateService::~WindowStateService() { shared_->stop(); }

std::string WindowStateService::file() const { return shared_->file; }

std::optional<SavedWindowState> WindowStateService::saved(std::string_view label) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->records.find(label);
  if (it == shared_->records.end()) return std::nullopt;
  return it->second;
}

Status WindowStateService::initialize(App& app, const nlohmann::json&) {
  const std::string folder = shared_->options.folder ? *shared_->options.folder
                                                     : xdg::data_home() + "/" + app.context().config.identifier;
  shared_->file = folder + "/" + shared_->options.filename;
  auto read = files::read_json_or_set_aside(shared_->file, true);
  if (!read.ok()) {
    // The file stays untouched; this run neither restores nor saves.
    std::fprintf(stderr, "window-state: %s\n", read.error().c_str());
    // An empty `file` marks saving and restoring as off for the rest of the run; the other methods
    // check for it.
    shared_->file.clear();
  } else if (*read) {
    for (const auto& [label, record] : (*read)->items()) {
      // Members that are not objects are skipped. Any other member replaces the default record.
      if (record.is_object()) shared_->records[label] = from_json(record);
    }
  }
  // The saver thread runs only when a file is usable.
  if (!shared_->file.empty()) shared_->saver = std::thread([shared = shared_.get()] { shared->save_loop(); });
  return {};
}

void WindowStateService::before_window_created(App& app, WindowOptions& options) {
  if (shared_->denied(options.label)) return;
  auto record = saved(options.label);
  if (!record) return;
  const uint32_t flags = shared_->options.flags;
  if ((flags & kSize) && sane_size(record->width) && sane_size(record->height)) {
    options.width = record->width;
    options.height = record->height;
  }
  if ((flags & kPosition) && record->x && record->y) {
    auto monitors = app.available_monitors();
    if (monitors.ok()) {
      if (auto monitor = monitor_at(*monitors, *record->x, *record->y)) {
        const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
        // The saved place is physical. It is divided by the scale of the monitor that holds it,
        // because window options take logical pixels: x 3000 on a monitor at scale 1.5 becomes
        // 2000.
        options.x = *record->x / scale;
        options.y = *record->y / scale;
        // Centering is turned off, or it would override the restored place. A place no current
        // monitor holds is not applied, and the window keeps its default place.
        options.center = false;
      }
    }
  }
  if (flags & kMaximized) options.maximized = record->maximized;
  if (flags & kFullscreen) options.fullscreen = record->fullscreen;
  if (flags & kVisible) options.visible = record->visible;
}

void WindowStateService::on_window_event(App&, const Window& window, const WindowEvent& event) {
  if (shared_->file.empty() || shared_->denied(window.label())) return;
  // A destroyed window's record keeps the state captured before it.
  if (event.kind == WindowEventKind::Destroyed) return;
  auto* native = window.core()->native();
  if (!native) return;
  shared_->capture(window.label(), *native);
  shared_->save_later();
}

void WindowStateService::on_exit(App& app) {
  shared_->stop();
  if (shared_->file.empty()) return;
  shared_->capture_all(app);
  shared_->write_now();
}

bool WindowStateService::handle(App& app, Invoke& call) {
  const std::string& command = call.command;
  if (command != "filename" && command != "save_window_state" && command != "restore_state") return false;
  const nlohmann::json& args = arguments(call);
  uint32_t flags = shared_->options.flags;
  if (args.contains("flags")) {
    const auto& value = args.at("flags");
    if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > kAll) {
      call.resolver.reject("invalid args `flags` for command `" + command + "`: expected a bit set (0 to 63)");
      return true;
    }
    // The call's flags can only narrow the configured flags, never add to them.
    flags &= static_cast<uint32_t>(value.get<int64_t>());
  }
  if (command == "filename") {
    // The filename is answered even when the file could not be read.
    call.resolver.resolve(shared_->options.filename);
    return true;
  }
  if (shared_->file.empty()) {
    call.resolver.reject("the window-state file " + shared_->options.filename + " could not be read at start");
    return true;
  }
  if (command == "save_window_state") {
    shared_->capture_all(app);
    shared_->write_now();
    call.resolver.resolve(nullptr);
    return true;
  }
  // restore_state
  if (!args.contains("label") || !args.at("label").is_string()) {
    call.resolver.reject("invalid args `label` for command `restore_state`: expected the window's label (a string)");
    return true;
  }
  const std::string label = args.at("label").get<std::string>();
  auto window = app.get_window(label);
  if (!window || !window->core()->native()) {
    call.resolver.reject("window not found: " + label);
    return true;
  }
  auto record = saved(label);
  if (!record || shared_->denied(label)) {
    call.resolver.resolve(nullptr);
    return true;
  }
  NativeWindow& native = *window->core()->native();
  // Leaving maximized or full-screen happens first, so the size and place below apply to the
  // normal window. Entering those states comes last.
  if ((flags & kMaximized) && !record->maximized) native.set_maximized(false);
  if ((flags & kFullscreen) && !record->fullscreen) native.set_fullscreen(false);
  if ((flags & kSize) && sane_size(record->width) && sane_size(record->height)) {
    native.set_inner_size(LogicalSize{record->width, record->height});
  }
  if ((flags & kPosition) && record->x && record->y) {
    auto monitors = app.available_monitors();
    // A place that no current monitor holds is skipped, for example after a monitor was unplugged.
    if (monitors.ok() && monitor_at(*monitors, *record->x, *record->y)) {
      native.set_outer_position(PhysicalPosition{*record->x, *record->y});
    }
  }
  if ((flags & kMaximized) && record->maximized) native.set_maximized(true);
  if ((flags & kFullscreen) && record->fullscreen) native.set_fullscreen(true);
  if (flags & kVisible) {
    if (record->visible) {
      native.show();
    } else {
      native.hide();
    }
  }
  call.resolver.resolve(nullptr);
  return true;
}

}  // namespace shell
