#include "lib/dispatch.hpp"

#include "capture/capture_command.hpp"
#include "capture/screen_permission.hpp"
#include "commands/window_commands.hpp"
#include "lib/answer.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "signin/signin.hpp"
#include "sound/notification_sound.hpp"

namespace brindlewick {

std::optional<Command> select_command(std::string_view name) noexcept {
  switch (name.size()) {
    case 16:
      if (name == "start_oauth_flow") return Command::StartOauthFlow;
      break;
    case 20:
      if (name == "handle_auth_callback") return Command::HandleAuthCallback;
      if (name == "start_native_capture") return Command::StartNativeCapture;
      break;
    case 22:
      if (name == "initialize_auth_config") return Command::InitializeAuthConfig;
      break;
    case 23:
      if (name == "play_notification_sound") return Command::PlayNotificationSound;
      break;
    case 24:
      if (name == "update_current_space_url") return Command::UpdateCurrentSpaceUrl;
      break;
    case 25:
      if (name == "update_tray_window_height") return Command::UpdateTrayWindowHeight;
      break;
    case 27:
      if (name == "navigate_inside_main_window") return Command::NavigateInsideMainWindow;
      break;
    case 31:
      if (name == "check_screen_capture_permission") return Command::CheckScreenCapturePermission;
      break;
    case 33:
      if (name == "request_screen_capture_permission") return Command::RequestScreenCapturePermission;
      break;
    default:
      break;
  }
  return std::nullopt;
}

namespace {

using Environment = std::shared_ptr<CommandEnvironment>;

// Each task owns its call: it reads the arguments in their order, and the first failure
// answers the call before the body runs.

shell::Task<> start_oauth_flow_task(shell::Invoke call) {
  ArgReader args(call.command, call.body);
  auto clerk_host = args.required_string("clerkHost");
  if (!clerk_host.ok()) co_return call.resolver.reject(clerk_host.error());
  auto client_id = args.required_string("clientId");
  if (!client_id.ok()) co_return call.resolver.reject(client_id.error());
  auto redirect_uri = args.required_string("redirectUri");
  if (!redirect_uri.ok()) co_return call.resolver.reject(redirect_uri.error());
  answer(call.resolver, co_await signin::start_oauth_flow(std::move(*clerk_host), std::move(*client_id),
                                                          std::move(*redirect_uri)));
}

shell::Task<> handle_auth_callback_task(shell::App app, shell::Invoke call, Environment environment) {
  ArgReader args(call.command, call.body);
  auto code = args.required_string("code");
  if (!code.ok()) co_return call.resolver.reject(code.error());
  auto auth_state = args.required_string("authState");
  if (!auth_state.ok()) co_return call.resolver.reject(auth_state.error());
  auto emit = [app](const std::string& event, const std::string& payload) { return app.emit(event, payload); };
  auto token = co_await signin::handle_auth_callback(app.state<AppState>().auth_config, environment->http(),
                                                     std::move(*code), std::move(*auth_state), emit);
  if (!token.ok()) co_return call.resolver.reject(token.error());
  call.resolver.resolve_json(signin::to_json(*token));
}

shell::Task<> initialize_auth_config_task(shell::App app, shell::Invoke call) {
  ArgReader args(call.command, call.body);
  auto backend_url = args.required_string("backendUrl");
  if (!backend_url.ok()) co_return call.resolver.reject(backend_url.error());
  auto redirect_uri = args.required_string("redirectUri");
  if (!redirect_uri.ok()) co_return call.resolver.reject(redirect_uri.error());
  co_await signin::initialize_auth_config(app.state<AppState>().auth_config, std::move(*backend_url),
                                          std::move(*redirect_uri));
  call.resolver.resolve(nullptr);
}

shell::Task<> start_native_capture_task(shell::App app, shell::Invoke call, Environment environment) {
  answer(call.resolver, co_await capture::start_native_capture(app, environment->capture_turn));
}

shell::Task<> check_screen_capture_permission_task(shell::Invoke call) {
  call.resolver.resolve(capture::check_screen_capture_permission());
  co_return;
}

shell::Task<> request_screen_capture_permission_task(shell::Invoke call) {
  call.resolver.resolve(capture::request_screen_capture_permission());
  co_return;
}

shell::Task<> navigate_inside_main_window_task(shell::App app, shell::Invoke call) {
  ArgReader args(call.command, call.body);
  auto new_url = args.required_string("newUrl");
  if (!new_url.ok()) co_return call.resolver.reject(new_url.error());
  answer(call.resolver, navigate_inside_main_window(app, *new_url));
}

shell::Task<> update_tray_window_height_task(shell::App app, shell::Invoke call) {
  ArgReader args(call.command, call.body);
  auto new_height = args.optional_number("newHeight");
  if (!new_height.ok()) co_return call.resolver.reject(new_height.error());
  answer(call.resolver, update_tray_window_height(app, *new_height));
}

shell::Task<> update_current_space_url_task(shell::App app, shell::Invoke call) {
  ArgReader args(call.command, call.body);
  auto new_space_url = args.optional_string("newSpaceUrl");
  if (!new_space_url.ok()) co_return call.resolver.reject(new_space_url.error());
  co_await update_current_space_url(app, app.state<AppState>(), std::move(*new_space_url));
  call.resolver.resolve(nullptr);
}

}  // namespace

bool dispatch_command(shell::App& app, shell::Invoke& call, const Environment& environment) {
  auto command = select_command(call.command);
  if (!command) return false;
  if (*command == Command::PlayNotificationSound) {
    // The one synchronous command: prepared here, on the main thread; the sound plays on.
    answer(call.resolver, sound::play_notification_sound(app.runtime(), environment->resource_dir()));
    return true;
  }
  auto& runtime = app.runtime();
  switch (*command) {
    case Command::StartOauthFlow:
      runtime.spawn(start_oauth_flow_task(std::move(call)));
      break;
    case Command::HandleAuthCallback:
      runtime.spawn(handle_auth_callback_task(app, std::move(call), environment));
      break;
    case Command::StartNativeCapture:
      runtime.spawn(start_native_capture_task(app, std::move(call), environment));
      break;
    case Command::InitializeAuthConfig:
      runtime.spawn(initialize_auth_config_task(app, std::move(call)));
      break;
    case Command::UpdateCurrentSpaceUrl:
      runtime.spawn(update_current_space_url_task(app, std::move(call)));
      break;
    case Command::UpdateTrayWindowHeight:
      runtime.spawn(update_tray_window_height_task(app, std::move(call)));
      break;
    case Command::NavigateInsideMainWindow:
      runtime.spawn(navigate_inside_main_window_task(app, std::move(call)));
      break;
    case Command::CheckScreenCapturePermission:
      runtime.spawn(check_screen_capture_permission_task(std::move(call)));
      break;
    case Command::RequestScreenCapturePermission:
      runtime.spawn(request_screen_capture_permission_task(std::move(call)));
      break;
    case Command::PlayNotificationSound:
      break;
  }
  return true;
}

shell::InvokeHandler command_dispatcher(std::shared_ptr<CommandEnvironment> environment) {
  return [environment = std::move(environment)](shell::App& app, shell::Invoke& call) {
    return dispatch_command(app, call, environment);
  };
}

}  // namespace brindlewick
