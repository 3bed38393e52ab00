#pragma once
// Writes the C++ source of the constant tables (see config/src/tables.hpp).

#include <string>
#include <vector>

#include "images.hpp"
#include "inputs.hpp"

namespace config_gen {

struct GeneratedInputs {
  const shell::PermissionCatalogue* catalogue;
  const shell::ResolvedPermissions* resolved;
  const AppConfig* app;
  const RgbaImage* window_icon;
  const std::vector<uint8_t>* tray_icon_png;
};

std::string emit_tables(const GeneratedInputs& in);

}  // namespace config_gen
