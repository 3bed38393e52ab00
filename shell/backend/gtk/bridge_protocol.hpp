#pragma once
// The messages between the shell (UI process) and its module in the web processes. The module
// builds them; the shell validates every one as untrusted input.

#include <cstddef>

namespace shell::gtk::bridge {

// Page to shell, one command call: (s frame URL, s command, v body), where body is "s" (JSON
// text) or "ay" (raw bytes). The frame URL is the address of the document that made the call,
// as the module read it when that document's bridge was bound (never the address of a load the
// frame has started since); empty when the calling document is no longer the frame's current
// one. Answered with a reply of the same name: (b resolved, s JSON text).
inline constexpr const char kInvoke[] = "shell-bridge.invoke";
inline constexpr const char kInvokeType[] = "(ssv)";
inline constexpr const char kAnswerType[] = "(bs)";

// Shell to page, the events of one main-thread turn for one web view, in order, each for one
// listener: (a(t handler, t event id, s event name, s payload JSON)).
inline constexpr const char kEvents[] = "shell-bridge.events";
inline constexpr const char kEventsType[] = "(a(ttss))";

// Limits on what a page may send.
inline constexpr size_t kMaxCommandBytes = 1024;
inline constexpr size_t kMaxBodyBytes = size_t{64} << 20;

}  // namespace shell::gtk::bridge
