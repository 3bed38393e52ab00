#pragma once
// The command calls of one window's pages, handed to the shell in the order they came. A JSON
// body big enough to hold up the main thread is read on a worker thread; the calls after it
// wait for it, so the shell still sees every call in order.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "shell/invoke.hpp"

namespace shell::gtk {

// One call as the bridge received it: its body read, or the reason it cannot be.
struct ReceivedCall {
  uint64_t id = 0;
  std::string webview_label;
  std::string url;
  std::string command;
  InvokeBody body;
  std::optional<std::string> refusal;  // set when the body is not what a call may carry
};

class CallQueue : public std::enable_shared_from_this<CallQueue> {
 public:
  // JSON bodies of this many bytes or more are read off the main thread.
  static constexpr size_t kWorkerJsonBytes = size_t{64} << 10;

  // `deliver` runs on the main thread, once per call, in the order the calls were pushed.
  explicit CallQueue(std::function<void(ReceivedCall)> deliver) : deliver_(std::move(deliver)) {}
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // A call whose body is read already.
  void push(ReceivedCall call);
  // A call whose body is JSON text (`text`, a GVariant of type "s", referenced here).
  void push_json(ReceivedCall call, GVariant* text);
  // Nothing more is delivered: the window is going.
  void close();

  // Reads JSON text as a call body; a refusal when it is not JSON or too long.
  static void read_json(ReceivedCall& call, GVariant* text);

 private:
  struct Entry {
    ReceivedCall call;
    bool ready = false;
  };
  static void read_on_worker(GTask* task, gpointer source, gpointer data, GCancellable* cancellable);
  static void read_done(GObject* source, GAsyncResult* result, gpointer data);
  void deliver_ready();

  std::function<void(ReceivedCall)> deliver_;
  std::deque<std::shared_ptr<Entry>> entries_;  // calls not yet delivered, oldest first
  bool delivering_ = false;
  bool closed_ = false;
};

}  // namespace shell::gtk
