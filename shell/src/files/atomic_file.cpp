#include "files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace shell::files {

namespace {

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string os_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

Status make_folders(const std::string& folder) {
  if (folder.empty()) return {};
  std::string partial;
  size_t start = 0;
  while (start <= folder.size()) {
    auto slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    partial = folder.substr(0, slash);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return make_error(os_error("cannot create the folder", partial));
    }
    start = slash + 1;
  }
  struct stat info{};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return make_error("not a folder: " + folder);
  }
  return {};
}

Status write_atomically(const std::string& path, const std::string& content) {
  const std::string folder = folder_of(path);
  if (auto made = make_folders(folder); !made.ok()) return made;
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return make_error(os_error("cannot create a temporary file for", path));
  auto fail = [&](const std::string& what) {
    std::string message = os_error(what, path);
    ::close(fd);
    ::unlink(temp.c_str());
    return make_error(std::move(message));
  };
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    fd = -1;
    ::unlink(temp.c_str());
    return make_error(os_error("cannot close", path));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string message = os_error("cannot replace", path);
    ::unlink(temp.c_str());
    return make_error(std::move(message));
  }
  // The rename itself lasts only once the folder's entry is on disk.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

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
    return make_error(os_error("cannot read, nor move aside,", path));
  }
  std::fprintf(stderr, "unreadable file %s moved aside to %s\n", path.c_str(), aside.c_str());
  return std::optional<nlohmann::json>{};
}

}  // namespace shell::files
