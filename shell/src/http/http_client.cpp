// The HTTP client: libcurl's multi interface driven by one I/O thread. Tasks hand their
// transfers over and suspend; the thread resumes each task when its transfer ends.

#include "shell/http_client.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "http/curl_handles.hpp"
#include "http/request_target.hpp"
#include "shell/runtime.hpp"

namespace shell {

std::string HttpError::message() const {
  std::string text;
  switch (kind) {
    case HttpErrorKind::builder: text = "builder error"; break;
    case HttpErrorKind::request: text = "error sending request"; break;
    case HttpErrorKind::redirect: text = "error following redirect"; break;
    case HttpErrorKind::body: text = "error reading response body"; break;
  }
  if (url) text += " for url (" + *url + ")";
  return text;
}

namespace {

void initialize_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The system's certificates followed by the extra ones, as one PEM bundle.
std::string trust_bundle(const std::string& extra_ca_file) {
  if (extra_ca_file.empty()) return {};
  std::string extra = read_file(extra_ca_file);
  if (extra.empty()) return {};
  std::string bundle;
  http::EasyHandle probe(curl_easy_init());
  char* system_file = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_file) == CURLE_OK &&
      system_file)
    bundle = read_file(system_file);
  bundle += "\n";
  bundle += extra;
  return bundle;
}

}  // namespace

// The state of one transfer, owned by the I/O thread while libcurl works on it.
struct HttpClient::Transfer {
  http::EasyHandle easy;
  http::HeaderList headers;
  std::string request_body;
  std::string address;  // for error texts
  std::string body;
  std::size_t max_body_bytes = 0;
  std::function<bool(long, std::optional<uint64_t>)> on_start;
  std::function<bool(std::string_view)> on_piece;
  bool started = false;
  long head_status = 0;     // status of the head being read
  long complete_heads = 0;  // heads of final replies and redirects, not of 1xx replies
  bool https_only = false;  // redirects to plain http are refused
  std::string head_address;  // the address whose reply head came last

  std::optional<HttpOutcome>* outcome = nullptr;
  std::coroutine_handle<> awaiting;
  Runtime* runtime = nullptr;

  void finish(HttpOutcome result) {
    outcome->emplace(std::move(result));
    auto handle = awaiting;
    if (runtime) {
      runtime->schedule(handle);
    } else {
      handle.resume();
    }
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->on_piece) {
      if (!t->started) {
        t->started = true;
        long status = 0;
        curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        std::optional<uint64_t> announced;
        if (curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
          announced = static_cast<uint64_t>(length);
        if (t->on_start && !t->on_start(status, announced)) return 0;
      }
      return t->on_piece(std::string_view(data, n)) ? n : 0;
    }
    if (n > t->max_body_bytes - t->body.size()) return 0;  // fails the transfer
    t->body.append(data, n);
    return n;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      t->head_status = 0;
      char* effective = nullptr;
      if (curl_easy_getinfo(t->easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        t->head_address = effective;
      auto space = line.find(' ');
      if (space != std::string_view::npos)
        for (size_t i = space + 1; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
          t->head_status = t->head_status * 10 + (line[i] - '0');
    } else if (line == "\r\n" || line == "\n") {
      if (t->head_status >= 200) ++t->complete_heads;
    }
    return size * count;
  }

  // The address of the request that was in flight when the transfer ended.
  std::string current_address(long redirects) const {
    if (redirects == 0) return address;
    char* effective = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
    return effective ? http::address_without_credentials(effective) : address;
  }

  // Whether the request reached a server: a request that never left is the caller's fault.
  bool connected() const {
    char* ip = nullptr;
    return curl_easy_getinfo(easy.get(), CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr && *ip != '\0';
  }

  HttpOutcome outcome_of(CURLcode code) {
    long redirects = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
    // Each followed redirect brought one head; one more is the head of the final reply. A
    // reply without a whole head of its own (not HTTP at all, or cut off inside the head)
    // failed while the request was being sent, whatever libcurl made of it.
    const bool final_head = complete_heads > redirects;
    if (code == CURLE_OK) {
      if (!final_head) return HttpError{HttpErrorKind::request, current_address(redirects)};
      long status = 0;
      curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
      return HttpResponse{status, std::move(body)};
    }
    if (code == CURLE_TOO_MANY_REDIRECTS)
      return HttpError{HttpErrorKind::redirect, current_address(redirects)};
    // A redirect that leaves https: refused where it was sent, before anything goes out again.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && https_only && !head_address.empty())
      return HttpError{HttpErrorKind::redirect, http::address_without_credentials(head_address)};
    if ((code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) && redirects == 0 && !connected())
      return HttpError{HttpErrorKind::builder, address};
    HttpErrorKind kind = final_head ? HttpErrorKind::body : HttpErrorKind::request;
    return HttpError{kind, current_address(redirects)};
  }
};

struct HttpClient::Impl {
  HttpClientOptions options;
  std::string trust;  // PEM bundle, or empty for libcurl's default trust
  http::MultiHandle multi;

  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread io;

  explicit Impl(HttpClientOptions opts) : options(std::move(opts)) {
    initialize_curl_once();
    trust = trust_bundle(options.extra_ca_file);
    multi.reset(curl_multi_init());
    if (multi) io = std::thread([this] { run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    if (!io.joinable()) return;
    curl_multi_wakeup(multi.get());
    io.join();
  }

  // Builds the transfer on the calling thread; null when libcurl cannot take it.
  std::unique_ptr<Transfer> make_transfer(HttpRequest& request, const http::RequestTarget& target, bool post) const {
    auto t = std::make_unique<Transfer>();
    t->easy.reset(curl_easy_init());
    if (!t->easy) return nullptr;
    t->address = target.address;
    t->request_body = std::move(request.body);
    t->max_body_bytes = options.max_body_bytes;
    t->on_start = std::move(request.on_start);
    t->on_piece = std::move(request.on_piece);
    for (const auto& line : request.headers)
      if (!http::append(t->headers, line.c_str())) return nullptr;
    if (target.authorization && !http::append(t->headers, target.authorization->c_str())) return nullptr;
    if (!http::append(t->headers, "Expect:")) return nullptr;

    CURL* e = t->easy.get();
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_URL, t->address.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // What went over TLS never goes on in clear text: from an https address only https
    // redirects are followed.
    t->https_only = t->address.starts_with("https:") || request.https_redirects_only;
    set(CURLOPT_REDIR_PROTOCOLS_STR, t->https_only ? "https" : "http,https");
    if (post) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDS, t->request_body.data());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
    } else {
      set(CURLOPT_HTTPGET, 1L);
    }
    if (request.timeout_ms > 0) set(CURLOPT_TIMEOUT_MS, request.timeout_ms);
    if (!request.proxy.empty()) set(CURLOPT_PROXY, request.proxy.c_str());
    set(CURLOPT_HTTPHEADER, t->headers.get());
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, options.max_redirects);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
    set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
    if (!trust.empty()) {
      curl_blob blob{const_cast<char*>(trust.data()), trust.size(), CURL_BLOB_NOCOPY};  // only read
      set(CURLOPT_CAINFO_BLOB, &blob);
    }
    return ok ? std::move(t) : nullptr;
  }

  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      incoming.push_back(std::move(t));
    }
    curl_multi_wakeup(multi.get());
  }

  void run() {
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> arrived;
      {
        std::lock_guard lock(mutex);
        if (stopping) {
          arrived.swap(incoming);
          break_out(active, arrived);
          return;
        }
        arrived.swap(incoming);
      }
      for (auto& t : arrived) {
        CURL* easy = t->easy.get();
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
          t->finish(HttpError{HttpErrorKind::request, t->address});
          continue;
        }
        active.emplace(easy, std::move(t));
      }

      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto found = active.find(msg->easy_handle);
        if (found == active.end()) continue;
        CURLcode code = msg->data.result;
        std::unique_ptr<Transfer> t = std::move(found->second);
        active.erase(found);
        curl_multi_remove_handle(multi.get(), t->easy.get());
        HttpOutcome result = t->outcome_of(code);
        t->finish(std::move(result));
      }
      curl_multi_poll(multi.get(), nullptr, 0, 60'000, nullptr);
    }
  }

  // The client goes away: every transfer still waiting ends with a request error.
  void break_out(std::unordered_map<CURL*, std::unique_ptr<Transfer>>& active,
                 std::vector<std::unique_ptr<Transfer>>& arrived) {
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi.get(), easy);
      t->finish(HttpError{HttpErrorKind::request, t->address});
    }
    for (auto& t : arrived) t->finish(HttpError{HttpErrorKind::request, t->address});
  }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

HttpClient::Awaiter::Awaiter(Impl& impl) : impl_(&impl) {}
HttpClient::Awaiter::Awaiter(Awaiter&& other) noexcept = default;
HttpClient::Awaiter::~Awaiter() = default;

HttpClient::Awaiter HttpClient::post(HttpRequest request) { return start(std::move(request), true); }
HttpClient::Awaiter HttpClient::get(HttpRequest request) { return start(std::move(request), false); }

HttpClient::Awaiter HttpClient::start(HttpRequest request, bool post) {
  Awaiter awaiter(*impl_);
  auto target = http::make_request_target(request.url);
  if (auto* error = std::get_if<HttpError>(&target)) {
    awaiter.outcome_.emplace(std::move(*error));
    return awaiter;
  }
  auto& ready = std::get<http::RequestTarget>(target);
  awaiter.transfer_ = impl_->make_transfer(request, ready, post);
  if (!awaiter.transfer_ || !impl_->multi)
    awaiter.outcome_.emplace(HttpError{HttpErrorKind::request, std::move(ready.address)});
  return awaiter;
}

bool HttpClient::Awaiter::await_suspend(std::coroutine_handle<> awaiting) {
  transfer_->outcome = &outcome_;
  transfer_->awaiting = awaiting;
  transfer_->runtime = Runtime::current();
  impl_->submit(std::move(transfer_));  // from here on this awaiter may be resumed elsewhere
  return true;
}

}  // namespace shell
