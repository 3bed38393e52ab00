#pragma once
// The deep-link service ("deep-link"): URLs of the application's own schemes, delivered to the
// running program as the event "deep-link://new-url", whose payload is the JSON text of an
// array of the URLs' texts.
//
// Settings: {"desktop": {"schemes": ["scheme", ...]}}. The system declares the schemes through
// the application's desktop entry and hands their URLs to the program as launch arguments: the
// service takes those of its own launch (from /proc/self/cmdline) and those of every later
// launch that the single-instance guard reports. Arguments that are not absolute URLs of a
// configured scheme are ignored.
//
// The URLs of the first launch are held until the program subscribes through `on_open_url`;
// they are then emitted on the main thread, right after the work at hand (the setup step).
// Later batches are emitted on the main thread as they arrive.
//
// Page commands: `get_current` answers the URLs of the latest batch (null before any);
// `register` is refused: the desktop entry declares the schemes, not the running program.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/events.hpp"
#include "shell/service.hpp"

namespace shell {

class DeepLinkService : public Service {
 public:
  static constexpr std::string_view kName = "deep-link";
  static constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

  DeepLinkService();
  ~DeepLinkService() override;

  std::string_view name() const override { return kName; }
  Status initialize(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, Invoke& call) override;

  // Subscribes `handler` to opened URLs (an application-wide listener of kNewUrlEvent) and
  // releases the URLs held since the launch. Fails when the service is not registered.
  static Status on_open_url(const App& app, std::function<void(const Event&)> handler);

  // The configured schemes (lower case) and the URLs held as current.
  std::vector<std::string> schemes() const;
  std::optional<std::vector<std::string>> current() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The absolute URLs among `args` whose scheme is one of `schemes` (lower case), serialized.
std::vector<std::string> deep_link_urls(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

}  // namespace shell
