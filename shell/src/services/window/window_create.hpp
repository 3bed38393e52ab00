#pragma once
// Windows and web views that a page creates.

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace shell::window_service {

// Whether `label` names a window or a web view already (main thread).
bool label_in_use(App& app, std::string_view label);

// `plugin:window|create` {options: {label, url?, title?, width?, height?, x?, y?, ...}}.
Status create_window(App& app, const Invoke& call);

}  // namespace shell::window_service
