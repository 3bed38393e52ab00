#pragma once
// The application handle, and the builder that starts the shell.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/image.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/service.hpp"
#include "shell/window.hpp"
#include "shell/window_options.hpp"

namespace shell {

class Backend;
namespace detail {
class AppCore;
}

using ListenerId = uint64_t;

struct TrayIconOptions {
  // Unique among the application's menu-bar icons; events carry it. Empty: the shell makes one.
  std::string id;
  Image icon;  // no pixels: a blank icon
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::function<void(App&, const TrayIconEvent&)> on_event;
};

// A cheap, copyable handle on the running application.
class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // Windows by label, from the shell's registry (answered on the calling thread).
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Creates a window with its web view; from another thread this waits for the main thread.
  Result<Window> create_window(const WindowOptions& options) const;

  // Events to every subscribed page of every window and to every in-program listener.
  Status emit(std::string_view event, std::string payload_json) const;
  Status emit_to(const EventTarget& target, std::string_view event, std::string payload_json) const;
  // An application-wide listener; it runs within the emission, on the emitting thread.
  ListenerId listen_any(std::string event, std::function<void(const Event&)> handler) const;
  void unlisten(ListenerId id) const;

  // The menu-bar icon; the shell keeps it for the run.
  Status create_tray_icon(TrayIconOptions options) const;
  // Whether the menu-bar icon exists and a system tray shows it now: without one, nothing on
  // screen can bring back a hidden window. Waits for the main thread's answer.
  Result<bool> tray_icon_shown() const;

  Result<std::optional<Monitor>> primary_monitor() const;
  Result<std::vector<Monitor>> available_monitors() const;

  // Runs `fn` on the main thread (at once when called there); fails after the loop ended.
  Status run_on_main_thread(std::function<void()> fn) const;
  bool is_main_thread() const;

  // Ends the event loop; the process then exits with `code`.
  void exit(int code) const;
  // Ends the event loop as `exit(0)` does; once every service's `on_exit` has run (the
  // single-instance guard has let go of its socket), the shell starts the program's own
  // executable again with this process's arguments, and this process exits.
  void restart() const;

  Runtime& runtime() const;
  const AppContext& context() const;

  // State managed by type (handed to the builder with `manage`).
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_ptr(typeid(T), true));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(state_ptr(typeid(T), false));
  }

  // A registered service by name, or nullptr.
  Service* service(std::string_view name) const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  void* state_ptr(const std::type_info& type, bool required) const;
  std::shared_ptr<detail::AppCore> core_;
};

using InvokeHandler = std::function<bool(App&, Invoke&)>;
using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;
using SetupHook = std::function<Status(App&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& service(std::unique_ptr<Service> service);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    return manage_any(typeid(T), std::shared_ptr<void>(value, value.get()));
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupHook hook);
  // The backend to run on; by default the one linked into the program.
  Builder& backend(std::shared_ptr<Backend> backend);
  // How a restart starts the next process, once the loop has ended and every service's
  // `on_exit` has run (default: the own executable with this process's arguments).
  Builder& relaunch(std::function<Status()> start);
  // Worker threads of the asynchronous runtime (0: one per hardware thread).
  Builder& runtime_workers(unsigned workers);
  // The registered services' names, in the order they will be initialized.
  std::vector<std::string> service_names() const;

  // Runs the shell on the calling thread, which becomes the main thread: initializes the
  // services in order, starts the event loop, creates the configured windows, runs the setup
  // hook. Returns the exit code once the loop has ended, or the start-up error.
  Result<int> run(AppContext context);

 private:
  Builder& manage_any(std::type_index type, std::shared_ptr<void> value);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// The backend linked into the program (the gtk or the headless library provides it).
std::shared_ptr<Backend> make_default_backend();

}  // namespace shell
