#pragma once
// The update check and the download of a package, verified as it streams to its file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/updater/minisign.hpp"
#include "shell/context.hpp"
#include "shell/http_client.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"

namespace shell::updater {

inline constexpr const char* kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";

struct RequestOptions {
  std::vector<std::string> headers;  // "name: value"
  long timeout_ms = 0;
  std::string proxy = {};
};

struct CheckJob {
  HttpClient* http = nullptr;
  std::vector<std::string> endpoints;
  std::string current_version_text;
  SemVer current_version;
  std::string user_agent;
  RequestOptions request;
  std::optional<std::string> target = {};
  bool allow_downgrades = false;
};

struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string target;
  std::string download_url;
  std::string signature;  // Base64 of the signature file
  nlohmann::json raw;
  std::string user_agent;
  RequestOptions request;  // the check's headers, time-out and proxy, for the download
};

// Parses and checks headers given by a page as an object of texts.
Result<std::vector<std::string>> read_headers(const nlohmann::json& headers);

// No update: an empty optional.
Task<Result<std::optional<Update>>> check(CheckJob job);

struct DownloadJob {
  HttpClient* http = nullptr;
  Update update;
  minisign::PublicKey key;
  std::string path;  // where the verified package ends up
  RequestOptions request;  // added to the update's own
  // Called on the client's I/O thread.
  std::function<void(std::optional<uint64_t> length)> on_started;
  std::function<void(uint64_t piece)> on_chunk;
  std::function<void()> on_finished;
};

// Streams the package to `path` + ".part", verifying it on the way; renames it to `path`
// once verified. A package that does not verify is deleted and the error answered.
Task<Status> download(DownloadJob job);

// Signature checks beyond the bytes: the trusted comment must name the offered version
// ("version:<version>" among its words), so that an older genuine package cannot be offered
// under a newer number.
Status check_trusted_version(const minisign::Signature& signature, const std::string& version);

}  // namespace shell::updater
