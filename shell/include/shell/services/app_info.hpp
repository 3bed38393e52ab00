#pragma once
// The application service ("app"): what the program is, for its pages.
//
//   name, version, identifier   the configuration's product name, version and identifier
//   toolkit_version             the window shell's own version
//   bundle_type                 "deb", "app" or null (see shell/install.hpp)
//   supports_multiple_windows   true
//   register_listener {event, handler} / remove_listener {event, handler}
//       the page's handler hears the application's run event `event` ("exit-requested":
//       the program was asked to end, payload {code}), delivered as "app://" + event.

#include <string_view>

#include "shell/service.hpp"

namespace shell {

class AppService : public Service {
 public:
  static constexpr std::string_view kName = "app";

  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;
};

}  // namespace shell
