#include "services/event/call_args.hpp"

#include <variant>

#include "services/common/page_args.hpp"

namespace shell::event_service {

using page_args::wrong_type;

Error CallArgs::invalid(std::string_view key, std::string cause) const {
  return make_error("invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + cause);
}

const nlohmann::json* CallArgs::member(std::string_view key) const {
  const auto* body = std::get_if<nlohmann::json>(&call_.body);
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

Result<const nlohmann::json*> CallArgs::present(std::string_view key) const {
  if (std::holds_alternative<std::vector<uint8_t>>(call_.body)) {
    return invalid(key, "command " + call_.command + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  const nlohmann::json* value = member(key);
  if (!value || value->is_null()) {
    return invalid(key, "command " + call_.command + " missing required key " + std::string(key));
  }
  return value;
}

Result<std::string> CallArgs::required_string(std::string_view key) const {
  auto value = present(key);
  if (!value) return std::move(value).take_error();
  if (!(*value)->is_string()) return invalid(key, wrong_type(**value, "a string"));
  return (*value)->get<std::string>();
}

Result<uint64_t> CallArgs::required_id(std::string_view key) const {
  auto value = present(key);
  if (!value) return std::move(value).take_error();
  const nlohmann::json& v = **value;
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return invalid(key, wrong_type(v, "a non-negative integer"));
}

Result<EventTarget> CallArgs::target(std::string_view key, bool required) const {
  if (required) {
    auto value = present(key);
    if (!value) return std::move(value).take_error();
  }
  const nlohmann::json* value = member(key);
  if (!value || value->is_null()) return EventTarget::any();
  // A bare text is a label: the window (and its one web view) of that label.
  if (value->is_string()) return EventTarget::window(value->get<std::string>());
  if (!value->is_object()) return invalid(key, wrong_type(*value, "an event target"));

  auto kind_it = value->find("kind");
  if (kind_it == value->end() || !kind_it->is_string()) {
    return invalid(key, "an event target needs a `kind` text");
  }
  const std::string kind = kind_it->get<std::string>();
  if (kind == "Any" || kind == "App") return EventTarget::any();

  auto label_it = value->find("label");
  if (label_it == value->end() || !label_it->is_string()) {
    return invalid(key, "an event target of kind `" + kind + "` needs a `label` text");
  }
  std::string label = label_it->get<std::string>();
  if (kind == "Window" || kind == "WebviewWindow" || kind == "AnyLabel") return EventTarget::window(std::move(label));
  if (kind == "Webview") return EventTarget::webview(std::move(label));
  return invalid(key, "unknown event target kind `" + kind + "`");
}

}  // namespace shell::event_service
