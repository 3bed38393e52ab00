#pragma once
// Brindlewick's built-in configuration: the application context, assembled once at start-up
// from constants compiled into the program, and the menu-bar icon image.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "shell/acl.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"

namespace brindlewick::config {

// Assembles the application context. It reads nothing outside the program (no file, no
// environment, no network); the only parsing is that of the two URLs, the version text and
// the window patterns. A failure is reported on standard error and returned; the caller then
// ends the program.
shell::Result<shell::AppContext> build_app_context();

// The menu-bar template image: the bytes of a 38 x 38 RGBA PNG in the program's constant data.
std::span<const uint8_t> tray_icon_png();

// The parts from which the context is assembled: the built-in constants, built into owned
// records. Assembly checks them; a part that does not hold ends it.
struct ContextParts {
  shell::Config config;
  std::string package_name;
  std::string version;  // semantic version text
  std::string authors;
  std::string description;
  std::string source_package;
  std::optional<shell::ImageView> default_window_icon;  // refers to constant data
  shell::PermissionCatalogue catalogue;
  shell::ResolvedPermissions permissions;
};
ContextParts built_in_parts();

// Assembly of the parts, with its failure report written to `report`.
shell::Result<shell::AppContext> assemble_app_context(ContextParts parts, std::ostream& report);

}  // namespace brindlewick::config
