// The basic URL parser: one pass of the URL Standard's state machine over the input, which
// writes the serialization (href) as it goes, component after component, and records where
// each component lies in it. Path segments are written in place; "." and ".." segments are
// taken back off the end.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "shell/url.hpp"
#include "url/host.hpp"
#include "url/percent_encode.hpp"
#include "url/special_scheme.hpp"

namespace shell {

using url::EncodeSet;

namespace {

constexpr int kEof = -1;

// A C0 control or space: trimmed from both ends of the input.
constexpr bool is_c0_control_or_space(unsigned char c) noexcept { return c <= 0x20; }
constexpr bool is_tab_or_newline(char c) noexcept { return c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_windows_drive_letter(std::string_view text) noexcept {
  return text.size() == 2 && url::is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

constexpr bool is_normalized_windows_drive_letter(std::string_view text) noexcept {
  return is_windows_drive_letter(text) && text[1] == ':';
}

constexpr bool starts_with_windows_drive_letter(std::string_view text) noexcept {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Whether `text` is `pattern` with each "." optionally written as "%2e" (either case).
bool is_dot_pattern(std::string_view text, std::string_view pattern) noexcept {
  size_t i = 0;
  for (char p : pattern) {
    if (i < text.size() && text[i] == p) {
      ++i;
    } else if (p == '.' && i + 3 <= text.size() && text[i] == '%' && text[i + 1] == '2' &&
               (text[i + 2] == 'e' || text[i + 2] == 'E')) {
      i += 3;
    } else {
      return false;
    }
  }
  return i == text.size();
}

bool is_single_dot_segment(std::string_view segment) noexcept {
  return is_dot_pattern(segment, ".");
}
bool is_double_dot_segment(std::string_view segment) noexcept {
  return is_dot_pattern(segment, "..");
}

}  // namespace

class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : base_(base) {
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) {
      input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) {
      input.remove_suffix(1);
    }
    bool has_tab_or_newline = false;
    for (char c : input) has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
    if (has_tab_or_newline) {
      cleaned_.reserve(input.size());
      for (char c : input) {
        if (!is_tab_or_newline(c)) cleaned_.push_back(c);
      }
      input = cleaned_;
    }
    input_ = input;
  }

  Result<Url> run();

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
    File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
  };

  static Error failure(std::string_view name) {
    return make_error("Invalid URL: " + std::string(name));
  }

  int c() const noexcept {
    return p_ < static_cast<std::ptrdiff_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<size_t>(p_)])
               : kEof;
  }
  bool remaining_starts_with(char next) const noexcept {
    const auto at = static_cast<size_t>(p_ + 1);
    return at < input_.size() && input_[at] == next;
  }
  std::string_view from_pointer() const noexcept {
    return input_.substr(static_cast<size_t>(p_));
  }
  // The buffer of the authority, host, port and file host states: input from buf_start_ to c.
  std::string_view buffer() const noexcept {
    return input_.substr(buf_start_, static_cast<size_t>(p_) - buf_start_);
  }
  bool is_slash(int ch) const noexcept { return ch == '/' || (url_.special_ && ch == '\\'); }

  // Encodes the code point at the pointer and moves the pointer to its last byte.
  void append_encoded_code_point(EncodeSet set) {
    const size_t consumed =
        url::append_percent_encoded_code_point(out(), input_, static_cast<size_t>(p_), set);
    p_ += static_cast<std::ptrdiff_t>(consumed) - 1;
  }

  std::string& out() noexcept { return url_.href_; }

  void write_scheme(std::string_view scheme);
  void enter_authority();
  void finish_userinfo();
  Status write_host(std::string_view input);
  void write_file_host(std::string_view host);
  void end_authority() { url_.port_end_ = size32(); }
  void copy_base_authority();
  void copy_base_path();
  void copy_base_query();
  void mark_path_start();
  void mark_path_end();
  void start_query();
  void start_fragment();
  void enter_path();
  void end_path_segment(bool at_slash);
  void shorten_path();
  void finish();

  uint32_t size32() const noexcept { return static_cast<uint32_t>(url_.href_.size()); }

  std::string cleaned_;  // the input without tabs and newlines, when it had any
  std::string_view input_;
  const Url* base_;
  Url url_;
  url::SchemeKind scheme_kind_;
  State state_ = State::SchemeStart;
  std::ptrdiff_t p_ = 0;  // the pointer; -1 points nowhere
  size_t buf_start_ = 0;
  size_t userinfo_start_ = 0;
  size_t segment_start_ = 0;  // just after the "/" that opens the current path segment
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  bool path_started_ = false, path_ended_ = false, query_ended_ = false;
};

void UrlParser::write_scheme(std::string_view scheme) {
  for (char ch : scheme) out().push_back(url::ascii_lower(ch));
  url_.scheme_end_ = size32();
  out().push_back(':');
  scheme_kind_ = url::classify_scheme(url_.scheme());
  url_.special_ = scheme_kind_.special;
}

void UrlParser::enter_authority() {
  out() += "//";
  url_.has_host_ = true;
  userinfo_start_ = out().size();
  url_.username_end_ = size32();
  buf_start_ = static_cast<size_t>(p_ + 1);
  state_ = State::Authority;
}

// Ends the user info once the host begins: drops an empty password's ":", and writes the "@"
// only when there are credentials.
void UrlParser::finish_userinfo() {
  if (at_sign_seen_) {
    if (!password_token_seen_) url_.username_end_ = size32();
    if (password_token_seen_ && out().size() == url_.username_end_ + size_t{1}) out().pop_back();
    if (out().size() > userinfo_start_) out().push_back('@');
  } else {
    url_.username_end_ = size32();
  }
  url_.host_start_ = size32();
}

Status UrlParser::write_host(std::string_view input) {
  url_.host_start_ = size32();
  if (Status status = url::append_parsed_host(out(), input, !url_.special_); !status) {
    return failure(status.error());
  }
  url_.host_end_ = size32();
  return {};
}

void UrlParser::write_file_host(std::string_view host) {
  out() += "//";
  url_.has_host_ = true;
  url_.username_end_ = url_.host_start_ = size32();
  out() += host;
  url_.host_end_ = url_.port_end_ = size32();
}

void UrlParser::copy_base_authority() {
  if (!base_->has_host_) return;
  // The scheme in front is the base's own, so the offsets carry over unchanged.
  const uint32_t from = base_->scheme_end_ + 1;
  const uint32_t shift = size32() - from;
  out().append(base_->href_, from, base_->port_end_ - from);
  url_.has_host_ = true;
  url_.username_end_ = base_->username_end_ + shift;
  url_.host_start_ = base_->host_start_ + shift;
  url_.host_end_ = base_->host_end_ + shift;
  url_.port_end_ = base_->port_end_ + shift;
  url_.port_ = base_->port_;
}

void UrlParser::copy_base_path() {
  mark_path_start();
  out() += base_->path();
}

void UrlParser::copy_base_query() {
  if (!base_->has_query_) return;
  start_query();
  out() += *base_->query();
}

void UrlParser::mark_path_start() {
  if (path_started_) return;
  path_started_ = true;
  url_.path_start_ = size32();
}

void UrlParser::mark_path_end() {
  mark_path_start();
  if (path_ended_) return;
  path_ended_ = true;
  url_.path_end_ = size32();
}

void UrlParser::start_query() {
  mark_path_end();
  out().push_back('?');
  url_.has_query_ = true;
  state_ = State::Query;
}

void UrlParser::start_fragment() {
  mark_path_end();
  query_ended_ = true;
  url_.query_end_ = size32();
  out().push_back('#');
  url_.has_fragment_ = true;
  state_ = State::Fragment;
}

void UrlParser::enter_path() {
  mark_path_start();
  out().push_back('/');
  segment_start_ = out().size();
  state_ = State::Path;
}

// A path segment ends at a slash, "?", "#" or the end of the input.
void UrlParser::end_path_segment(bool at_slash) {
  const std::string_view segment(out().data() + segment_start_, out().size() - segment_start_);
  if (is_double_dot_segment(segment)) {
    out().resize(segment_start_ - 1);
    shorten_path();
    if (!at_slash) out().push_back('/');  // "/a/.." ends in an empty segment: "/"
  } else if (is_single_dot_segment(segment)) {
    out().resize(segment_start_ - 1);
    if (!at_slash) out().push_back('/');
  } else if (scheme_kind_.file && segment_start_ - 1 == url_.path_start_ &&
             is_windows_drive_letter(segment)) {
    out()[segment_start_ + 1] = ':';
  }
}

void UrlParser::shorten_path() {
  const std::string_view path(out().data() + url_.path_start_, out().size() - url_.path_start_);
  if (path.empty()) return;
  const size_t last_slash = path.rfind('/');
  if (scheme_kind_.file && last_slash == 0 && is_normalized_windows_drive_letter(path.substr(1))) {
    return;
  }
  out().resize(url_.path_start_ + last_slash);
}

void UrlParser::finish() {
  mark_path_end();
  if (!query_ended_) url_.query_end_ = size32();
  if (!url_.has_host_) {
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ =
        url_.scheme_end_ + 1;
  }
  // Without a host, a path that begins with an empty segment would read back as an authority:
  // "/." in front keeps it a path.
  if (!url_.has_host_ && !url_.opaque_path_ && url_.path().substr(0, 2) == "//") {
    out().insert(url_.path_start_, "/.");
    url_.path_start_ += 2;
    url_.path_end_ += 2;
    url_.query_end_ += 2;
  }
}

Result<Url> UrlParser::run() {
  // Percent-encoding at most triples the input; offsets are 32 bits.
  const uint64_t base_size = base_ ? base_->href_.size() : 0;
  if (uint64_t{input_.size()} * 3 + base_size + 16 > std::numeric_limits<uint32_t>::max()) {
    return failure("input too long");
  }
  out().reserve(input_.size() + base_size + 8);

  const auto length = static_cast<std::ptrdiff_t>(input_.size());
  for (p_ = 0;; ++p_) {
    const int ch = c();
    switch (state_) {
      case State::SchemeStart:
        if (url::is_ascii_alpha(ch)) {
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (url::is_ascii_alpha(ch) || url::is_ascii_digit(ch) || ch == '+' || ch == '-' ||
            ch == '.') {
          break;
        }
        if (ch == ':') {
          write_scheme(input_.substr(0, static_cast<size_t>(p_)));
          if (scheme_kind_.file) {
            state_ = State::File;
          } else if (url_.special_ && base_ && base_->scheme() == url_.scheme()) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (url_.special_) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path_ = true;
            mark_path_start();
            state_ = State::OpaquePath;
          }
        } else {
          state_ = State::NoScheme;  // start over from the first code point
          p_ = -1;
        }
        break;

      case State::NoScheme:
        if (!base_ || (base_->opaque_path_ && ch != '#')) {
          return failure("missing-scheme-non-relative-URL");
        }
        if (base_->opaque_path_) {
          // Same scheme, path and query as the base, and a new fragment.
          out().assign(base_->href_, 0, base_->query_end_);
          url_.scheme_end_ = base_->scheme_end_;
          scheme_kind_ = url::classify_scheme(url_.scheme());
          url_.special_ = scheme_kind_.special;
          url_.opaque_path_ = true;
          url_.path_start_ = base_->path_start_;
          url_.path_end_ = base_->path_end_;
          url_.has_query_ = base_->has_query_;
          path_started_ = path_ended_ = true;
          start_fragment();
        } else {
          state_ = base_->scheme() == "file" ? State::File : State::Relative;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (ch == '/' && remaining_starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (ch == '/') {
          enter_authority();
        } else {
          --p_;
          enter_path();  // the "/" already read opens the first segment
        }
        break;

      case State::Relative:
        if (out().empty()) write_scheme(base_->scheme());
        if (is_slash(ch)) {
          state_ = State::RelativeSlash;
        } else {
          copy_base_authority();
          copy_base_path();
          if (ch == '?') {
            start_query();
          } else if (ch == '#') {
            copy_base_query();
            start_fragment();
          } else if (ch != kEof) {
            shorten_path();
            --p_;
            enter_path();
          } else {
            copy_base_query();
          }
        }
        break;

      case State::RelativeSlash:
        if (url_.special_ && (ch == '/' || ch == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          enter_authority();
        } else {
          copy_base_authority();
          --p_;
          enter_path();
        }
        break;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (ch == '/' && remaining_starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          --p_;
          enter_authority();
        }
        break;

      case State::Authority:
        if (ch == '@') {
          if (at_sign_seen_) out() += "%40";
          at_sign_seen_ = true;
          const std::string_view info = buffer();
          for (size_t i = 0; i < info.size();) {
            if (info[i] == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              url_.username_end_ = size32();
              out().push_back(':');
              ++i;
              continue;
            }
            i += url::append_percent_encoded_code_point(out(), info, i, EncodeSet::Userinfo);
          }
          buf_start_ = static_cast<size_t>(p_ + 1);
        } else if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
          if (at_sign_seen_ && buffer().empty()) return failure("host-missing");
          p_ = static_cast<std::ptrdiff_t>(buf_start_) - 1;  // back to where the host begins
          finish_userinfo();
          inside_brackets_ = false;
          state_ = State::Host;
        }
        break;

      case State::Host:
        if (ch == ':' && !inside_brackets_) {
          if (buffer().empty()) return failure("host-missing");
          if (Status status = write_host(buffer()); !status) return std::move(status).take_error();
          buf_start_ = static_cast<size_t>(p_ + 1);
          state_ = State::Port;
        } else if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
          if (url_.special_ && buffer().empty()) return failure("host-missing");
          if (Status status = write_host(buffer()); !status) return std::move(status).take_error();
          --p_;
          end_authority();
          state_ = State::PathStart;
        } else {
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
        }
        break;

      case State::Port:
        if (url::is_ascii_digit(ch)) break;
        if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
          if (!buffer().empty()) {
            uint32_t port = 0;
            for (char digit : buffer()) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              if (port > 65535) return failure("port-out-of-range");
            }
            if (port != scheme_kind_.default_port) {
              url_.port_ = static_cast<uint16_t>(port);
              out().push_back(':');
              out() += std::to_string(port);
            }
          }
          end_authority();
          state_ = State::PathStart;
          --p_;
        } else {
          return failure("port-invalid");
        }
        break;

      case State::File:
        if (out().empty()) write_scheme("file");
        if (ch == '/' || ch == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme() == "file") {
          write_file_host(base_->host().value_or(std::string_view()));
          copy_base_path();
          if (ch == '?') {
            start_query();
          } else if (ch == '#') {
            copy_base_query();
            start_fragment();
          } else if (ch != kEof) {
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              out().resize(url_.path_start_);
            }
            --p_;
            enter_path();
          } else {
            copy_base_query();
          }
        } else {
          write_file_host({});
          --p_;
          enter_path();
        }
        break;

      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state_ = State::FileHost;
          buf_start_ = static_cast<size_t>(p_ + 1);
        } else {
          if (base_ && base_->scheme() == "file") {
            write_file_host(base_->host().value_or(std::string_view()));
            const std::string_view base_path = base_->path();
            const std::string_view first_segment =
                base_path.empty() ? base_path : base_path.substr(1, base_path.find('/', 1) - 1);
            if (!starts_with_windows_drive_letter(from_pointer()) &&
                is_normalized_windows_drive_letter(first_segment)) {
              mark_path_start();
              out().push_back('/');
              out() += first_segment;
            }
          } else {
            write_file_host({});
          }
          --p_;
          enter_path();
        }
        break;

      case State::FileHost:
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          const std::string_view host = buffer();
          --p_;
          if (is_windows_drive_letter(host)) {
            // Not a host but the path's first segment: "file://c:/" is "file:///c:/".
            write_file_host({});
            enter_path();
            out() += host;
          } else if (host.empty()) {
            write_file_host({});
            state_ = State::PathStart;
          } else {
            out() += "//";
            url_.has_host_ = true;
            url_.username_end_ = size32();
            if (Status status = write_host(host); !status) return std::move(status).take_error();
            if (url_.host() == "localhost") {
              out().resize(url_.host_start_);
              url_.host_end_ = size32();
            }
            end_authority();
            state_ = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        mark_path_start();
        if (url_.special_) {
          if (ch != '/' && ch != '\\') --p_;
          enter_path();
        } else if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (ch != kEof) {
          if (ch != '/') --p_;
          enter_path();
        }
        break;

      case State::Path:
        if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
          const bool at_slash = is_slash(ch);
          end_path_segment(at_slash);
          if (at_slash) {
            out().push_back('/');
            segment_start_ = out().size();
          } else if (ch == '?') {
            start_query();
          } else if (ch == '#') {
            start_fragment();
          }
        } else {
          append_encoded_code_point(EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (ch == ' ') {
          // A space that a query or fragment follows is encoded, so that it survives a trim.
          out() += remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ";
        } else if (ch != kEof) {
          append_encoded_code_point(EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (ch == '#') {
          start_fragment();
        } else if (ch != kEof) {
          append_encoded_code_point(url_.special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (ch != kEof) append_encoded_code_point(EncodeSet::Fragment);
        break;
    }
    if (p_ >= length) break;
  }
  finish();
  return std::move(url_);
}

Result<Url> Url::parse(std::string_view input) { return UrlParser(input, nullptr).run(); }

Result<Url> Url::parse(std::string_view input, const Url& base) {
  return UrlParser(input, &base).run();
}

}  // namespace shell
