#include "shell/services/deep_link.hpp"

#include <algorithm>
#include <mutex>

#include "core/app_core.hpp"
#include "services/deep_link/settings.hpp"
#include "services/single_instance/process_args.hpp"
#include "shell/app.hpp"
#include "shell/services/single_instance.hpp"
#include "shell/url.hpp"

namespace shell {

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> urls;
  for (const auto& arg : args) {
    auto url = Url::parse(arg);
    if (!url) continue;
    if (std::find(schemes.begin(), schemes.end(), url->scheme()) == schemes.end()) continue;
    urls.push_back(url->href());
  }
  return urls;
}

struct DeepLinkService::Shared {
  std::vector<std::string> schemes;

  mutable std::mutex mutex;
  std::optional<std::vector<std::string>> current;
  std::vector<std::vector<std::string>> held;  // batches that arrived before the subscription
  bool subscribed = false;

  // Emissions go through the main thread's queue, behind the work at hand, in arrival order.
  static void emit_later(const App& app, const std::vector<std::string>& batch) {
    std::string payload = nlohmann::json(batch).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)app.core()->queue().post([app, payload = std::move(payload)] { (void)app.emit(kNewUrlEvent, payload); });
  }

  // Called with a launch's arguments, the program's path first.
  void arrived(const App& app, const std::vector<std::string>& args) {
    if (args.size() < 2) return;
    auto urls = deep_link_urls(std::vector<std::string>(args.begin() + 1, args.end()), schemes);
    if (urls.empty()) return;
    std::lock_guard lock(mutex);
    current = urls;
    if (subscribed) {
      emit_later(app, urls);
    } else {
      held.push_back(std::move(urls));
    }
  }

  void release(const App& app) {
    std::lock_guard lock(mutex);
    subscribed = true;
    for (const auto& batch : held) emit_later(app, batch);
    held.clear();
  }
};

DeepLinkService::DeepLinkService() : shared_(std::make_shared<Shared>()) {}
DeepLinkService::~DeepLinkService() = default;

Status DeepLinkService::initialize(App& app, const nlohmann::json& settings) {
  auto schemes = deep_link::read_schemes(settings);
  if (!schemes) return std::move(schemes).take_error();
  shared_->schemes = std::move(schemes).value();

  shared_->arrived(app, single_instance::own_arguments());
  // Later launches reach the running instance through the single-instance guard.
  if (auto* guard = dynamic_cast<SingleInstanceService*>(app.service(SingleInstanceService::kName))) {
    std::weak_ptr<Shared> weak = shared_;
    guard->on_second_launch([weak](App& running, const SecondLaunch& launch) {
      if (auto shared = weak.lock()) shared->arrived(running, launch.args);
    });
  }
  return {};
}

Status DeepLinkService::on_open_url(const App& app, std::function<void(const Event&)> handler) {
  auto* service = dynamic_cast<DeepLinkService*>(app.service(kName));
  if (!service) return make_error("the deep-link service is not registered");
  if (app.listen_any(std::string(kNewUrlEvent), std::move(handler)) == 0) return make_error("cannot listen");
  service->shared_->release(app);
  return {};
}

std::vector<std::string> DeepLinkService::schemes() const { return shared_->schemes; }

std::optional<std::vector<std::string>> DeepLinkService::current() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->current;
}

bool DeepLinkService::handle(App&, Invoke& call) {
  if (call.command == "get_current") {
    auto urls = current();
    call.resolver.resolve(urls ? nlohmann::json(*urls) : nlohmann::json());
    return true;
  }
  if (call.command == "register") {
    call.resolver.reject(
        "registering a URL scheme while the program runs is not supported: the application's desktop entry "
        "declares its schemes");
    return true;
  }
  return false;
}

}  // namespace shell
