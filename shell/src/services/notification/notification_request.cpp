/*
 * Reads and checks a page's JSON for notifications, channels and action types, producing typed
 * structs or an error that names the key and the command. For optional keys, absent and null are
 * treated the same way. `urgency_of` maps a channel importance onto the three freedesktop urgency
 * levels used when a notification is shown.
 */
#include "services/notification/notification_request.hpp"

namespace shell::notification {

namespace {

Error invalid(const std::string& key, const std::string& command, const std::string& what) {
  return make_error("invalid args `" + key + "` for command `" + command + "`: " + what);
}

// An absent or null key gives an empty optional. `max_bytes` counts bytes, not characters.
Result<std::optional<std::string>> optional_text(const nlohmann::json& o, const char* key, const std::string& command,
                                                 size_t max_bytes) {
  if (!o.contains(key) || o.at(key).is_null()) return std::optional<std::string>{};
  if (!o.at(key).is_string()) return invalid(key, command, "expected a string");
  auto text = o.at(key).get<std::string>();
  if (text.size() > max_bytes) return invalid(key, command, "longer than " + std::to_string(max_bytes) + " bytes");
  return std::optional<std::string>(std::move(text));
}

}  // namespace

// An unset sound is written as JSON null, so the key is always present.
nlohmann::json Channel::to_json() const {
  nlohmann::json j = {{"id", id}, {"name", name}, {"description", description}, {"importance", importance},
                      {"visibility", visibility}};
  j["sound"] = sound ? nlohmann::json(*sound) : nlohmann::json();
  return j;
}

// `page_form` keeps the whole options object exactly as the page gave it, including keys that are
// never read, so that events can echo it back.
Result<Request> read_request(const nlohmann::json& o, const std::string& command, int64_t now_epoch_ms) {
  if (!o.is_object()) return invalid("options", command, "expected an object with at least `title`");
  Request r;
  r.page_form = o;
  if (!o.contains("title") || !o.at("title").is_string()) return invalid("title", command, "expected a string");
  r.title = o.at("title").get<std::string>();
  if (r.title.size() > kMaxTitleBytes) return invalid("title", command, "longer than 1024 bytes");
  // The body may be omitted and then becomes empty. A body longer than 64 KiB is refused.
  auto body = optional_text(o, "body", command, kMaxBodyBytes);
  if (!body.ok()) return std::move(body).take_error();
  r.body = body->value_or("");
  // Each pair binds a key to the field it fills. An absent key leaves that field as an empty
  // optional.
  for (auto [key, out] : {std::pair{"icon", &r.icon}, std::pair{"sound", &r.sound},
                          std::pair{"channelId", &r.channel_id}, std::pair{"actionTypeId", &r.action_type_id}}) {
    auto text = optional_text(o, key, command, 4096);
    if (!text.ok()) return std::move(text).take_error();
    *out = std::move(text).value();
  }
  if (o.contains("silent") && !o.at("silent").is_null()) {
    if (!o.at("silent").is_boolean()) return invalid("silent", command, "expected a boolean");
    r.silent = o.at("silent").get<bool>();
  }
  if (o.contains("id") && !o.at("id").is_null()) {
    const auto& id = o.at("id");
    // Only JSON integers from 1 to INT32_MAX are accepted. A float such as 2.0 fails
    // `is_number_integer` and is refused.
    if (!id.is_number_integer() || id.get<int64_t>() < 1 || id.get<int64_t>() > INT32_MAX) {
      return invalid("id", command, "expected a whole number from 1 to 2147483647");
    }
    r.id = static_cast<int32_t>(id.get<int64_t>());
  }
  // `at` wins when both keys are present. For example, with `at` = now+5000 the delay is 5000,
  // while an `at` in the past becomes 0. A negative `in` is refused, and fractional values are
  // truncated. Delays beyond `kMaxDelayMs` (366 days) are refused.
  if (o.contains("schedule") && !o.at("schedule").is_null()) {
    const auto& s = o.at("schedule");
    int64_t delay = -1;
    if (s.is_object() && s.contains("at") && s.at("at").is_number()) {
      delay = static_cast<int64_t>(s.at("at").get<double>()) - now_epoch_ms;
      if (delay < 0) delay = 0;
    } else if (s.is_object() && s.contains("in") && s.at("in").is_number() && s.at("in").get<double>() >= 0) {
      delay = static_cast<int64_t>(s.at("in").get<double>());
    } else {
      return invalid("schedule", command, "expected {at: milliseconds since the epoch} or {in: milliseconds}");
    }
    if (delay > kMaxDelayMs) return invalid("schedule", command, "more than a year ahead");
    r.delay_ms = delay;
  }
  return r;
}

// The channel id must be 1 to 256 bytes. `name` must be a string but may be empty. `importance`
// defaults to 3 and `visibility` to 1 unless given.
Result<Channel> read_channel(const nlohmann::json& o) {
  const std::string command = "create_channel";
  if (!o.is_object()) return invalid("id", command, "expected an object with `id` and `name`");
  Channel c;
  if (!o.contains("id") || !o.at("id").is_string() || o.at("id").get<std::string>().empty() ||
      o.at("id").get<std::string>().size() > 256) {
    return invalid("id", command, "expected a non-empty string of at most 256 bytes");
  }
  c.id = o.at("id").get<std::string>();
  if (!o.contains("name") || !o.at("name").is_string()) return invalid("name", command, "expected a string");
  c.name = o.at("name").get<std::string>();
  auto description = optional_text(o, "description", command, 4096);
  if (!description.ok()) return std::move(description).take_error();
  c.description = description->value_or("");
  auto sound = optional_text(o, "sound", command, 4096);
  if (!sound.ok()) return std::move(sound).take_error();
  c.sound = std::move(sound).value();
  if (o.contains("importance") && !o.at("importance").is_null()) {
    const auto& v = o.at("importance");
    // Only integers 0 through 4 are accepted. Values such as 3.0 or 5 are refused.
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 4) {
      return invalid("importance", command, "expected 0 (none) to 4 (high)");
    }
    c.importance = static_cast<int>(v.get<int64_t>());
  }
  if (o.contains("visibility") && !o.at("visibility").is_null()) {
    const auto& v = o.at("visibility");
    if (!v.is_number_integer() || v.get<int64_t>() < -1 || v.get<int64_t>() > 1) {
      return invalid("visibility", command, "expected -1 (secret), 0 (private) or 1 (public)");
    }
    c.visibility = static_cast<int>(v.get<int64_t>());
  }
  return c;
}

// Every type needs a string id and an `actions` array, and every action needs a string id and
// title. A repeated type id replaces the earlier entry in the map.
Result<std::map<std::string, std::vector<Action>>> read_action_types(const nlohmann::json& args) {
  const std::string command = "register_action_types";
  if (!args.is_object() || !args.contains("types") || !args.at("types").is_array()) {
    return invalid("types", command, "expected an array of {id, actions: [{id, title}]}");
  }
  std::map<std::string, std::vector<Action>> types;
  for (const auto& type : args.at("types")) {
    if (!type.is_object() || !type.contains("id") || !type.at("id").is_string() || !type.contains("actions") ||
        !type.at("actions").is_array()) {
      return invalid("types", command, "expected an array of {id, actions: [{id, title}]}");
    }
    std::vector<Action> actions;
    for (const auto& action : type.at("actions")) {
      if (!action.is_object() || !action.contains("id") || !action.at("id").is_string() ||
          !action.contains("title") || !action.at("title").is_string()) {
        return invalid("types", command, "every action needs a string `id` and a string `title`");
      }
      const auto id = action.at("id").get<std::string>();
      // "default" is kept out because the service always sends "default" as the action for a click
      // on the notification body.
      if (id.empty() || id == "default") return invalid("types", command, "an action id may not be empty or \"default\"");
      actions.push_back(Action{id, action.at("title").get<std::string>()});
    }
    // The count is checked only after all of a type's actions are read. For example, 17 valid
    // actions are rejected at this point.
    if (actions.size() > 16) return invalid("types", command, "at most 16 actions per type");
    types[type.at("id").get<std::string>()] = std::move(actions);
  }
  return types;
}

// Importance 4 or above gives 2, 3 gives 1, and anything lower (including negative values) gives
// 0. The default importance of 3 therefore gives urgency 1.
uint8_t urgency_of(int importance) {
  if (importance >= 4) return 2;
  if (importance == 3) return 1;
  return 0;
}

}  // namespace shell::notification
