#include "shell/services/app_info.hpp"

#include <array>

#include "core/app_core.hpp"
#include "services/common/page_args.hpp"
#include "shell/app.hpp"
#include "shell/install.hpp"

namespace shell {

namespace {

using page_args::Args;

// The run events of the application that a desktop has.
constexpr std::array<std::string_view, 1> kRunEvents = {"exit-requested"};

Result<std::string> run_event(const Args& args) {
  auto event = args.string("event");
  if (!event) return event;
  for (auto known : kRunEvents) {
    if (*event == known) return "app://" + *event;
  }
  return args.invalid("event", "unknown run event `" + *event + "` (known: exit-requested)");
}

Result<uint64_t> handler_id(const Args& args) {
  auto number = args.number("handler");
  if (!number) return std::move(number).take_error();
  if (!(*number >= 0 && *number < 9007199254740992.0) || *number != static_cast<double>(static_cast<uint64_t>(*number))) {
    return args.invalid("handler", "expected a non-negative integer");
  }
  return static_cast<uint64_t>(*number);
}

}  // namespace

bool AppService::handle(App& app, Invoke& call) {
  const std::string& command = call.command;
  const Config& config = app.context().config;
  if (command == "name") {
    call.resolver.resolve(config.product_name);
  } else if (command == "version") {
    call.resolver.resolve(config.version);
  } else if (command == "identifier") {
    call.resolver.resolve(config.identifier);
  } else if (command == "toolkit_version") {
    call.resolver.resolve(kShellVersion);
  } else if (command == "supports_multiple_windows") {
    call.resolver.resolve(true);
  } else if (command == "bundle_type") {
    const auto* settings = app.try_state<InstallSettings>();
    auto kind = settings ? bundle_type(*settings) : std::nullopt;
    call.resolver.resolve(kind ? nlohmann::json(*kind) : nlohmann::json(nullptr));
  } else if (command == "register_listener" || command == "remove_listener") {
    Args args(call);
    auto event = run_event(args);
    if (!event) return call.resolver.reject(event.error()), true;
    auto handler = handler_id(args);
    if (!handler) return call.resolver.reject(handler.error()), true;
    auto& hub = app.core()->events();
    if (command == "register_listener") {
      hub.subscribe_page(detail::PageSubscription{call.webview_label, call.window.label(), *event, *handler,
                                                  EventTarget::any()});
    } else {
      hub.unsubscribe_page(call.webview_label, *event, *handler);
    }
    call.resolver.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace shell
