#pragma once
// The calls a page's bridge hands over as one text: command \0 call number \0 body \0, one
// after another. Neither a command name (the bridge refuses one with a NUL) nor JSON text holds
// a NUL. The text is read whole before any call of it is taken: a text with a malformed entry
// is refused whole, so that no call of it reaches the shell while the page rejects them all.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace shell::gtk::bridge {

struct WrittenCall {
  std::string_view command;
  std::string_view call_text;  // the call number as written
  uint64_t call = 0;
  std::string_view body;
};

// Every call of `text`, in order; nothing when an entry is malformed.
inline std::optional<std::vector<WrittenCall>> read_written_calls(std::string_view text) {
  std::vector<WrittenCall> calls;
  while (!text.empty()) {
    const size_t command_end = text.find('\0');
    if (command_end == std::string_view::npos) return std::nullopt;
    const size_t call_end = text.find('\0', command_end + 1);
    if (call_end == std::string_view::npos) return std::nullopt;
    const size_t body_end = text.find('\0', call_end + 1);
    if (body_end == std::string_view::npos) return std::nullopt;
    WrittenCall entry;
    entry.command = text.substr(0, command_end);
    entry.call_text = text.substr(command_end + 1, call_end - command_end - 1);
    const char* first = entry.call_text.data();
    const char* last = first + entry.call_text.size();
    const auto [end, error] = std::from_chars(first, last, entry.call);
    if (error != std::errc() || end != last || entry.call == 0) return std::nullopt;
    entry.body = text.substr(call_end + 1, body_end - call_end - 1);
    calls.push_back(entry);
    text.remove_prefix(body_end + 1);
  }
  return calls;
}

}  // namespace shell::gtk::bridge
