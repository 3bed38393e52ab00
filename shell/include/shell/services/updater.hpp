#pragma once
// The updater service ("updater"): signed updates from the configured update endpoints.
//
// Settings: {"endpoints": [https URL, ...], "pubkey": Base64 of a minisign public-key file}.
// An endpoint that is not https, or a key that is no minisign public key, fails the start-up
// naming "plugins.updater".
//
// Page commands:
//   check {headers?, timeout?, proxy?, target?, allowDowngrades?}
//       null when there is no update, else {rid, currentVersion, version, date, body, rawJson}
//   download {rid, headers?, timeout?}: the package streams to the cache folder, verified;
//       progress goes to the calling page as the event "updater://download-progress"
//   install {rid}; download_and_install {rid, headers?, timeout?}

#include <memory>
#include <string_view>

#include "shell/http_client.hpp"
#include "shell/service.hpp"

namespace shell {

class UpdaterService : public Service {
 public:
  static constexpr std::string_view kName = "updater";
  static constexpr std::string_view kProgressEvent = "updater://download-progress";

  explicit UpdaterService(HttpClientOptions http = {});
  ~UpdaterService() override;

  std::string_view name() const override { return kName; }
  Status initialize(App& app, const nlohmann::json& settings) override;
  bool handle(App& app, Invoke& call) override;
  void on_exit(App& app) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace shell
