/*
 * Turns the update server's JSON answer into a Release and picks the package meant for this
 * system. read_release parses the body and checks the version, which may carry a leading "v", and
 * an optional pub_date via date_time_fault. It then reads either a "platforms" object of
 * per-target packages or one url/signature pair at the top level. choose_package selects among
 * those by an explicitly named target or by the fallback names that target_names builds from
 * os_name and processor_name, and fill_placeholders builds each request URL from an endpoint
 * template.
 */
#include "services/updater/release.hpp"

namespace shell::updater {
namespace {

// False when fewer than `count` characters remain after `at`, so the fixed-position checks below
// never read past the end; digits("12a4", 0, 4) is false at the 'a'.
bool digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
// Decimal value of `count` characters from `at`; only meaningful after digits() has accepted the
// same range, e.g. "07" gives 7.
int number(std::string_view s, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

// Returns the error text, or nullopt on success; `out` is written only after both fields are found
// to be strings, so a failed read leaves it untouched.
std::optional<std::string> read_package(const nlohmann::json& object, Package& out) {
  auto url = object.find("url");
  if (url == object.end() || !url->is_string()) return "the `url` field was not set on the updater response";
  auto signature = object.find("signature");
  if (signature == object.end() || !signature->is_string())
    return "the `signature` field was not set on the updater response";
  out.url = url->get<std::string>();
  out.signature = signature->get<std::string>();
  return std::nullopt;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// Checks fixed positions: the date in 0–9, a separator at 10, the time in 11–18, an optional
// fraction, then an offset that must end the text. Ranges are checked field by field only, so day
// 31 passes in any month and second 60 is allowed.
std::optional<std::string> date_time_fault(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (!(digits(s, 0, 4) && s.size() > 4 && s[4] == '-' && digits(s, 5, 2) && s.size() > 7 && s[7] == '-' &&
        digits(s, 8, 2)))
    return "the date is not of the form YYYY-MM-DD";
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return "the date has no time";
  if (!(digits(s, 11, 2) && s.size() > 13 && s[13] == ':' && digits(s, 14, 2) && s.size() > 16 && s[16] == ':' &&
        digits(s, 17, 2)))
    return "the time is not of the form HH:MM:SS";
  const int month = number(s, 5, 2), day = number(s, 8, 2);
  const int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return "the date is out of range";
  if (hour > 23 || minute > 59 || second > 60) return "the time is out of range";
  // Index 19 is just past "SS"; for "…T10:00:00.5+02:00" the fraction moves `at` to 21, and the
  // offset then needs exactly 21 + 6 characters.
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == from) return "the fraction of a second has no digits";
  }
  // A 'Z' is accepted only as the last character; anything after it fails.
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) return std::nullopt;
  if (at < s.size() && (s[at] == '+' || s[at] == '-') && digits(s, at + 1, 2) && s.size() == at + 6 &&
      s[at + 3] == ':' && digits(s, at + 4, 2) && number(s, at + 1, 2) <= 23 && number(s, at + 4, 2) <= 59)
    return std::nullopt;
  return "the date-time has no valid offset (Z or +HH:MM)";
}

// The parsed JSON stays in `raw` so the full answer can be handed on; parsing with exceptions off
// marks bad text as discarded instead of throwing.
Result<Release> read_release(std::string_view body) {
  Release release;
  release.raw = nlohmann::json::parse(body, nullptr, false);
  if (release.raw.is_discarded()) return make_error("the update server's answer is not JSON");
  const auto& json = release.raw;
  if (!json.is_object()) return make_error("the update server's answer is not a JSON object");

  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return make_error("missing field `version`");
  release.version_text = version->get<std::string>();
  std::string_view text = release.version_text;
  // "v1.2.0" is parsed as 1.2.0, while version_text keeps the server's spelling.
  if (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = SemVer::parse(text);
  if (!parsed) return make_error("invalid value for `version`: " + parsed.error());
  release.version = *parsed;

  // A notes value that is not a string is ignored rather than failing the release.
  if (auto notes = json.find("notes"); notes != json.end() && notes->is_string())
    release.notes = notes->get<std::string>();
  // A null pub_date counts as absent; a present one that is not a valid date-time fails the whole
  // release.
  if (auto date = json.find("pub_date"); date != json.end() && !date->is_null()) {
    if (!date->is_string()) return make_error("invalid value for `pub_date`: not a text");
    if (auto fault = date_time_fault(date->get_ref<const std::string&>()))
      return make_error("invalid value for `pub_date`: " + *fault);
    release.pub_date = date->get<std::string>();
  }

  auto platforms = json.find("platforms");
  // A "platforms" object selects per-platform mode and is returned even when every entry was
  // skipped, leaving both platforms and single empty so choose_package fails later. A non-object
  // "platforms" falls through to single-package mode.
  if (platforms != json.end() && platforms->is_object()) {
    for (const auto& [name, entry] : platforms->items()) {
      if (!entry.is_object()) continue;
      Package package;
      // read_package returns a fault text on failure, which is truthy, so the entry is skipped.
      if (read_package(entry, package)) continue;  // an entry without both pieces offers nothing
      release.platforms.emplace(name, std::move(package));
    }
    return release;
  }
  Package package;
  if (auto fault = read_package(json, package)) return make_error(*fault);
  release.single = std::move(package);
  return release;
}

Result<Chosen> choose_package(const Release& release, const std::vector<std::string>& names,
                              const std::optional<std::string>& named_target) {
  // A single package serves every target; it is reported under the named target, or else the first
  // fallback name.
  if (release.single) return Chosen{named_target ? *named_target : names.front(), *release.single};
  if (named_target) {
    auto found = release.platforms.find(*named_target);
    if (found == release.platforms.end())
      return make_error("the platform `" + *named_target + "` was not found in the response `platforms` object");
    return Chosen{found->first, found->second};
  }
  // Names are tried in order, so "linux-x86_64-app" wins over "linux-x86_64" when both are
  // offered.
  for (const auto& name : names) {
    auto found = release.platforms.find(name);
    if (found != release.platforms.end()) return Chosen{name, found->second};
  }
  std::string list = "[";
  // Builds a quoted list such as ["a", "b"] for the error text.
  for (size_t i = 0; i < names.size(); ++i) list += (i ? ", \"" : "\"") + names[i] + "\"";
  list += "]";
  return make_error("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

std::string processor_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string os_name() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::vector<std::string> target_names() {
  // On x86_64 Linux this gives {"linux-x86_64-app", "linux-x86_64"}, the most specific name first.
  const std::string base = os_name() + "-" + processor_name();
  return {base + "-app", base};
}

// Each placeholder is replaced in its plain {{name}} form and in its percent-encoded
// %7B%7Bname%7D%7D form; bundle_type is always filled with "app".
std::string fill_placeholders(std::string endpoint, const std::string& current_version, const std::string& target) {
  const std::pair<const char*, std::string> fills[] = {
      {"current_version", current_version}, {"target", target}, {"arch", processor_name()}, {"bundle_type", "app"}};
  for (const auto& [name, value] : fills) {
    replace_all(endpoint, std::string("{{") + name + "}}", value);
    replace_all(endpoint, std::string("%7B%7B") + name + "%7D%7D", value);
  }
  return endpoint;
}

}  // namespace shell::updater
