#pragma once
// The messages between the shell (UI process) and its module in the web processes. The module
// builds them; the shell validates every one as untrusted input.

#include <cstddef>

namespace shell::gtk::bridge {

// Page to shell, the command calls a page made in one turn of its script, in order, each
// (s frame URL, s command, t call key, v body), where body is "s" (JSON text) or "ay" (raw
// bytes). The frame URL is the address of the document that made the call, as the module read
// it when that document's bridge was bound (never the address of a load the frame has started
// since); empty when the calling document is no longer the frame's current one. The key names
// the call in its answer. No reply: answers come back in kDeliveries.
inline constexpr const char kCalls[] = "shell-bridge.calls";
inline constexpr const char kCallsType[] = "(a(sstv))";

// Shell to page, answers and events for one web view, in the order the shell gave them: each
// entry a variant, either an answer (t call key, b resolved, s JSON text) or an event for one
// listener (t handler, t event id, s event name, s payload JSON).
inline constexpr const char kDeliveries[] = "shell-bridge.deliveries";
inline constexpr const char kDeliveriesType[] = "(av)";
inline constexpr const char kAnswerType[] = "(tbs)";
inline constexpr const char kEventType[] = "(ttss)";

// Limits on what a page may send.
inline constexpr size_t kMaxCommandBytes = 1024;
inline constexpr size_t kMaxBodyBytes = size_t{64} << 20;
// Calls wait for the end of the page's turn to go as one message, unless this many bytes of
// bodies are waiting: then they go at once, so one message stays small.
inline constexpr size_t kCallBatchBytes = size_t{64} << 10;
// At most this many calls or deliveries go in one message: reading an array of a GVariant that
// came from another process costs more per entry the longer the array is.
inline constexpr size_t kMaxEntriesPerMessage = 512;

}  // namespace shell::gtk::bridge
