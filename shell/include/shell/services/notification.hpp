#pragma once
// The notification service ("notification"): desktop notifications through the freedesktop
// notification service (org.freedesktop.Notifications on the session bus, over GDBus).
//
// Permission is "granted" while a notification service is on the session bus (running or
// activatable) and "denied" otherwise. A click on a notification or on one of its action
// buttons reaches every page as the event "notification://action-performed" with the payload
// {"id", "actionId", "notification"} ("default" is the click on the notification itself); a
// notification that went away reaches them as "notification://closed" with {"id", "reason"}.
// Notifications can be scheduled for later, grouped under channels (named defaults:
// importance as urgency, sound, visibility) and given named sets of action buttons.
//
// The D-Bus work runs on a thread of the service's own with its own GLib main context, so it
// works on every backend; answers and events go through the shell's usual thread-safe paths.

#include <memory>
#include <string_view>

#include "shell/service.hpp"

namespace shell {

class NotificationService : public Service {
 public:
  static constexpr std::string_view kName = "notification";
  static constexpr std::string_view kActionEvent = "notification://action-performed";
  static constexpr std::string_view kClosedEvent = "notification://closed";

  NotificationService();
  ~NotificationService() override;

  std::string_view name() const override { return kName; }
  Status initialize(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, Invoke& call) override;
  void on_exit(App& app) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace shell
