#pragma once
// A shell service: registered with the builder, initialized in registration order when the
// shell starts, reachable from pages as "plugin:<name>|<command>".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/events.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"
#include "shell/window_options.hpp"

namespace shell {

class App;

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;

  // Called in registration order before any window exists, with the service's settings from
  // the configuration (null when it has none). A failure stops the start-up.
  virtual Status initialize(App& app, const nlohmann::json& settings) {
    (void)app;
    (void)settings;
    return {};
  }
  // Called on the main thread for every window about to be created (the configured ones and
  // those made later), before it exists or is shown: the service may change its options.
  virtual void before_window_created(App& app, WindowOptions& options) {
    (void)app;
    (void)options;
  }
  // Called once the event loop is ready, the configured windows exist and the first one's page
  // has started loading, just before the setup hook.
  virtual void on_ready(App& app) { (void)app; }
  // A script added to every page of every window before the page's own scripts run.
  virtual std::string page_script() const { return {}; }
  // A granted command for this service (`call.command` is the command name alone). Return
  // false when the service has no such command; the shell then rejects it as not found.
  virtual bool handle(App& app, Invoke& call) {
    (void)app;
    (void)call;
    return false;
  }
  virtual void on_window_event(App& app, const Window& window, const WindowEvent& event) {
    (void)app;
    (void)window;
    (void)event;
  }
  // Called on the main thread when the document of the web view `webview` went away (a reload,
  // a navigation, its window closed): what its page made goes with it.
  virtual void on_page_gone(App& app, const std::string& webview) {
    (void)app;
    (void)webview;
  }
  // Called on the main thread when the event loop has ended, before the process exits.
  virtual void on_exit(App& app) { (void)app; }
};

}  // namespace shell
