#pragma once
// The labels by which the program reaches its two windows.

#include <string_view>

namespace brindlewick {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayWindow = "tray-window";

}  // namespace brindlewick
