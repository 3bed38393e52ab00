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
// Before delivery the page's payload is written out again as compact JSON with the members of
// every object in ascending byte order of their names; an absent or null payload is "null".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/service.hpp"

namespace shell {

class EventService : public Service {
 public:
  static constexpr std::string_view kName = "event";

  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;
};

// The JSON text that subscribers receive for a payload that a page emitted (nullptr: absent).
std::string event_payload_text(const nlohmann::json* payload);

}  // namespace shell
