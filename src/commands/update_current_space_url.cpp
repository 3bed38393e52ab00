#include "commands/labels.hpp"
#include "commands/tray_page.hpp"
#include "commands/window_commands.hpp"

namespace brindlewick {

namespace {

shell::Task<> store_space(shell::App app, AppState& state, std::optional<std::string> new_space_url) {
  auto stored = co_await state.current_space_url.lock();
  if (*stored == new_space_url) co_return;  // both absent, or the same text
  std::string script;
  if (new_space_url) {
    *stored = new_space_url;
    script = tray_page_script(tray_page_path(new_space_url));
  } else {
    stored->reset();
    script = tray_page_script(kDefaultTrayPage);
  }
  // The value stays stored even when there is no tray window yet: it will open on it.
  if (auto tray = app.get_window(kTrayWindow)) (void)tray->eval(std::move(script));
}

}  // namespace

// A plain function: the coroutine gets its arguments as moved named objects (see signin.hpp).
shell::Task<> update_current_space_url(shell::App app, AppState& state, std::optional<std::string> new_space_url) {
  return store_space(std::move(app), state, std::move(new_space_url));
}

}  // namespace brindlewick
