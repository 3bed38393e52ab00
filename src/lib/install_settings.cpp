#include "lib/install_settings.hpp"

#include "sound/resource_dir.hpp"

namespace brindlewick {

shell::InstallSettings install_settings() {
  shell::InstallSettings settings;
  if (auto dir = sound::resource_dir_of_this_program(); dir.ok()) settings.resource_dir = dir->string();
  settings.debian_package = "brindlewick";
  settings.program_folder = "brindlewick";
  return settings;
}

}  // namespace brindlewick
