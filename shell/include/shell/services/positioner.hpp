#pragma once
// The tray-relative placement service ("positioner"): it remembers where the menu-bar icon is
// and puts windows next to it.
//
// The program hands it every menu-bar icon event (`record_tray_event`); pages may set the
// rectangle too with "plugin:positioner|set_tray_icon_state". Placement may be called from any
// thread: its questions wait for the main thread's answers and its move is queued.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/events.hpp"
#include "shell/geometry.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"
#include "shell/window.hpp"

namespace shell {

class App;

namespace positioner {

inline constexpr std::string_view kServiceName = "positioner";
inline constexpr const char* kTrayPositionNotSet = "Tray position not set";

// The menu-bar icon's rectangle as last reported, in physical pixels.
struct TrayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;  // kept, never used for placement
  friend bool operator==(const TrayRect&, const TrayRect&) = default;
};

// A coordinate as a signed 32-bit pixel: truncated toward zero, limited to the 32-bit range,
// 0 for a value that is not a number.
int32_t to_pixel(double value) noexcept;

// Where tray-centre placement puts a window of outer size `window` for the icon at `icon`:
// centred horizontally on the icon (each half truncated toward zero), above the icon when
// there is room above it, else level with its top edge. Signed 32-bit sums that wrap.
PhysicalPosition tray_center(const TrayRect& icon, PhysicalSize window) noexcept;

// Where `move_window` puts a window: a corner, an edge centre or the centre of the work area
// of the window's monitor, or a place at the menu-bar icon ("Tray..." above it, "TrayBottom..."
// below it; left edges, right edges or centres lined up).
enum class Position {
  TopLeft, TopRight, BottomLeft, BottomRight, TopCenter, BottomCenter, LeftCenter, RightCenter, Center,
  TrayLeft, TrayBottomLeft, TrayRight, TrayBottomRight, TrayCenter, TrayBottomCenter,
};
std::optional<Position> position_from_name(std::string_view name);
bool is_tray_position(Position p) noexcept;
// `icon` must be present for a tray position.
PhysicalPosition place(Position position, const PhysicalRect& area, PhysicalSize window,
                       const std::optional<TrayRect>& icon);
// Keeps a window of size `window` inside `area` (the near edge wins when it is larger).
PhysicalPosition constrain(PhysicalPosition p, const PhysicalRect& area, PhysicalSize window);

}  // namespace positioner

class PositionerService : public Service {
 public:
  std::string_view name() const override { return positioner::kServiceName; }

  // Keeps the icon rectangle of a click (any button, down or up), enter, move or leave event;
  // a double click records nothing.
  void record_tray_event(const TrayIconEvent& event);
  void set_tray_rect(const positioner::TrayRect& rect);
  std::optional<positioner::TrayRect> tray_rect() const;

  // Moves `window` to the tray centre and answers that position (the move itself reaches the
  // window later). Fails with the shell's error when the window's monitor or size cannot be
  // read, and with "Tray position not set" before any rectangle is known.
  Result<PhysicalPosition> move_to_tray_center(const Window& window) const;
  Status move_window(const Window& window, positioner::Position position, bool constrained) const;

  // Page commands: `set_tray_icon_state` (arguments `position` {x, y} and `size`
  // {width, height}, physical pixels); `move_window` and `move_window_constrained`
  // ({position: "TopLeft" | ... | "TrayBottomCenter"}, on the calling window; the
  // constrained form keeps the window inside its monitor's work area).
  bool handle(App& app, Invoke& call) override;

 private:
  mutable std::mutex mutex_;
  std::optional<positioner::TrayRect> tray_;
};

std::unique_ptr<PositionerService> make_positioner_service();

// The registered placement service of `app`, or nullptr.
PositionerService* find_positioner(const App& app);

}  // namespace shell
