/*
 * Keeps the last known tray icon rectangle for PositionerService and uses it, together with the
 * window's monitor work area and outer size, to move windows to named positions. Tray rectangles
 * arrive either from tray icon events or from the set_tray_icon_state command. They are stored
 * under mutex_ so that readers and writers on different threads see a whole rectangle, and
 * tray_rect returns a copy. handle parses move_window, move_window_constrained and
 * set_tray_icon_state, settles the call's resolver itself and returns false for any other command.
 * Tray positions fail with kTrayPositionNotSet until a rectangle has been recorded.
 */
#include "shell/services/positioner.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "shell/app.hpp"

namespace shell {

namespace positioner {

int32_t to_pixel(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

PhysicalPosition tray_center(const TrayRect& icon, PhysicalSize window) noexcept {
  const int32_t icon_x = to_pixel(icon.x);
  const int32_t icon_y = to_pixel(icon.y);
  const int32_t icon_width = to_pixel(icon.width);
  const int32_t window_width = static_cast<int32_t>(window.width);
  const int32_t window_height = static_cast<int32_t>(window.height);
  // Example: an icon at x 1000 and 24 wide with a window 300 wide gives x = 1000 + (12 - 150) =
  // 862.
  const int32_t x = wrapping_add(icon_x, wrapping_sub(icon_width / 2, window_width / 2));
  const int32_t above = wrapping_sub(icon_y, window_height);
  // If the window would start above y 0 it goes to the icon's top instead: an icon at y 10 with a
  // window 400 high gives above = -390, so y is 10.
  return PhysicalPosition{x, above >= 0 ? above : icon_y};
}

}  // namespace positioner

void PositionerService::record_tray_event(const TrayIconEvent& event) {
  // Double clicks are ignored; every other tray event kind overwrites the stored rectangle with
  // the event's rect.
  if (event.kind == TrayEventKind::DoubleClick) return;
  const auto& r = event.rect;
  set_tray_rect(positioner::TrayRect{static_cast<double>(r.position.x), static_cast<double>(r.position.y),
                                     static_cast<double>(r.size.width), static_cast<double>(r.size.height)});
}

void PositionerService::set_tray_rect(const positioner::TrayRect& rect) {
  std::lock_guard lock(mutex_);
  tray_ = rect;
}

std::optional<positioner::TrayRect> PositionerService::tray_rect() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

Result<PhysicalPosition> PositionerService::move_to_tray_center(const Window& window) const {
  // The monitor question only has to succeed; a window on no monitor is placed all the same.
  if (auto monitor = window.current_monitor(); !monitor.ok()) return std::move(monitor).take_error();
  auto width_answer = window.outer_size();
  if (!width_answer.ok()) return std::move(width_answer).take_error();
  auto height_answer = window.outer_size();
  if (!height_answer.ok()) return std::move(height_answer).take_error();
  auto icon = tray_rect();
  // Before any rectangle has been recorded this is an error rather than a placement at 0,0.
  if (!icon) return make_error(positioner::kTrayPositionNotSet);
  const PhysicalSize size{width_answer->width, height_answer->height};
  // Only the icon and the window size decide the point here; unlike move_window, the monitor's
  // work area plays no part.
  const PhysicalPosition placed = positioner::tray_center(*icon, size);
  if (auto moved = window.set_position(placed); !moved.ok()) return std::move(moved).take_error();
  return placed;
}

Status PositionerService::move_window(const Window& window, positioner::Position position, bool constrained) const {
  auto icon = tray_rect();
  // Checked before any window query so that a missing tray rectangle fails at once; non-tray
  // positions work without it.
  if (positioner::is_tray_position(position) && !icon) return make_error(positioner::kTrayPositionNotSet);
  auto monitor = window.current_monitor();
  if (!monitor.ok()) return std::move(monitor).take_error();
  // current_monitor may succeed without a monitor; the primary monitor's work area is then used,
  // and the call fails only if that too is absent.
  std::optional<Monitor> on = *monitor;
  if (!on) {
    auto primary = window.primary_monitor();
    if (!primary.ok()) return std::move(primary).take_error();
    on = *primary;
  }
  if (!on) return make_error("the window's monitor is not known");
  auto size = window.outer_size();
  if (!size.ok()) return std::move(size).take_error();
  // For tray positions the point follows the icon and may fall outside the work area unless
  // constrained.
  PhysicalPosition target = positioner::place(position, on->work_area, *size, icon);
  // Set by move_window_constrained; each axis is clamped so the window stays within the work area
  // when it fits.
  if (constrained) target = positioner::constrain(target, on->work_area, *size);
  return window.set_position(target);
}

namespace {

// Reads `key` of `args` as an object whose members `first` and `second` are numbers.
Result<std::pair<double, double>> read_pair(const nlohmann::json& args, const char* key, const char* first,
                                            const char* second) {
  // Both keys share this prefix so that their errors are reported in the same form.
  const std::string prefix = std::string("invalid args `") + key + "` for command `set_tray_icon_state`: ";
  // A missing or non-object body is reported as a missing key, since a null JSON value has no
  // members.
  if (!args.is_object() || !args.contains(key)) {
    return make_error(prefix + "command set_tray_icon_state missing required key " + key);
  }
  const auto& value = args.at(key);
  if (!value.is_object() || !value.contains(first) || !value.contains(second) || !value.at(first).is_number() ||
      !value.at(second).is_number()) {
    return make_error(prefix + "expected an object with the numbers `" + first + "` and `" + second + "`");
  }
  // is_number accepts both integer and floating JSON numbers, and both are read as double.
  return std::pair{value.at(first).get<double>(), value.at(second).get<double>()};
}

}  // namespace

bool PositionerService::handle(App&, Invoke& call) {
  if (call.command == "move_window" || call.command == "move_window_constrained") {
    const auto* args = std::get_if<nlohmann::json>(&call.body);
    const std::string prefix = "invalid args `position` for command `" + call.command + "`: ";
    // A null position counts as missing and gets the missing-key message.
    if (!args || !args->is_object() || !args->contains("position") || args->at("position").is_null()) {
      call.resolver.reject(prefix + "command " + call.command + " missing required key position");
      return true;
    }
    const auto& value = args->at("position");
    // Non-string values and unknown names both lead to the same rejection, which lists the
    // accepted names.
    auto position = value.is_string() ? positioner::position_from_name(value.get<std::string>()) : std::nullopt;
    if (!position) {
      call.resolver.reject(prefix + "expected one of TopLeft, TopRight, BottomLeft, BottomRight, TopCenter, "
                                    "BottomCenter, LeftCenter, RightCenter, Center, TrayLeft, TrayBottomLeft, "
                                    "TrayRight, TrayBottomRight, TrayCenter, TrayBottomCenter");
      return true;
    }
    auto status = move_window(call.window, *position, call.command == "move_window_constrained");
    if (status.ok()) {
      call.resolver.resolve(nullptr);
    } else {
      call.resolver.reject(status.error());
    }
    return true;
  }
  if (call.command != "set_tray_icon_state") return false;
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  // A static null value is passed when the body is not JSON, so read_pair reports the missing key.
  static const nlohmann::json none;
  auto position = read_pair(args ? *args : none, "position", "x", "y");
  if (!position.ok()) {
    call.resolver.reject(position.error());
    return true;
  }
  // Position is read and reported before size, so a body missing both reports only position.
  auto size = read_pair(args ? *args : none, "size", "width", "height");
  if (!size.ok()) {
    call.resolver.reject(size.error());
    return true;
  }
  // Values are stored as given; to_pixel saturates and truncates them later, when a window is
  // placed.
  set_tray_rect(positioner::TrayRect{position->first, position->second, size->first, size->second});
  call.resolver.resolve(nullptr);
  return true;
}

std::unique_ptr<PositionerService> make_positioner_service() { return std::make_unique<PositionerService>(); }

PositionerService* find_positioner(const App& app) {
  // dynamic_cast yields null when the service found under kServiceName is not a PositionerService
  // or is null itself.
  return dynamic_cast<PositionerService*>(app.service(positioner::kServiceName));
}

}  // namespace shell
