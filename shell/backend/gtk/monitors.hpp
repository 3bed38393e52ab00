#pragma once
// Monitors as the shell reports them: GdkMonitor geometry in physical pixels (the monitor's
// scale factor applied), with its work area.

#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "shell/geometry.hpp"

namespace shell::gtk {

Monitor to_monitor(GdkMonitor* monitor);
std::vector<Monitor> all_monitors(GdkDisplay* display);
// The designated primary monitor, else the first one; none without monitors.
std::optional<Monitor> primary_monitor(GdkDisplay* display);
// The monitor that holds most of `window`, or the nearest one.
std::optional<Monitor> monitor_of(GdkWindow* window);

}  // namespace shell::gtk
