#include "files/kept_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace shell::files {

Result<std::optional<nlohmann::json>> read_json_or_set_aside(const std::string& path, bool want_object) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return std::optional<nlohmann::json>{};
  std::ifstream in(path, std::ios::binary);
  std::optional<nlohmann::json> value;
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.bad()) {
      auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
      if (!parsed.is_discarded() && (!want_object || parsed.is_object())) value = std::move(parsed);
    }
  }
  if (value) return value;
  // Unreadable: keep it for the user, out of the way of the next save.
  std::string aside = path + ".corrupt";
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) aside = path + ".corrupt-" + std::to_string(n);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    return make_error("cannot read, nor move aside, " + path + ": " + std::strerror(errno));
  }
  std::fprintf(stderr, "unreadable file %s moved aside to %s\n", path.c_str(), aside.c_str());
  return std::optional<nlohmann::json>{};
}

}  // namespace shell::files
