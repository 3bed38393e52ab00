#pragma once
// The dispatcher of the program's own commands, called by the shell on the main thread for
// every call of a local page whose name does not begin with "plugin:".

#include <memory>
#include <optional>
#include <string_view>

#include "lib/command_environment.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace brindlewick {

enum class Command {
  StartOauthFlow,
  HandleAuthCallback,
  StartNativeCapture,
  InitializeAuthConfig,
  PlayNotificationSound,
  UpdateCurrentSpaceUrl,
  UpdateTrayWindowHeight,
  NavigateInsideMainWindow,
  CheckScreenCapturePermission,
  RequestScreenCapturePermission,
};

// The command of exactly this name (case-sensitive): one branch on the length, then one whole
// comparison per name of that length.
std::optional<Command> select_command(std::string_view name) noexcept;

// False when the name is no command of the program (the shell then answers "Command <name>
// not found"). An asynchronous command is moved into a detached runtime task, which reads the
// arguments, runs the body and answers; the dispatcher itself parses nothing for them.
// `play_notification_sound` runs here, on the main thread, and is answered at once.
bool dispatch_command(shell::App& app, shell::Invoke& call, const std::shared_ptr<CommandEnvironment>& environment);

// `dispatch_command` over `environment`, as the shell's handler of the program's commands.
shell::InvokeHandler command_dispatcher(std::shared_ptr<CommandEnvironment> environment);

}  // namespace brindlewick
