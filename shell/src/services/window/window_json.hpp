#pragma once
// Positions, sizes and monitors as the pages receive them.

#include <optional>

#include <nlohmann/json.hpp>

#include "shell/geometry.hpp"

namespace shell::window_json {

nlohmann::json position(PhysicalPosition p);
nlohmann::json size(PhysicalSize s);
// {name, position, size, workArea: {position, size}, scaleFactor}, or null.
nlohmann::json monitor(const std::optional<Monitor>& m);

}  // namespace shell::window_json
