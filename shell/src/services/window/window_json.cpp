/*
 * Converts positions, sizes and monitor descriptions into the JSON objects that pages receive. A
 * missing monitor becomes null.
 */
#include "services/window/window_json.hpp"

namespace shell::window_json {

nlohmann::json position(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }

nlohmann::json size(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

nlohmann::json monitor(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  // An empty monitor name is sent as null, not as an empty string.
  return {{"name", m->name.empty() ? nlohmann::json(nullptr) : nlohmann::json(m->name)},
          {"position", position(m->position)},
          {"size", size(m->size)},
          {"workArea", {{"position", position(m->work_area.position)}, {"size", size(m->work_area.size)}}},
          {"scaleFactor", m->scale_factor}};
}

}  // namespace shell::window_json
