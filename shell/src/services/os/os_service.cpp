/*
 * Answers the os commands: architecture, executable extension, family, OS type or platform, locale
 * and version. The architecture comes from compiler macros, with uname as a fallback. The locale
 * converts the first non-empty of LC_ALL, LC_MESSAGES and LANG from POSIX form to a BCP 47 tag, or
 * null. The version reads the first readable file in the configured os-release list and takes its
 * VERSION_ID, defaulting to "unknown". Unrecognised commands return false.
 */
#include "shell/services/os.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/app.hpp"

namespace shell {
namespace os_info {
namespace {

// Empty text gives false, so an empty language or territory fails these checks.
bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return !text.empty();
}
// These tests and case changes cover ASCII only and do not depend on the C locale.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Scripts that POSIX locale modifiers name.
std::optional<std::string_view> script_of_modifier(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  if (modifier == "devanagari") return "Deva";
  return std::nullopt;
}

}  // namespace

std::string_view arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#else
  // Computed once on the first call from the kernel's machine name, or "unknown" if uname fails.
  static const std::string machine = [] {
    struct utsname names {};
    return ::uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
  }();
  return machine;
#endif
}

// For example, "sr_RS.UTF-8@latin" splits into modifier "latin" and name "sr_RS", giving
// "sr-Latn-RS"; "en_us" gives "en-US". "C.UTF-8" loses its codeset, becomes "C" and gives no tag.
// Modifiers without a listed script, such as "euro", are dropped.
std::optional<std::string> bcp47_from_posix(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  if (auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string_view language = name, territory;
  if (auto bar = name.find('_'); bar != std::string_view::npos) {
    language = name.substr(0, bar);
    territory = name.substr(bar + 1);
  }
  // The language must be two or three letters. A territory must be two letters or three digits, so
  // "es_419" gives "es-419".
  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_alpha)) return std::nullopt;
  if (!territory.empty()) {
    bool region = (territory.size() == 2 && all_of(territory, is_alpha)) ||
                  (territory.size() == 3 && all_of(territory, is_digit));
    if (!region) return std::nullopt;
  }
  std::string tag;
  for (char c : language) tag += lower(c);
  if (auto script = script_of_modifier(modifier)) tag += "-" + std::string(*script);
  if (!territory.empty()) {
    tag += '-';
    for (char c : territory) tag += upper(c);
  }
  return tag;
}

std::optional<std::string> environment_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first set, non-empty variable decides even when it does not convert, so LC_ALL=C yields
    // no tag without looking at LANG.
    if (value && *value) return bcp47_from_posix(value);
  }
  return std::nullopt;
}

// Returns the first line whose text starts with key followed directly by '=', so "VERSION" never
// matches a "VERSION_ID=" line. Leading spaces are not trimmed, so an indented line never matches.
// Inside double quotes or unquoted, a backslash escapes the next character: NAME="My \"OS\"" gives
// My "OS". Inside single quotes backslashes stay literal, and an unclosed quote runs to the line
// end.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view raw = line.substr(key.size() + 1);
    std::string value;
    char quote = 0;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      quote = raw.front();
      raw.remove_prefix(1);
    }
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (quote && c == quote) break;
      if (c == '\\' && quote != '\'' && i + 1 < raw.size()) c = raw[++i];
      value += c;
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace os_info

OsService::OsService(std::vector<std::string> os_release_files) : os_release_files_(std::move(os_release_files)) {}

bool OsService::handle(App&, Invoke& call) {
  const std::string& command = call.command;
  if (command == "arch") {
    call.resolver.resolve(std::string(os_info::arch()));
  } else if (command == "exe_extension") {
    // Linux executables carry no extension, so the answer is the empty string.
    call.resolver.resolve("");
  } else if (command == "family") {
    call.resolver.resolve("unix");
  } else if (command == "os_type" || command == "platform") {
    call.resolver.resolve("linux");
  } else if (command == "locale") {
    auto tag = os_info::environment_locale();
    // A missing or unconvertible locale is sent as JSON null.
    call.resolver.resolve(tag ? nlohmann::json(*tag) : nlohmann::json());
  } else if (command == "version") {
    std::string version = "unknown";
    for (const auto& file : os_release_files_) {
      std::ifstream in(file);
      if (!in) continue;
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto id = os_info::os_release_value(text, "VERSION_ID"); id && !id->empty()) version = *id;
      // The loop stops at the first file that opens even if it lacks VERSION_ID or has it empty,
      // so later files are not consulted and the result stays "unknown".
      break;
    }
    call.resolver.resolve(version);
  } else {
    return false;
  }
  return true;
}

}  // namespace shell
