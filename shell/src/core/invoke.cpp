#include "shell/invoke.hpp"

#include "core/answer_channel.hpp"
#include "core/app_core.hpp"

namespace shell {

namespace detail {

AnswerChannel::~AnswerChannel() {
  // Every call is answered: one dropped without an answer is rejected.
  if (!answered_.load()) send(false, nlohmann::json("the command ended without an answer").dump());
}

void AnswerChannel::send(bool ok, std::string json_text) {
  if (answered_.exchange(true)) return;
  if (auto app = app_.lock()) app->answer(window_label_, callback_, ok, std::move(json_text));
}

}  // namespace detail

void InvokeResolver::resolve(const nlohmann::json& value) const { channel_->send(true, value.dump()); }
void InvokeResolver::resolve_json(std::string json_text) const { channel_->send(true, std::move(json_text)); }
void InvokeResolver::reject(std::string message) const { channel_->send(false, nlohmann::json(message).dump()); }
bool InvokeResolver::answered() const { return channel_->answered(); }

}  // namespace shell
