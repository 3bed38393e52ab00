#pragma once
// Answers a page's call from a command's result: a value resolves it with its JSON form (no
// value: null), an error rejects it with the error's text.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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
nlohmann::json answer_value(T&& value) {
  return nlohmann::json(std::forward<T>(value));
}
template <class T>
nlohmann::json answer_value(std::optional<T>&& value) {
  return value ? answer_value(std::move(*value)) : nlohmann::json(nullptr);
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

// The same for a result that is given away: its value moves into the answer (a capture's
// data URL can be large).
template <class T>
  requires(!std::is_void_v<T>)
void answer(const shell::InvokeResolver& resolver, shell::Result<T>&& result) {
  if (result.ok()) {
    resolver.resolve(answer_value(std::move(result).value()));
  } else {
    resolver.reject(result.error());
  }
}

}  // namespace brindlewick
