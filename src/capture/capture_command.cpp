#include "capture/capture_command.hpp"

#include <thread>

#include "capture/capture_tool.hpp"
#include "commands/labels.hpp"
#include "commands/tray_placement.hpp"

namespace brindlewick::capture {

namespace {

shell::Task<shell::Result<std::optional<std::string>>> take_capture(shell::App app,
                                                                    shell::AsyncMutex<std::monostate>& turn) {
  auto held = co_await turn.lock();
  const auto main = app.get_window(kMainWindow);
  const auto tray = app.get_window(kTrayWindow);

  bool main_was_visible = false;
  if (main) {
    auto visible = main->is_visible();
    if (visible.ok() && *visible) {
      main_was_visible = true;
      (void)main->hide();
    }
  }
  if (tray) (void)tray->hide();

  auto& runtime = app.runtime();
  runtime.block_in_place([] { std::this_thread::sleep_for(kCapturePause); });
  CaptureRun run = runtime.block_in_place([] { return run_native_capture(); });

  // The windows come back whatever the capture gave.
  if (main_was_visible) (void)main->show();
  if (tray) show_at_tray(app, *tray);
  co_return capture_answer(std::move(run));
}

}  // namespace

// A plain function: the coroutine gets its arguments as moved named objects (see signin.hpp).
shell::Task<shell::Result<std::optional<std::string>>> start_native_capture(shell::App app,
                                                                            shell::AsyncMutex<std::monostate>& turn) {
  return take_capture(std::move(app), turn);
}

}  // namespace brindlewick::capture
