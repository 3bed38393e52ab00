/*
 * Runs the update check and the package download. check tries the endpoints in order until one
 * answers 2xx, reads the release, compares versions, picks a package and returns an Update that
 * carries the request options on to the download. download first decodes the signature and
 * requires the offered version in its trusted comment. It then streams the body into path +
 * ".part" through a Sink shared with the HTTP callbacks, feeding each written piece to a Verifier.
 * The file is renamed into place only after fsync and verification, and every failure after
 * opening deletes the part file.
 */
#include "services/updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sstream>

#include "services/updater/release.hpp"

namespace shell::updater {
namespace {

// Characters allowed in an HTTP header name, the token set of the HTTP specification.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Case-insensitive match on the text before the first colon; `name` must already be lowercase.
bool has_header(const std::vector<std::string>& headers, std::string_view name) {
  for (const auto& line : headers) {
    auto colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == name) return true;
  }
  return false;
}

// The page's headers come first; User-Agent and Accept are added only when the page did not set
// them.
std::vector<std::string> request_headers(const RequestOptions& request, const std::string& user_agent,
                                         const char* accept) {
  std::vector<std::string> headers = request.headers;
  if (!has_header(headers, "user-agent")) headers.push_back("User-Agent: " + user_agent);
  if (!has_header(headers, "accept")) headers.push_back(std::string("Accept: ") + accept);
  return headers;
}

HttpRequest make_request(std::string url, const RequestOptions& request, const std::string& user_agent,
                         const char* accept) {
  HttpRequest http{std::move(url), request_headers(request, user_agent, accept)};
  http.timeout_ms = request.timeout_ms;
  http.proxy = request.proxy;
  http.https_redirects_only = http.url.starts_with("https:");
  return http;
}

}  // namespace

// Null gives no headers. Values containing CR, LF or NUL are rejected so that each header stays
// one line; {"X-Id": "7"} becomes "X-Id: 7".
Result<std::vector<std::string>> read_headers(const nlohmann::json& json) {
  std::vector<std::string> headers;
  if (json.is_null()) return headers;
  if (!json.is_object()) return make_error("`headers` must be an object of texts");
  for (const auto& [name, value] : json.items()) {
    if (!value.is_string()) return make_error("`headers` must be an object of texts");
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
      return make_error("invalid HTTP header name: " + name);
    const auto& text = value.get_ref<const std::string&>();
    if (text.find_first_of("\r\n", 0) != std::string::npos || text.find('\0') != std::string::npos)
      return make_error("invalid HTTP header value for " + name);
    headers.push_back(name + ": " + text);
  }
  return headers;
}

Task<Result<std::optional<Update>>> check(CheckJob job) {
  if (job.endpoints.empty()) co_return make_error(kNoEndpoints);
  std::optional<std::string> remembered;
  std::optional<Release> release;
  // Fills {{target}}: the named target, or the OS name alone such as "linux".
  const std::string target_word = job.target ? *job.target : os_name();
  for (const auto& endpoint : job.endpoints) {
    std::string url = fill_placeholders(endpoint, job.current_version_text, target_word);
    HttpOutcome outcome = co_await job.http->get(make_request(std::move(url), job.request, job.user_agent,
                                                              "application/json"));
    // A transport error moves on to the next endpoint; only the last such message is kept, for
    // when no endpoint yields a release.
    if (!outcome.ok()) {
      remembered = outcome.error().message();
      continue;
    }
    const auto& response = outcome.response();
    // 204 means there is no update and ends the check without trying further endpoints.
    if (response.status == 204) co_return std::optional<Update>();
    // Other non-2xx answers are skipped silently, leaving any remembered error as it is.
    if (response.status < 200 || response.status > 299) continue;
    auto read = read_release(response.body);
    // A malformed release in a 2xx answer fails the whole check instead of trying the next
    // endpoint.
    if (!read) co_return std::move(read).take_error();
    release = std::move(read).value();
    break;
  }
  if (!release) co_return make_error(remembered ? *remembered : std::string(kNoRelease));

  // Offered when strictly newer, or, with allow_downgrades, when different at all; an equal
  // version is never offered. Current 1.2.0 against 1.1.0 yields no update unless downgrades are
  // allowed.
  const bool newer = compare(release->version, job.current_version) > 0;
  if (!newer && !(job.allow_downgrades && !(release->version == job.current_version)))
    co_return std::optional<Update>();
  auto chosen = choose_package(*release, target_names(), job.target);
  if (!chosen) co_return std::move(chosen).take_error();

  Update update;
  update.current_version = job.current_version_text;
  update.version = release->version_text;
  update.date = release->pub_date;
  update.notes = release->notes;
  update.target = chosen->target;
  update.download_url = chosen->package.url;
  update.signature = chosen->package.signature;
  update.raw = std::move(release->raw);
  update.user_agent = job.user_agent;
  update.request = job.request;
  co_return std::optional<Update>(std::move(update));
}

// The trusted comment is split on whitespace, and one word must equal "version:" + version
// exactly; for version "1.2.0", "version:1.2.0-beta" does not match.
Status check_trusted_version(const minisign::Signature& signature, const std::string& version) {
  std::istringstream words(signature.trusted_comment);
  std::string word;
  while (words >> word)
    if (word == "version:" + version) return {};
  return make_error("the package's signature does not name the offered version " + version +
                    " in its trusted comment");
}

namespace {

// The package file being written and verified, shared with the client's I/O thread.
struct Sink {
  // Closed by the destructor if still open, so every early return releases it.
  int fd = -1;
  // Stays 0 until the client reports the response start.
  long status = 0;
  bool write_failed = false;
  minisign::PublicKey key;
  minisign::Signature signature;
  // Refers to `key` and `signature` in the same Sink; members are destroyed in reverse order, so
  // the verifier goes before them.
  std::unique_ptr<minisign::Verifier> verifier;  // over the two above
  std::function<void(std::optional<uint64_t>)> on_started;
  std::function<void(uint64_t)> on_chunk;
  ~Sink() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops because write may accept fewer bytes than asked, and retries when interrupted by a signal.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Task<Status> download(DownloadJob job) {
  auto text = minisign::decode_base64(job.update.signature);
  if (!text) co_return make_error("the update's signature is not Base64: " + text.error());
  auto signature = minisign::parse_signature(*text);
  if (!signature) co_return make_error("the update's signature is not a minisign signature: " + signature.error());
  if (auto trusted = check_trusted_version(*signature, job.update.version); !trusted.ok()) co_return trusted;

  // Bytes go to a side file, so `path` appears only once the package has verified.
  const std::string part = job.path + ".part";
  // Held by shared_ptr because the request's callbacks keep their own references for as long as
  // the client uses them.
  auto sink = std::make_shared<Sink>();
  sink->fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (sink->fd < 0) co_return make_error("cannot write the package file " + part);
  sink->key = job.key;
  sink->signature = *signature;
  sink->verifier = std::make_unique<minisign::Verifier>(sink->key, sink->signature);
  sink->on_started = job.on_started;
  sink->on_chunk = job.on_chunk;

  RequestOptions request = job.update.request;
  // Download headers are appended after the check's; time-out and proxy override only when set
  // (positive, non-empty).
  for (const auto& line : job.request.headers) request.headers.push_back(line);
  if (job.request.timeout_ms > 0) request.timeout_ms = job.request.timeout_ms;
  if (!job.request.proxy.empty()) request.proxy = job.request.proxy;
  HttpRequest http = make_request(job.update.download_url, request, job.update.user_agent, "application/octet-stream");
  // Records the status for on_piece; listeners hear Started only for 2xx. Returning true lets the
  // transfer continue.
  http.on_start = [sink](long status, std::optional<uint64_t> length) {
    sink->status = status;
    if (status >= 200 && status <= 299 && sink->on_started) sink->on_started(length);
    return true;
  };
  http.on_piece = [sink](std::string_view piece) {
    // The body of an error answer is consumed but neither written nor verified; the status fails
    // the download after the transfer.
    if (sink->status < 200 || sink->status > 299) return true;  // an error page: not kept
    if (!write_all(sink->fd, piece)) {
      sink->write_failed = true;
      // Returning false stops the transfer; write_failed is checked first afterwards, so the write
      // error is reported rather than the client's.
      return false;
    }
    sink->verifier->update(piece.data(), piece.size());
    if (sink->on_chunk) sink->on_chunk(piece.size());
    return true;
  };

  HttpOutcome outcome = co_await job.http->get(std::move(http));
  // Every failure from here removes the part file.
  auto fail = [&](std::string message) -> Status {
    std::remove(part.c_str());
    return make_error(std::move(message));
  };
  if (sink->write_failed) co_return fail("cannot write the package file " + part);
  if (!outcome.ok()) co_return fail(outcome.error().message());
  const long status = outcome.response().status;
  if (status < 200 || status > 299) co_return fail("Download request failed with status: " + std::to_string(status));
  // A status of 0 means on_start never ran, as with an empty body; Started is still reported,
  // without a length.
  if (sink->status == 0 && job.on_started) job.on_started(std::nullopt);  // an empty body
  // Flushed to disk before closing and renaming, so the renamed file holds every verified byte.
  if (::fsync(sink->fd) != 0) co_return fail("cannot write the package file " + part);
  ::close(sink->fd);
  sink->fd = -1;
  // Verifies the key id, the signature over the bytes and the global signature.
  if (auto verified = sink->verifier->finish(); !verified.ok()) co_return fail(verified.error());
  if (std::rename(part.c_str(), job.path.c_str()) != 0) co_return fail("cannot keep the package file " + job.path);
  if (job.on_finished) job.on_finished();
  co_return Status{};
}

}  // namespace shell::updater
