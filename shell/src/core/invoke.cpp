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
  deliver(ok, std::move(json_text));
}

namespace {

// Values whose text is this long or longer are written off the main thread.
constexpr size_t kWorkerAnswerBytes = size_t{64} << 10;

// Whether `value`'s text is surely shorter than `budget` bytes (a rough count that stops as soon
// as it runs out, so a big value costs no more to look at than a small one).
bool is_small(const nlohmann::json& value, size_t& budget) {
  const size_t own = value.is_string() ? value.get_ref<const std::string&>().size() + 2 : 8;
  if (own >= budget) return false;
  budget -= own;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key.size() + 4 >= budget) return false;
      budget -= key.size() + 4;
      if (!is_small(member, budget)) return false;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (!is_small(element, budget)) return false;
    }
  }
  return true;
}

}  // namespace

void AnswerChannel::send_value(const nlohmann::json& value) {
  size_t budget = kWorkerAnswerBytes;
  auto app = app_.lock();
  if (!app || !app->queue().is_main_thread() || is_small(value, budget)) {
    send(true, value.dump());
    return;
  }
  if (answered_.exchange(true)) return;
  // The copy keeps the value for the worker; it is far cheaper than writing its text.
  app->runtime().spawn([this, keep = shared_from_this(), copy = value] {
    std::string text;
    try {
      text = copy.dump();
    } catch (const nlohmann::json::exception& error) {
      // Text that is not UTF-8 cannot be written as JSON: the call fails, the program goes on.
      deliver(false, nlohmann::json(std::string("the answer cannot be written: ") + error.what()).dump());
      return;
    }
    deliver(true, std::move(text));
  });
}

void AnswerChannel::deliver(bool ok, std::string json_text) {
  if (auto app = app_.lock()) app->answer(window_label_, callback_, ok, std::move(json_text));
}

}  // namespace detail

void InvokeResolver::resolve(const nlohmann::json& value) const { channel_->send_value(value); }
void InvokeResolver::resolve_json(std::string json_text) const { channel_->send(true, std::move(json_text)); }
void InvokeResolver::reject(std::string message) const { channel_->send(false, nlohmann::json(message).dump()); }
bool InvokeResolver::answered() const { return channel_->answered(); }

}  // namespace shell
