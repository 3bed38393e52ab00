#pragma once
// The way back to the page for one call: answered once, from any thread.

#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace shell::detail {

class AppCore;

class AnswerChannel : public std::enable_shared_from_this<AnswerChannel> {
 public:
  AnswerChannel(std::weak_ptr<AppCore> app, std::string window_label, uint64_t callback)
      : app_(std::move(app)), window_label_(std::move(window_label)), callback_(callback) {}
  ~AnswerChannel();
  AnswerChannel(const AnswerChannel&) = delete;
  AnswerChannel& operator=(const AnswerChannel&) = delete;

  // Sends the answer unless one was sent already.
  void send(bool ok, std::string json_text);
  // Sends `value` as the answer unless one was sent already. A big value answered on the main
  // thread is written on a runtime worker, so the main thread is not held up.
  void send_value(const nlohmann::json& value);
  bool answered() const { return answered_.load(); }

 private:
  void deliver(bool ok, std::string json_text);

  std::weak_ptr<AppCore> app_;
  std::string window_label_;
  uint64_t callback_;
  std::atomic<bool> answered_{false};
};

}  // namespace shell::detail
