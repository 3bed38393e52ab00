// Runs `play_notification_sound` in a process of its own, so that each scenario has its own
// PortAudio session and ALSA configuration (ALSA_CONFIG_PATH, set by the test).
//
//   sound_scenario <resource-dir | --beside-executable> <answer-file> [calls] [--without-file-override]
//
// Writes one line per call to <answer-file>: "null" or the error text. Returns once every
// playback task has ended.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "capture/without_file_override.hpp"
#include "shell/runtime.hpp"
#include "sound/notification_sound.hpp"
#include "sound/resource_dir.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <resource-dir | --beside-executable> <answer-file> [calls] [--without-file-override]\n", argv[0]);
    return 2;
  }
  const std::string resource_dir = argv[1];
  const int calls = argc > 3 ? std::atoi(argv[3]) : 1;
  const bool without_override = argc > 4 && std::strcmp(argv[4], "--without-file-override") == 0;

  brindlewick::sound::ResourceDirResolver resolve = [&]() -> shell::Result<std::filesystem::path> {
    if (resource_dir == "--beside-executable") return brindlewick::sound::resource_dir_of_this_program();
    return std::filesystem::path(resource_dir);
  };

  std::ofstream answers(argv[2]);
  {
    shell::Runtime runtime(2);
    std::unique_ptr<WithoutFileOverride> permission_bits_apply;
    if (without_override) permission_bits_apply = std::make_unique<WithoutFileOverride>();
    for (int i = 0; i < calls; ++i) {
      shell::Result<void> answer = brindlewick::sound::play_notification_sound(runtime, resolve);
      answers << (answer.ok() ? std::string("null") : answer.error()) << "\n" << std::flush;
    }
  }  // the runtime finishes the playback tasks before it goes
  return 0;
}
