#pragma once
// Installing a verified package into the running program's own install tree.

#include <string>

#include "shell/result.hpp"

namespace shell::updater {

inline constexpr const char* kNotSelfUpdating =
    "this installation cannot update itself: update it through the system's package manager";

// Installs the package at `path` (verified) offering `version`.
Status install_package(const std::string& path, const std::string& version);

}  // namespace shell::updater
