#include "shell/services/event.hpp"

#include <memory>

#include "core/app_core.hpp"
#include "services/event/call_args.hpp"
#include "services/event/page_lines.hpp"
#include "shell/app.hpp"

namespace shell {

using event_service::CallArgs;

std::string event_payload_text(const nlohmann::json* payload) {
  if (!payload || payload->is_null()) return "null";
  // nlohmann's objects are ordered maps over std::string, whose comparison is by unsigned
  // byte: members come out in ascending byte order of their names.
  return payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

Result<std::string> event_name(const CallArgs& args, const Invoke& call) {
  auto name = args.required_string("event");
  if (!name) return name;
  if (!detail::is_valid_event_name(*name)) {
    return make_error("invalid args `event` for command `" + call.command + "`: " + detail::kInvalidEventName);
  }
  return name;
}

void listen(App& app, Invoke& call) {
  CallArgs args(call);
  auto name = event_name(args, call);
  if (!name) return call.resolver.reject(name.error());
  auto target = args.target("target", false);
  if (!target) return call.resolver.reject(target.error());
  auto handler = args.required_id("handler");
  if (!handler) return call.resolver.reject(handler.error());

  app.core()->events().subscribe_page(
      detail::PageSubscription{call.webview_label, call.window.label(), *name, *handler, *target});
  call.resolver.resolve(*handler);
}

void unlisten(App& app, Invoke& call) {
  CallArgs args(call);
  auto name = event_name(args, call);
  if (!name) return call.resolver.reject(name.error());
  auto id = args.required_id("eventId");
  if (!id) return call.resolver.reject(id.error());
  app.core()->events().unsubscribe_page(call.webview_label, *name, *id);
  call.resolver.resolve(nullptr);
}

// The emission runs as a runtime task, in the page's line: the program's listeners run on that
// worker, and the page's next emission waits for this one.
void emit(App& app, Invoke& call, bool targeted, event_service::PageLines& lines) {
  CallArgs args(call);
  EventTarget target = EventTarget::any();
  if (targeted) {
    auto read = args.target("target", true);
    if (!read) return call.resolver.reject(read.error());
    target = std::move(read).value();
  }
  auto name = event_name(args, call);
  if (!name) return call.resolver.reject(name.error());

  const nlohmann::json* payload = args.member("payload");
  nlohmann::json value = payload ? *payload : nlohmann::json();
  std::weak_ptr<detail::AppCore> weak = app.core();
  lines.push(app.runtime(), call.webview_label, [weak, target, name = std::move(name).value(),
                                                 value = std::move(value), resolver = call.resolver] {
    auto core = weak.lock();
    if (!core) return resolver.reject(detail::kSendFailed);
    auto status = core->emit(target, name, event_payload_text(&value));
    if (status.ok()) {
      resolver.resolve(nullptr);
    } else {
      resolver.reject(status.error());
    }
  });
}

}  // namespace

EventService::EventService() : lines_(std::make_shared<event_service::PageLines>()) {}

bool EventService::handle(App& app, Invoke& call) {
  if (call.command == "listen") {
    listen(app, call);
  } else if (call.command == "unlisten") {
    unlisten(app, call);
  } else if (call.command == "emit") {
    emit(app, call, false, *lines_);
  } else if (call.command == "emit_to") {
    emit(app, call, true, *lines_);
  } else {
    return false;
  }
  return true;
}

}  // namespace shell
