#pragma once
// What the command bodies use besides the shell: the HTTP client of the token exchange, the
// resource directory of the notification sound, and the turn of the screen capture.

#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "shell/http_client.hpp"
#include "shell/runtime.hpp"
#include "sound/resource_dir.hpp"

namespace brindlewick {

class CommandEnvironment {
 public:
  CommandEnvironment(shell::HttpClientOptions http_options, sound::ResourceDirResolver resource_dir)
      : http_options_(std::move(http_options)), resource_dir_(std::move(resource_dir)) {}
  // The program's own settings: the sign-in's HTTP options, the executable's resource directory.
  static std::shared_ptr<CommandEnvironment> builtin();

  // Made at the first token exchange, so that start-up starts no I/O thread.
  shell::HttpClient& http();
  const sound::ResourceDirResolver& resource_dir() const { return resource_dir_; }

  // Captures share one file per process: a second capture waits until the first has answered.
  shell::AsyncMutex<std::monostate> capture_turn;

 private:
  shell::HttpClientOptions http_options_;
  sound::ResourceDirResolver resource_dir_;
  std::once_flag http_once_;
  std::unique_ptr<shell::HttpClient> http_;
};

}  // namespace brindlewick
