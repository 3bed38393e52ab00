#include "sound/audio_host.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

namespace brindlewick::sound {

namespace {

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

// Device probing makes ALSA and JACK report every device they could not open on standard
// error; the player's only diagnostics are its own lines, so both libraries are told to keep
// quiet. JACK is reached only when PortAudio brought it in.
void silence_audio_libraries() {
  snd_lib_error_set_handler(ignore_alsa_message);
  using JackMessageSetter = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (void* symbol = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<JackMessageSetter>(symbol)(ignore_jack_message);
  }
}

}  // namespace

AudioHost& AudioHost::instance() {
  static AudioHost host;  // constructed once, thread-safely
  return host;
}

AudioHost::AudioHost() {
  silence_audio_libraries();
  init_error_ = Pa_Initialize();
}

}  // namespace brindlewick::sound
