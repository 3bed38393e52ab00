#pragma once
// The web-view service ("webview"): web views inside windows. A window's own web view has the
// window's label; a page may put further web views into a window with `create_webview`.
// Positions and sizes answered are physical pixels; those a page gives are logical.

#include <string_view>

#include "shell/service.hpp"

namespace shell {

class WebviewService : public Service {
 public:
  static constexpr std::string_view kName = "webview";

  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;
};

}  // namespace shell
