#include "shell/services/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "shell/app.hpp"
#include "shell/atomic_file.hpp"
#include "shell/spawn.hpp"
#include "shell/xdg_dirs.hpp"

namespace shell {
namespace autostart {

std::optional<std::string> exec_argument(std::string_view argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = argument.empty();
  std::string inner;
  for (char c : argument) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (kReserved.find(c) != std::string_view::npos) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
    if (c == '%') inner += '%';
    inner += c;
  }
  std::string quoted = quote ? "\"" + inner + "\"" : inner;
  // The Exec key is a string value: its own backslashes are escaped once more.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> desktop_entry(std::string_view name, std::string_view executable,
                                         const std::vector<std::string>& args) {
  auto exec = exec_argument(executable);
  if (!exec) return std::nullopt;
  for (const auto& arg : args) {
    auto quoted = exec_argument(arg);
    if (!quoted) return std::nullopt;
    *exec += ' ' + *quoted;
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + std::string(name) + "\n";
  text += "Exec=" + *exec + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool entry_enabled(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with("[")) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace autostart

AutostartService::AutostartService(AutostartOptions options) : options_(std::move(options)) {}

Status AutostartService::initialize(App& app, const nlohmann::json&) {
  name_ = options_.name.value_or(app.context().config.product_name);
  if (name_.empty() || name_.find('/') != std::string::npos || name_.starts_with(".")) {
    return make_error("the login item needs a name that is a file name, not `" + name_ + "`");
  }
  return {};
}

std::string AutostartService::entry_path() const { return xdg::config_home() + "/autostart/" + name_ + ".desktop"; }

bool AutostartService::handle(App& app, Invoke& call) {
  const std::string path = entry_path();
  if (call.command == "enable") {
    auto executable = own_executable();
    if (!executable) {
      call.resolver.reject("Failed to enable the login item: " + executable.error());
      return true;
    }
    auto text = autostart::desktop_entry(name_, *executable, options_.args);
    if (!text) {
      call.resolver.reject("Failed to enable the login item: the program's path cannot stand in an Exec line");
      return true;
    }
    app.runtime().spawn([path, text = std::move(*text), resolver = call.resolver] {
      auto written = write_file_atomically(path, text, 0644);
      if (written.ok()) {
        resolver.resolve(nullptr);
      } else {
        resolver.reject("Failed to enable the login item: " + written.error());
      }
    });
    return true;
  }
  if (call.command == "disable") {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      call.resolver.reject("Failed to disable the login item: " + std::string(std::strerror(errno)));
    } else {
      call.resolver.resolve(nullptr);
    }
    return true;
  }
  if (call.command == "is_enabled") {
    std::ifstream in(path);
    if (!in) {
      call.resolver.resolve(false);
      return true;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    call.resolver.resolve(autostart::entry_enabled(text));
    return true;
  }
  return false;
}

}  // namespace shell
