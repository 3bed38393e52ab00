#pragma once
// Answers a page's call from a command's result: a value resolves it with its JSON form (no
// value: null), an error rejects it with the error's text.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace brindlewick {

inline void answer(const shell::InvokeResolver& resolver, const shell::Status& status) {
  if (status.ok()) {
    resolver.resolve(nullptr);
  } else {
    resolver.reject(status.error());
  }
}

template <class T>
nlohmann::json answer_value(const T& value) {
  return nlohmann::json(value);
}
template <class T>
nlohmann::json answer_value(const std::optional<T>& value) {
  return value ? answer_value(*value) : nlohmann::json(nullptr);
}

// Strings, booleans and optional values of them; an absent value is null.
template <class T>
void answer(const shell::InvokeResolver& resolver, const shell::Result<T>& result) {
  if (result.ok()) {
    resolver.resolve(answer_value(result.value()));
  } else {
    resolver.reject(result.error());
  }
}

}  // namespace brindlewick
