#pragma once
// The program on the headless backend, in a thread of its own (its main thread), with a
// hand-made application context.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/app_state.hpp"
#include "lib/command_environment.hpp"
#include "shell/app.hpp"
#include "shell/headless.hpp"

namespace brindlewick::testing {

inline constexpr const char* kFrontend = "https://app.brindlewick.io/";

// An application identifier of its own for every program, so that each has its own
// single-instance socket and none takes another for a running instance.
std::string unique_identifier();

// The configuration's window "main" (1500 x 900, transparent, no decorations) on the frontend.
shell::AppContext test_context();
std::span<const uint8_t> test_tray_icon_png();

// A display of 2880 x 1800 physical pixels at scale 2, new windows appearing at `new_windows`.
shell::Monitor retina_display(shell::PhysicalPosition new_windows = {100, 100});

shell::TrayIconEvent tray_event(shell::TrayEventKind kind, shell::MouseButton button, shell::MouseButtonState state,
                                shell::PhysicalRect rect = {{2400, 0}, {44, 44}});
shell::TrayIconEvent left_click(shell::PhysicalRect rect = {{2400, 0}, {44, 44}});

class RunningProgram {
 public:
  struct Options {
    shell::AppContext context = test_context();
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    // Set-up of the window system before the start (monitors, failures).
    std::function<void(shell::headless::HeadlessBackend&)> prepare;
    // false: the setup step does nothing, so no tray window exists.
    bool run_setup = true;
    std::shared_ptr<CommandEnvironment> environment = CommandEnvironment::builtin();
  };

  RunningProgram() : RunningProgram(Options{}) {}
  explicit RunningProgram(Options options);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // A page of window `label` calls `command`; waits for the answer and for the window moves
  // and resizes that the command requested.
  shell::headless::Answer call(const std::string& label, const std::string& command, shell::InvokeBody args,
                               std::optional<std::string> page_url = std::nullopt);
  // The window system reports an icon event; waits until the program has handled it.
  void send(const shell::TrayIconEvent& event);
  void send(const std::string& label, const shell::WindowEvent& event);

  shell::headless::WindowRecord window(const std::string& label) const;
  std::vector<std::string> scripts(const std::string& label) const;
  shell::Window handle(const std::string& label) const;

  std::shared_ptr<shell::headless::HeadlessBackend> backend;
  std::shared_ptr<AppState> state;
  shell::App app{nullptr};

 private:
  std::thread thread_;
};

// Options whose setup step does nothing: no tray window, no menu-bar icon.
inline RunningProgram::Options without_setup() {
  RunningProgram::Options options;
  options.run_setup = false;
  return options;
}

}  // namespace brindlewick::testing
