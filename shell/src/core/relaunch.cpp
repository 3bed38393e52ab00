#include "core/relaunch.hpp"

#include "services/single_instance/process_args.hpp"
#include "shell/spawn.hpp"

namespace shell::detail {

Status relaunch_self() {
  auto executable = own_executable();
  if (!executable) return std::move(executable).take_error();
  auto args = single_instance::own_arguments();
  if (!args.empty()) args.erase(args.begin());  // the program's own path
  return spawn_program(*executable, args, SpawnOptions{.silence = false, .wait = false});
}

}  // namespace shell::detail
