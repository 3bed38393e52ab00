#include "program_harness.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "commands/setup_shell.hpp"
#include "lib/startup.hpp"

namespace brindlewick::testing {

std::string unique_identifier() {
  static std::atomic<int> counter{0};
  return "io.brindlewick.program-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

shell::AppContext test_context() {
  shell::AppContext context;
  context.config.product_name = "Brindlewick";
  context.config.version = "0.1.9";
  context.config.identifier = unique_identifier();
  context.config.frontend_url = kFrontend;
  shell::WindowConfig main;
  main.options.label = "main";
  main.options.url = "index.html";
  main.options.width = 1500;
  main.options.height = 900;
  main.options.transparent = true;
  main.options.decorations = false;
  context.config.windows.push_back(main);
  return context;
}

shell::Monitor retina_display(shell::PhysicalPosition new_windows) {
  return shell::Monitor{"Built-in", {2880, 1800}, {0, 0}, {new_windows, {2880, 1700}}, 2.0};
}

shell::TrayIconEvent tray_event(shell::TrayEventKind kind, shell::MouseButton button, shell::MouseButtonState state,
                                shell::PhysicalRect rect) {
  shell::TrayIconEvent event;
  event.kind = kind;
  event.button = button;
  event.button_state = state;
  event.rect = rect;
  return event;
}

shell::TrayIconEvent left_click(shell::PhysicalRect rect) {
  return tray_event(shell::TrayEventKind::Click, shell::MouseButton::Left, shell::MouseButtonState::Up, rect);
}

RunningProgram::RunningProgram(Options options)
    : backend(shell::headless::make_headless_backend()), state(options.state) {
  if (options.prepare) options.prepare(*backend);
  auto builder = make_builder(state, test_tray_icon_png(), options.environment);
  std::promise<shell::App> started;
  auto app_future = started.get_future();
  const bool run_setup = options.run_setup;
  builder.backend(backend).setup([&started, run_setup](shell::App& running) {
    started.set_value(running);
    return run_setup ? setup_shell(running, test_tray_icon_png()) : shell::Status{};
  });
  thread_ = std::thread([b = std::move(builder), c = std::move(options.context)]() mutable {
    auto code = b.run(std::move(c));
    EXPECT_TRUE(code.ok()) << (code.ok() ? "" : code.error());
  });
  app = app_future.get();
  backend->wait_until_ready();
}

RunningProgram::~RunningProgram() {
  app.exit(0);
  thread_.join();
}

shell::headless::Answer RunningProgram::call(const std::string& label, const std::string& command,
                                             shell::InvokeBody args, std::optional<std::string> page_url) {
  auto answer = backend->invoke_and_wait(label, command, std::move(args), std::move(page_url));
  backend->sync();
  return answer;
}

void RunningProgram::send(const shell::TrayIconEvent& event) {
  backend->send_tray_event(event);
  backend->sync();
}

void RunningProgram::send(const std::string& label, const shell::WindowEvent& event) {
  backend->send_window_event(label, event);
  backend->sync();
}

shell::headless::WindowRecord RunningProgram::window(const std::string& label) const {
  auto record = backend->window(label);
  EXPECT_TRUE(record.has_value()) << "no window " << label;
  return record.value_or(shell::headless::WindowRecord{});
}

std::vector<std::string> RunningProgram::scripts(const std::string& label) const {
  std::vector<std::string> out;
  for (const auto& r : backend->page_log(label)) {
    if (r.kind == shell::headless::PageRecord::Kind::Eval) out.push_back(r.payload);
  }
  return out;
}

shell::Window RunningProgram::handle(const std::string& label) const { return *app.get_window(label); }

}  // namespace brindlewick::testing
