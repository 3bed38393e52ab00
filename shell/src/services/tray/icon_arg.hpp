#pragma once
// The `icon` argument of the tray commands: an image resource id (kind "image"), the bytes of
// a PNG file as an array of numbers, or {rgba, width, height}; null or absent is no icon.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/image.hpp"
#include "shell/result.hpp"

namespace shell::tray {

// The image `value` names for a page of `webview`; errors are the argument's cause alone.
Result<Image> read_icon(const App& app, std::string_view webview, const nlohmann::json* value);

}  // namespace shell::tray
