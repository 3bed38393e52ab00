#pragma once
// The report a later process writes to the running instance: its working directory, two NUL
// bytes, and its arguments joined by single NUL bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services/single_instance.hpp"

namespace shell::single_instance {

std::string encode_report(std::string_view cwd, const std::vector<std::string>& args);
// nullopt for bytes that are not a report (no NUL pair after the directory).
std::optional<SecondLaunch> decode_report(std::string_view bytes);

bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace shell::single_instance
