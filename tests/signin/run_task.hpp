#pragma once
// Runs a task on a runtime from the test's own thread and waits for its result.

#include <future>
#include <utility>

#include "shell/runtime.hpp"

namespace brindlewick::signin::fixture {

template <class T>
shell::Task<> deliver(shell::Task<T> task, std::promise<T>* done) {
  done->set_value(co_await std::move(task));
}

inline shell::Task<> deliver(shell::Task<void> task, std::promise<void>* done) {
  co_await std::move(task);
  done->set_value();
}

// Starts `task` on `runtime`; the future gives its result.
template <class T>
std::future<T> start(shell::Runtime& runtime, shell::Task<T> task) {
  auto* done = new std::promise<T>();
  std::future<T> result = done->get_future();
  runtime.spawn([](shell::Task<T> t, std::promise<T>* p) -> shell::Task<> {
    co_await deliver(std::move(t), p);
    delete p;
  }(std::move(task), done));
  return result;
}

template <class T>
T run(shell::Runtime& runtime, shell::Task<T> task) {
  return start(runtime, std::move(task)).get();
}

}  // namespace brindlewick::signin::fixture
