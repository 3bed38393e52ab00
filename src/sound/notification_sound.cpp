#include "sound/notification_sound.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// Opens the sound for reading without waiting on it: this runs on the main thread, where a
// FIFO or a device at the path must not freeze every window. Only a regular file is taken.
// The open file, or minus the error number whose system message the answer carries.
int open_sound_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return S_ISDIR(info.st_mode) ? -EISDIR : -EINVAL;
  }
  // Reads of a regular file never wait anyway; the flag goes so that the file reads as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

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

  const int fd = open_sound_file(path);
  if (fd < 0) return shell::make_error("Failed to open audio file: " + os_error_text(-fd));

  auto source = DecodedSource::open(BufferedReader(fd));
  if (!source) return shell::make_error("Failed to decode MP3: " + source.error());

  runtime.spawn(playback_task(runtime, std::move(source).value()));
  return {};
}

void prepare_audio_output() { AudioHost::instance(); }

}  // namespace brindlewick::sound
