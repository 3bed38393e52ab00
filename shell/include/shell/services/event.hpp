#pragma once
// The event service ("event"): events between pages and the program.
//
// Page commands (through the bridge, after the access check):
//   plugin:event|listen    {event, target?: {kind, label?} | label, handler}  -> handler
//   plugin:event|unlisten  {event, eventId}                                    -> null
//   plugin:event|emit      {event, payload?}                                   -> null
//   plugin:event|emit_to   {target, event, payload?}                           -> null
//
// A page's subscription is kept per web view under the handler id the page chose; that id is
// also the one it unsubscribes with. An emission from a page runs as a runtime task: the
// program's listeners run there, and the deliveries to pages are queued for the main thread.
// A page's emissions are made in the order it called, so its events arrive in that order.
// Before delivery the page's payload is written out again as compact JSON with the members of
// every object in ascending byte order of their names; an absent or null payload is "null".

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/service.hpp"

namespace shell {

namespace event_service {
class PageLines;
}

class EventService : public Service {
 public:
  static constexpr std::string_view kName = "event";
  EventService();

  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;

 private:
  std::shared_ptr<event_service::PageLines> lines_;
};

// The JSON text that subscribers receive for a payload that a page emitted (nullptr: absent).
std::string event_payload_text(const nlohmann::json* payload);

}  // namespace shell
