#pragma once
// One line of work per page: a page's emissions are made in the order the page called, one at a
// time, on the runtime, while the lines of different pages run side by side.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/runtime.hpp"

namespace shell::event_service {

class PageLines : public std::enable_shared_from_this<PageLines> {
 public:
  // Runs `job` on `runtime` after every job pushed before it for `webview` has run.
  void push(Runtime& runtime, const std::string& webview, std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      auto& line = lines_[webview];
      line.push_back(std::move(job));
      if (line.size() > 1) return;  // the task working through this line takes it too
    }
    runtime.spawn([self = shared_from_this(), webview] { self->work_through(webview); });
  }

 private:
  void work_through(const std::string& webview) {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto& line = lines_[webview];
      auto job = std::move(line.front());
      lock.unlock();
      job();
      lock.lock();
      auto& after = lines_[webview];
      after.pop_front();
      if (after.empty()) {
        lines_.erase(webview);
        return;
      }
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::deque<std::function<void()>>> lines_;
};

}  // namespace shell::event_service
