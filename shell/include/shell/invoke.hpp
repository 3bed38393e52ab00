#pragma once
// A command call from a page, and the means to answer it.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/window.hpp"

namespace shell {

using InvokeBody = std::variant<nlohmann::json, std::vector<uint8_t>>;

namespace detail {
class AnswerChannel;
}

// Answers one call exactly once; later answers are ignored. Copies share the call. A call
// whose every copy of the resolver is dropped unanswered is rejected.
class InvokeResolver {
 public:
  explicit InvokeResolver(std::shared_ptr<detail::AnswerChannel> channel) : channel_(std::move(channel)) {}
  void resolve(const nlohmann::json& value) const;
  void resolve_json(std::string json_text) const;  // already-written JSON
  void reject(std::string message) const;
  bool answered() const;

 private:
  std::shared_ptr<detail::AnswerChannel> channel_;
};

struct Invoke {
  std::string command;  // the program's command name, or a service's command name alone
  InvokeBody body;
  Window window;  // the calling page's window
  std::string webview_label;
  std::string page_url;
  std::vector<GrantEntry> acl;  // grant entries resolved for a service command
  InvokeResolver resolver;
};

}  // namespace shell
