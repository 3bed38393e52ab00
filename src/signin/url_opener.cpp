#include "signin/url_opener.hpp"

#include <sys/wait.h>

#include "shell/runtime.hpp"
#include "shell/spawn.hpp"
#include "signin/os_error.hpp"

namespace brindlewick::signin {

std::string find_url_opener() { return shell::find_on_path("xdg-open").value_or("/usr/bin/xdg-open"); }

std::string quote_for_message(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (byte >= 0x20 && byte <= 0x7E) {
          out += ch;
        } else {
          out += "\\x";
          out += digits[byte >> 4];
          out += digits[byte & 0x0F];
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_wait_status(int status) {
  std::string raw = "(wait status " + std::to_string(status) + ")";
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status)) + " " + raw;
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status)) + " " + raw;
  return raw;
}

shell::Result<void> run_url_opener(const std::string& program, const std::string& url) {
  if (program.find('\0') != std::string::npos || url.find('\0') != std::string::npos)
    return shell::make_error("nul byte found in provided data");

  pid_t pid = 0;
  if (int rc = shell::start_program(program, {program, url}, shell::ProgramStreams{.silence = true}, pid))
    return shell::make_error(os_error_text(rc));

  int status = 0;
  auto wait = [&] { return shell::wait_for_program(pid, status); };
  shell::Runtime* runtime = shell::Runtime::current();
  if (int rc = runtime ? runtime->block_in_place(wait) : wait()) return shell::make_error(os_error_text(rc));

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return shell::make_error("Launcher " + quote_for_message(program) + " " + quote_for_message(url) +
                           " failed with " + describe_wait_status(status));
}

}  // namespace brindlewick::signin
