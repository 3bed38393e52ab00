#pragma once
// The way back to the page for one call: answered once, from any thread.

#include <atomic>
#include <memory>
#include <string>

namespace shell::detail {

class AppCore;

class AnswerChannel {
 public:
  AnswerChannel(std::weak_ptr<AppCore> app, std::string window_label, uint64_t callback)
      : app_(std::move(app)), window_label_(std::move(window_label)), callback_(callback) {}
  ~AnswerChannel();
  AnswerChannel(const AnswerChannel&) = delete;
  AnswerChannel& operator=(const AnswerChannel&) = delete;

  // Sends the answer unless one was sent already.
  void send(bool ok, std::string json_text);
  bool answered() const { return answered_.load(); }

 private:
  std::weak_ptr<AppCore> app_;
  std::string window_label_;
  uint64_t callback_;
  std::atomic<bool> answered_{false};
};

}  // namespace shell::detail
