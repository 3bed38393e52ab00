#include "lib/dispatch.hpp"

#include "commands/window_commands.hpp"
#include "lib/answer.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"

namespace brindlewick {

std::optional<Command> select_command(std::string_view name) noexcept {
  switch (name.size()) {
    case 24:
      if (name == "update_current_space_url") return Command::UpdateCurrentSpaceUrl;
      break;
    case 25:
      if (name == "update_tray_window_height") return Command::UpdateTrayWindowHeight;
      break;
    case 27:
      if (name == "navigate_inside_main_window") return Command::NavigateInsideMainWindow;
      break;
    default:
      break;
  }
  return std::nullopt;
}

namespace {

// Each task owns its call: it reads the arguments in order, and the first failure answers.

shell::Task<> navigate_inside_main_window_task(shell::App app, shell::Invoke call) {
  ArgReader args(call.command, call.body);
  auto new_url = args.required_string("newUrl");
  if (!new_url.ok()) {
    call.resolver.reject(new_url.error());
    co_return;
  }
  answer(call.resolver, navigate_inside_main_window(app, *new_url));
}

shell::Task<> update_tray_window_height_task(shell::App app, shell::Invoke call) {
  ArgReader args(call.command, call.body);
  auto new_height = args.optional_number("newHeight");
  if (!new_height.ok()) {
    call.resolver.reject(new_height.error());
    co_return;
  }
  answer(call.resolver, update_tray_window_height(app, *new_height));
}

shell::Task<> update_current_space_url_task(shell::App app, shell::Invoke call) {
  ArgReader args(call.command, call.body);
  auto new_space_url = args.optional_string("newSpaceUrl");
  if (!new_space_url.ok()) {
    call.resolver.reject(new_space_url.error());
    co_return;
  }
  co_await update_current_space_url(app, app.state<AppState>(), std::move(*new_space_url));
  call.resolver.resolve(nullptr);
}

}  // namespace

bool dispatch_command(shell::App& app, shell::Invoke& call) {
  auto command = select_command(call.command);
  if (!command) return false;
  auto& runtime = app.runtime();
  switch (*command) {
    case Command::UpdateCurrentSpaceUrl:
      runtime.spawn(update_current_space_url_task(app, std::move(call)));
      break;
    case Command::UpdateTrayWindowHeight:
      runtime.spawn(update_tray_window_height_task(app, std::move(call)));
      break;
    case Command::NavigateInsideMainWindow:
      runtime.spawn(navigate_inside_main_window_task(app, std::move(call)));
      break;
  }
  return true;
}

}  // namespace brindlewick
