#include "lib/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace brindlewick {

namespace {

std::string os_error(int code) {
  char buffer[256];
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

void* thread_main(void* arg) {
  const auto& work = *static_cast<const std::function<void()>*>(arg);
  const std::string name(kContextThreadName.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), name.c_str());
  work();
  return nullptr;
}

// The attributes, destroyed on every path.
class ThreadAttributes {
 public:
  ThreadAttributes() : status_(pthread_attr_init(&attr_)) {}
  ~ThreadAttributes() {
    if (status_ == 0) pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  int status() const { return status_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
  int status_;
};

shell::Error thread_failure(int code) {
  return shell::make_error("unable to create thread with 8MiB stack: " + os_error(code));
}

}  // namespace

shell::Status run_on_context_thread(const std::function<void()>& work) {
  ThreadAttributes attributes;
  if (attributes.status() != 0) return thread_failure(attributes.status());
  if (int rc = pthread_attr_setstacksize(attributes.get(), kContextThreadStack); rc != 0) return thread_failure(rc);
  pthread_t thread;
  auto* arg = const_cast<void*>(static_cast<const void*>(&work));
  if (int rc = pthread_create(&thread, attributes.get(), thread_main, arg); rc != 0) return thread_failure(rc);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace brindlewick
