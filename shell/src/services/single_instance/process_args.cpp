#include "services/single_instance/process_args.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "services/single_instance/report.hpp"

namespace shell::single_instance {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return {};
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Every argument ends with a NUL byte.
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return args;
}

std::string current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return is_valid_utf8(buffer) ? buffer : std::string();
    }
    if (errno != ERANGE || buffer.size() > (1u << 16)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace shell::single_instance
