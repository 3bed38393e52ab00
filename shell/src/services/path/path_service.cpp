/*
 * Serves the path commands. PathService::handle checks the command name against a fixed list. run
 * then parses arguments with page_args::Args and forwards them to the path_text functions or to
 * resolve_base_directory, turning each outcome into a JSON answer. Argument errors and lookup
 * failures come back as errors, which handle passes to the resolver's reject; successes go to
 * resolve.
 */
#include <unistd.h>

#include <climits>

#include "services/common/page_args.hpp"
#include "shell/app.hpp"
#include "shell/install.hpp"
#include "shell/services/path.hpp"

namespace shell {

namespace {

using page_args::Args;

std::string working_dir() {
  char buffer[PATH_MAX];
  // If the working directory cannot be read, for example because it was removed or is longer than
  // PATH_MAX, resolve falls back to "/" as its base.
  if (getcwd(buffer, sizeof buffer)) return buffer;
  return "/";
}

Result<nlohmann::json> run(App& app, const Invoke& call) {
  Args args(call);
  const std::string& command = call.command;
  if (command == "resolve_directory") {
    auto directory = args.string("directory");
    if (!directory) return std::move(directory).take_error();
    auto below = args.optional_string("path");
    if (!below) return std::move(below).take_error();
    auto base = resolve_base_directory(*directory, app.context(), app.try_state<InstallSettings>());
    if (!base) return std::move(base).take_error();
    // A missing or empty sub-path returns the base folder exactly as it was looked up, without
    // normalizing it.
    if (!*below || (*below)->empty()) return nlohmann::json(*base);
    // Absolute sub-paths are rejected with an argument error rather than joined onto the base
    // folder.
    if (path_text::is_absolute(**below)) return args.invalid("path", "expected a relative path");
    return nlohmann::json(path_text::join({*base, **below}));
  }
  if (command == "resolve" || command == "join") {
    auto parts = args.strings("paths");
    if (!parts) return std::move(parts).take_error();
    return nlohmann::json(command == "join" ? path_text::join(*parts) : path_text::resolve(*parts, working_dir()));
  }
  // Every remaining command takes a required "path"; reaching past is_absolute means the command
  // is basename, because handle only lets the listed commands through.
  auto path = args.string("path");
  if (!path) return std::move(path).take_error();
  if (command == "normalize") return nlohmann::json(path_text::normalize(*path));
  if (command == "dirname") return nlohmann::json(path_text::dirname(*path));
  if (command == "extname") return nlohmann::json(path_text::extname(*path));
  if (command == "is_absolute") return nlohmann::json(path_text::is_absolute(*path));
  auto ext = args.optional_string("ext");
  if (!ext) return std::move(ext).take_error();
  // An absent ext becomes an empty suffix, which basename treats as nothing to strip.
  return nlohmann::json(path_text::basename(*path, ext->value_or("")));
}

}  // namespace

bool PathService::handle(App& app, Invoke& call) {
  static const char* const kCommands[] = {"resolve_directory", "resolve", "join",    "normalize",
                                          "dirname",           "extname", "basename", "is_absolute"};
  bool known = false;
  // Filtering here lets handle return false for other commands so that another service can take
  // them; run itself assumes the command is one of these.
  for (const char* c : kCommands) known = known || call.command == c;
  if (!known) return false;
  auto answer = run(app, call);
  if (answer) {
    call.resolver.resolve(*answer);
  } else {
    call.resolver.reject(answer.error());
  }
  return true;
}

}  // namespace shell
