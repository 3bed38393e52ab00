#include "sound/notification_sound.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "sound/audio_host.hpp"
#include "sound/buffered_reader.hpp"
#include "sound/decoded_source.hpp"
#include "sound/os_error.hpp"
#include "sound/playback_task.hpp"
#include "lib/quoted_form.hpp"

namespace brindlewick::sound {

shell::Result<void> play_notification_sound(shell::Runtime& runtime, const ResourceDirResolver& resolve_resource_dir) {
  auto dir = resolve_resource_dir();
  if (!dir) return shell::make_error("Failed to resolve resource directory: " + dir.error());

  std::string path = dir->native();
  if (path.empty() || path.back() != '/') path += '/';
  path += kNotificationSound;

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return shell::make_error("Audio file not found at: " + quoted_form(path, InvalidUtf8::AsHexBytes));

  const std::string line = "Attempting to play audio from: " + quoted_form(path, InvalidUtf8::AsHexBytes) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return shell::make_error("Failed to open audio file: " + os_error_text(error));
  }

  auto source = DecodedSource::open(BufferedReader(fd));
  if (!source) return shell::make_error("Failed to decode MP3: " + source.error());

  runtime.spawn(playback_task(runtime, std::move(source).value()));
  return {};
}

void prepare_audio_output() { AudioHost::instance(); }

}  // namespace brindlewick::sound
