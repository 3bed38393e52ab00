/*
 * Connects page commands to the updater. initialize reads the settings, derives the user agent and
 * cache directory and creates the HTTP client. handle answers "check", "download",
 * "download_and_install" and "install", spawning tasks for the network work, which hold Shared
 * through a shared_ptr. Each offered update is stored in the UpdateTable under a rid tied to the
 * asking webview, and a successful download records the verified package path there so that
 * install can use it. on_exit drops the HTTP client.
 */
#include "shell/services/updater.hpp"

#include <filesystem>

#include "core/app_core.hpp"
#include "services/updater/install.hpp"
#include "services/updater/settings.hpp"
#include "services/updater/update_table.hpp"
#include "services/updater/updater.hpp"
#include "shell/app.hpp"
#include "shell/xdg_dirs.hpp"

namespace shell {

struct UpdaterService::Shared {
  HttpClientOptions http_options;
  std::unique_ptr<HttpClient> http;
  updater::Settings settings;
  std::string current_version;
  SemVer current_semver;
  std::string user_agent;
  std::string cache_dir;
  updater::UpdateTable updates;
};

namespace {

// missing_key("download", "rid") gives "invalid args `rid` for command `download`: command
// download missing required key rid".
std::string missing_key(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key;
}

// A body that is not a JSON object reads as an empty object, so lookups find nothing instead of
// failing.
const nlohmann::json& args_of(const Invoke& call) {
  static const nlohmann::json none = nlohmann::json::object();
  const auto* json = std::get_if<nlohmann::json>(&call.body);
  return json && json->is_object() ? *json : none;
}

// The headers, time-out (milliseconds) and proxy a page may add to a request.
Result<updater::RequestOptions> read_request_options(const nlohmann::json& args) {
  updater::RequestOptions options;
  auto headers = updater::read_headers(args.value("headers", nlohmann::json()));
  if (!headers) return std::move(headers).take_error();
  options.headers = std::move(headers).value();
  // Negative values are rejected and fractions truncated: 1500.7 becomes 1500.
  if (auto timeout = args.find("timeout"); timeout != args.end() && !timeout->is_null()) {
    if (!timeout->is_number() || timeout->get<double>() < 0) return make_error("`timeout` must be a number of milliseconds");
    options.timeout_ms = static_cast<long>(timeout->get<double>());
  }
  if (auto proxy = args.find("proxy"); proxy != args.end() && !proxy->is_null()) {
    if (!proxy->is_string()) return make_error("`proxy` must be a URL");
    options.proxy = proxy->get<std::string>();
  }
  return options;
}

// date and body are null when absent; rawJson is the server's whole answer.
nlohmann::json describe(uint64_t rid, const updater::Update& update) {
  return {{"rid", rid},
          {"currentVersion", update.current_version},
          {"version", update.version},
          {"date", update.date ? nlohmann::json(*update.date) : nlohmann::json()},
          {"body", update.notes ? nlohmann::json(*update.notes) : nlohmann::json()},
          {"rawJson", update.raw}};
}

// The payload is built on the calling thread, and the emit is posted to the core queue with copies
// of app, webview and payload.
void emit_progress(const App& app, const std::string& webview, uint64_t rid, const char* event, nlohmann::json data) {
  std::string payload = nlohmann::json{{"rid", rid}, {"event", event}, {"data", std::move(data)}}.dump();
  (void)app.core()->queue().post([app, webview, payload = std::move(payload)] {
    (void)app.emit_to(EventTarget::webview(webview), UpdaterService::kProgressEvent, payload);
  });
}

Task<> run_check(std::shared_ptr<UpdaterService::Shared> shared, Invoke call) {
  const auto& args = args_of(call);
  auto request = read_request_options(args);
  if (!request) {
    call.resolver.reject(request.error());
    co_return;
  }
  updater::CheckJob job;
  job.http = shared->http.get();
  job.endpoints = shared->settings.endpoints;
  job.current_version_text = shared->current_version;
  job.current_version = shared->current_semver;
  job.user_agent = shared->user_agent;
  job.request = std::move(request).value();
  // A target that is not a string is ignored, leaving the fallback names in charge.
  if (auto target = args.find("target"); target != args.end() && target->is_string()) job.target = target->get<std::string>();
  job.allow_downgrades = args.value("allowDowngrades", false);
  auto found = co_await updater::check(std::move(job));
  if (!found) {
    call.resolver.reject(found.error());
    co_return;
  }
  // No update resolves the page's call with null.
  if (!found->has_value()) {
    call.resolver.resolve(nullptr);
    co_return;
  }
  // The update is stored before resolving, so the rid is valid when the page receives it.
  const uint64_t rid = shared->updates.add(call.webview_label, **found);
  call.resolver.resolve(describe(rid, **found));
}

// Downloads the update `rid` when it has not been downloaded yet; the package's path.
Task<Result<std::string>> fetch(std::shared_ptr<UpdaterService::Shared> shared, App app, Invoke call, uint64_t rid) {
  // The lookup also checks ownership, so another webview's rid reads as unknown.
  auto held = shared->updates.find(call.webview_label, rid);
  if (!held) co_return make_error("no update with the resource id " + std::to_string(rid));
  // An already downloaded update returns its path without downloading again.
  if (held->package_path) co_return *held->package_path;
  if (!shared->settings.pubkey) co_return make_error("the updater has no public key set");
  auto request = read_request_options(args_of(call));
  if (!request) co_return std::move(request).take_error();

  std::error_code ec;
  // A failure here is ignored; it then shows as the part file failing to open.
  std::filesystem::create_directories(shared->cache_dir, ec);
  updater::DownloadJob job;
  job.http = shared->http.get();
  job.update = held->update;
  job.key = *shared->settings.pubkey;
  // rid 3 gives "<cache>/update-3.tar.gz", one file per update.
  job.path = shared->cache_dir + "/update-" + std::to_string(rid) + ".tar.gz";
  job.request = std::move(request).value();
  const std::string webview = call.webview_label;
  // The callbacks capture copies, as they run on the client's I/O thread.
  job.on_started = [app, webview, rid](std::optional<uint64_t> length) {
    emit_progress(app, webview, rid, "Started",
                  {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}});
  };
  job.on_chunk = [app, webview, rid](uint64_t piece) {
    emit_progress(app, webview, rid, "Progress", {{"chunkLength", piece}});
  };
  job.on_finished = [app, webview, rid] { emit_progress(app, webview, rid, "Finished", nlohmann::json::object()); };
  std::string path = job.path;
  auto done = co_await updater::download(std::move(job));
  if (!done.ok()) co_return std::move(done).take_error();
  // The path is recorded only after the download verified.
  shared->updates.set_package(rid, path);
  co_return path;
}

Result<uint64_t> read_rid(const Invoke& call) {
  const auto& args = args_of(call);
  auto rid = args.find("rid");
  if (rid == args.end() || rid->is_null()) return make_error(missing_key(call.command, "rid"));
  // Negative or fractional numbers are rejected as resource ids.
  if (!rid->is_number_unsigned()) return make_error("invalid args `rid` for command `" + call.command + "`: expected a resource id");
  return rid->get<uint64_t>();
}

Task<> run_download(std::shared_ptr<UpdaterService::Shared> shared, App app, Invoke call, uint64_t rid,
                    bool then_install) {
  // Copies go to fetch, so `call` keeps its resolver for answering afterwards.
  auto shared_copy = shared;
  App app_copy = app;
  Invoke call_copy = call;
  auto package = co_await fetch(std::move(shared_copy), std::move(app_copy), std::move(call_copy), rid);
  if (!package) {
    call.resolver.reject(package.error());
    co_return;
  }
  if (then_install) {
    // fetch just succeeded for the same webview and rid, and the table never removes entries, so
    // the entry is found.
    auto held = shared->updates.find(call.webview_label, rid);
    auto installed = updater::install_package(*package, held->update.version);
    if (!installed.ok()) {
      call.resolver.reject(installed.error());
      co_return;
    }
  }
  call.resolver.resolve(nullptr);
}

}  // namespace

UpdaterService::UpdaterService(HttpClientOptions http) : shared_(std::make_shared<Shared>()) {
  shared_->http_options = std::move(http);
}
UpdaterService::~UpdaterService() = default;

Status UpdaterService::initialize(App& app, const nlohmann::json& settings) {
  auto read = updater::read_settings(settings);
  if (!read) return std::move(read).take_error();
  shared_->settings = std::move(read).value();
  const auto& context = app.context();
  shared_->current_version = context.config.version;
  shared_->current_semver = context.package_info.version;
  // Spaces and slashes become '-', so "My App" yields the user agent "My-App-updater/<version>".
  std::string product = context.config.product_name.empty() ? "shell" : context.config.product_name;
  for (char& c : product)
    if (c == ' ' || c == '/') c = '-';
  shared_->user_agent = product + "-updater/" + shared_->current_version;
  // The cache directory uses the identifier when set, else the adjusted product name.
  shared_->cache_dir = xdg::cache_home() + "/" + (context.config.identifier.empty() ? product : context.config.identifier) +
                       "/updates";
  shared_->http = std::make_unique<HttpClient>(shared_->http_options);
  return {};
}

void UpdaterService::on_exit(App&) { shared_->http.reset(); }

// Returns true for the four commands it answers, even when rejecting them, and false for any
// other.
bool UpdaterService::handle(App& app, Invoke& call) {
  if (call.command == "check") {
    app.runtime().spawn(run_check(shared_, std::move(call)));
    return true;
  }
  if (call.command == "download" || call.command == "download_and_install") {
    auto rid = read_rid(call);
    if (!rid) {
      call.resolver.reject(rid.error());
      return true;
    }
    const bool then_install = call.command == "download_and_install";
    app.runtime().spawn(run_download(shared_, app, std::move(call), *rid, then_install));
    return true;
  }
  if (call.command == "install") {
    auto rid = read_rid(call);
    if (!rid) {
      call.resolver.reject(rid.error());
      return true;
    }
    // Runs synchronously and needs a prior download of the same rid by the same webview.
    auto held = shared_->updates.find(call.webview_label, *rid);
    if (!held) {
      call.resolver.reject("no update with the resource id " + std::to_string(*rid));
    } else if (!held->package_path) {
      call.resolver.reject("the update has not been downloaded yet: call download first");
    } else {
      auto installed = updater::install_package(*held->package_path, held->update.version);
      if (installed.ok()) {
        call.resolver.resolve(nullptr);
      } else {
        call.resolver.reject(installed.error());
      }
    }
    return true;
  }
  return false;
}

}  // namespace shell
