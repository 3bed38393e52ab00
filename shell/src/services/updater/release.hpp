#pragma once
// The release description the update server answers, and the choice of the package for this
// system among its platforms.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"
#include "shell/result.hpp"

namespace shell::updater {

struct Package {
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
};

struct Release {
  std::string version_text;
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, Package> platforms;  // empty when the description names one package
  std::optional<Package> single;
  nlohmann::json raw;
};

// Reads a release description; each missing or malformed piece fails with its own text.
Result<Release> read_release(std::string_view body);

// The package of the first of `names` that the release offers, or, when the page named a
// target, of that one.
struct Chosen {
  std::string target;
  Package package;
};
Result<Chosen> choose_package(const Release& release, const std::vector<std::string>& names,
                              const std::optional<std::string>& named_target);

// This build's names: "linux-<processor>-app", then "linux-<processor>".
std::string processor_name();
std::string os_name();
std::vector<std::string> target_names();

// The endpoint with its placeholders (plain or percent-encoded) replaced.
std::string fill_placeholders(std::string endpoint, const std::string& current_version, const std::string& target);

// Whether `text` is an RFC 3339 date-time; the reason when it is not.
std::optional<std::string> date_time_fault(std::string_view text);

}  // namespace shell::updater
