#include "shell/window.hpp"

#include "core/app_core.hpp"

namespace shell {

using detail::kSendFailed;

const std::string& Window::label() const { return core_->label(); }

App Window::app() const { return App(core_->app()); }

Status Window::show() const { return core_->action([](NativeWindow& n) { n.show(); }); }
Status Window::hide() const { return core_->action([](NativeWindow& n) { n.hide(); }); }
Status Window::set_focus() const { return core_->action([](NativeWindow& n) { n.focus(); }); }
Status Window::minimize() const { return core_->action([](NativeWindow& n) { n.minimize(); }); }
Status Window::unminimize() const { return core_->action([](NativeWindow& n) { n.unminimize(); }); }
Status Window::eval(std::string script) const {
  return core_->action([script = std::move(script)](NativeWindow& n) { n.eval(script); });
}
Status Window::navigate(std::string url) const {
  return core_->action([url = std::move(url)](NativeWindow& n) { n.navigate(url); });
}

Status Window::close() const {
  auto app = core_->app();
  if (!app) return make_error(kSendFailed);
  auto label = core_->label();
  return app->queue().action([app, label] { app->window_event(label, WindowEvent::close_requested()); });
}

// A move or resize reaches the window only after the main thread has finished the work at
// hand: the request is handled in order, and its effect follows right after that work, so a
// query sent after the request from another thread sees it.
template <class F>
static Status deferred(const std::shared_ptr<detail::WindowCore>& core, F apply) {
  auto app = core->app();
  if (!app) return make_error(kSendFailed);
  return app->queue().action([app, core, apply]() mutable {
    (void)app->queue().post_after_current([core, apply]() mutable {
      if (auto* n = core->native()) apply(*n);
    });
  });
}

Status Window::set_position(PhysicalPosition position) const {
  return deferred(core_, [position](NativeWindow& n) { n.set_outer_position(position); });
}

Status Window::set_size(LogicalSize size) const {
  return deferred(core_, [size](NativeWindow& n) { n.set_inner_size(size); });
}

Result<bool> Window::is_visible() const { return core_->query([](NativeWindow& n) { return n.is_visible(); }); }
Result<bool> Window::is_minimized() const { return core_->query([](NativeWindow& n) { return n.is_minimized(); }); }
Result<bool> Window::is_focused() const { return core_->query([](NativeWindow& n) { return n.is_focused(); }); }
Result<PhysicalSize> Window::outer_size() const { return core_->query([](NativeWindow& n) { return n.outer_size(); }); }
Result<PhysicalSize> Window::inner_size() const { return core_->query([](NativeWindow& n) { return n.inner_size(); }); }
Result<PhysicalPosition> Window::outer_position() const {
  return core_->query([](NativeWindow& n) { return n.outer_position(); });
}
Result<double> Window::scale_factor() const { return core_->query([](NativeWindow& n) { return n.scale_factor(); }); }
Result<std::optional<Monitor>> Window::current_monitor() const {
  return core_->query([](NativeWindow& n) { return n.current_monitor(); });
}
Result<std::optional<Monitor>> Window::primary_monitor() const {
  auto app = core_->app();
  if (!app) return make_error(kSendFailed);
  return app->queue().query([app] { return app->backend().primary_monitor(); });
}
Result<std::string> Window::url() const { return core_->query([](NativeWindow& n) { return n.url(); }); }

Status Window::emit(std::string_view event, std::string payload_json) const {
  auto app = core_->app();
  if (!app) return make_error(kSendFailed);
  return app->emit(EventTarget::any(), event, std::move(payload_json));
}

void Window::on_window_event(std::function<void(const WindowEvent&)> handler) const {
  auto app = core_->app();
  if (!app) return;
  (void)app->queue().post([core = core_, handler = std::move(handler)]() mutable {
    core->handlers().push_back(std::move(handler));
  });
}

}  // namespace shell
