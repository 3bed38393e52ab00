#pragma once
// Installing a verified package into the running program's own install tree: a folder
// unpacked from the release archive (its executable under it, a file "VERSION" at its top)
// that the user may write. The package is unpacked into a staging folder beside the tree,
// checked, and exchanged with the tree in one atomic rename, so that the path always holds
// a whole tree, the old one or the new one.

#include <cstdint>
#include <functional>
#include <string>

#include "shell/result.hpp"

namespace shell::updater {

inline constexpr const char* kNotSelfUpdating =
    "this installation cannot update itself: update it through the system's package manager";

// The points an install passes, in order; a process killed after any of them leaves a tree
// whose program starts.
enum class InstallStep {
  staging_made,     // the empty staging folder beside the tree
  member_unpacked,  // after each member of the package
  checked,          // the staged tree is whole
  synced,           // its bytes are on the disk
  exchanged,        // the staged tree is the tree; the old one is where the staging was
  removed,          // the old tree is gone
};

struct InstallTarget {
  std::string root;        // the install tree
  std::string executable;  // the program, relative to the root ("bin/brindlewick")
  uint64_t max_bytes = uint64_t{2} << 30;  // unpacked size bound, per member and in all
  // Tests only: told as the install reaches each step, so that a test can end the process
  // there. The program never sets it.
  std::function<void(InstallStep)> on_step = {};
};

// The running program's tree: the folder above its executable's folder, when it holds a
// version file and the user may replace it; else the package-manager text.
Result<InstallTarget> running_install_target();

// Unpacks the package at `path` into a staging folder beside `target.root` (refusing
// absolute or ".." member paths, links that leave the tree, hard links, devices and other
// special files, and sizes over the bound), checks the staged tree (its executable is an
// executable file, its version file names `version`) and exchanges it with the tree.
Status install_into(const InstallTarget& target, const std::string& path, const std::string& version);

// `install_into` the running program's tree.
Status install_package(const std::string& path, const std::string& version);

}  // namespace shell::updater
