/*
 * Builds the JSON text a page receives for one tray icon event: the icon's id and rid, the event
 * type, the pointer position and the icon's rectangle. Clicks and double-clicks add `button`, and
 * single clicks also add `buttonState`.
 */
#include "shell/services/tray.hpp"

namespace shell {

namespace {

const char* type_name(TrayEventKind kind) {
  switch (kind) {
    case TrayEventKind::Click:
      return "Click";
    case TrayEventKind::DoubleClick:
      return "DoubleClick";
    case TrayEventKind::Enter:
      return "Enter";
    case TrayEventKind::Move:
      return "Move";
    case TrayEventKind::Leave:
      return "Leave";
  }
  // Reached only when kind holds a value outside the listed enumerators; such a value is reported
  // as "Click".
  return "Click";
}

const char* button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "Left";
    case MouseButton::Right:
      return "Right";
    case MouseButton::Middle:
      return "Middle";
  }
  return "Left";
}

}  // namespace

nlohmann::json tray_event_payload(const TrayIconEvent& event, std::string_view id, uint32_t rid) {
  nlohmann::json payload = {
      {"id", std::string(id)},
      {"rid", rid},
      {"type", type_name(event.kind)},
      {"position", {{"x", event.pointer.x}, {"y", event.pointer.y}}},
      {"rect",
       {{"position", {{"x", event.rect.position.x}, {"y", event.rect.position.y}}},
        {"size", {{"width", event.rect.size.width}, {"height", event.rect.size.height}}}}},
  };
  if (event.kind == TrayEventKind::Click || event.kind == TrayEventKind::DoubleClick) {
    payload["button"] = button_name(event.button);
  }
  if (event.kind == TrayEventKind::Click) {
    // Any state other than Up is sent as "Down".
    payload["buttonState"] = event.button_state == MouseButtonState::Up ? "Up" : "Down";
  }
  return payload;
}

}  // namespace shell
