#pragma once
// A notification as a page asks for it, read and checked before anything is shown.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace shell::notification {

struct Action {
  std::string id;
  std::string title;
};

struct Channel {
  std::string id;
  std::string name;
  std::string description;
  int importance = 3;  // 0 none, 1 min, 2 low, 3 default, 4 high
  std::optional<std::string> sound;
  int visibility = 1;  // -1 secret, 0 private, 1 public
  nlohmann::json to_json() const;
};

struct Request {
  std::optional<int32_t> id;
  std::string title;
  std::string body;
  std::optional<std::string> icon;
  std::optional<std::string> sound;
  bool silent = false;
  std::optional<std::string> channel_id;
  std::optional<std::string> action_type_id;
  std::optional<int64_t> delay_ms;  // scheduled: shown this long after the call
  nlohmann::json page_form;         // the options as the page gave them (echoed in events)
};

inline constexpr size_t kMaxTitleBytes = 1024;
inline constexpr size_t kMaxBodyBytes = 64 * 1024;
inline constexpr int64_t kMaxDelayMs = int64_t{366} * 24 * 3600 * 1000;

// Reads one notification's options ({title, body?, icon?, sound?, silent?, id?, channelId?,
// actionTypeId?, schedule?: {at: ms since the epoch} | {in: ms}}).
Result<Request> read_request(const nlohmann::json& options, const std::string& command, int64_t now_epoch_ms);
Result<Channel> read_channel(const nlohmann::json& options);
// {types: [{id, actions: [{id, title}]}]}
Result<std::map<std::string, std::vector<Action>>> read_action_types(const nlohmann::json& args);

// freedesktop urgency (0 low, 1 normal, 2 critical) of a channel importance.
uint8_t urgency_of(int importance);

}  // namespace shell::notification
