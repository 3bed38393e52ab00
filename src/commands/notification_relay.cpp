#include "commands/notification_relay.hpp"

#include <nlohmann/json.hpp>

#include "commands/labels.hpp"
#include "lib/quoted_form.hpp"

namespace brindlewick {
namespace {

void write_line(std::FILE* to, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

}  // namespace

std::string custom_notification_click_json(std::string_view payload_text) {
  return "{\"notification_data\":" +
         nlohmann::json(std::string(payload_text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

void relay_notification_click(const shell::App& app, const shell::Event& event, std::FILE* out, std::FILE* err) {
  try {
    write_line(out, "Notification clicked: " + quoted_form(event.payload, InvalidUtf8::AsReplacement) + "\n");
    std::string payload = custom_notification_click_json(event.payload);
    auto main = app.get_window(kMainWindow);
    if (!main) return;
    auto status = main->emit("custom-notification-click", std::move(payload));
    if (!status.ok()) write_line(err, "Failed to emit event: " + status.error() + "\n");
  } catch (...) {
    // Running out of memory drops this click; the subscriber stays.
  }
}

void relay_notification_click(const shell::App& app, const shell::Event& event) {
  relay_notification_click(app, event, stdout, stderr);
}

}  // namespace brindlewick
