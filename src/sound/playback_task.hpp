#pragma once
// The playback task: plays one decoded source to its end on the default audio output and
// reports the outcome in one line ("Playback completed successfully" on standard output, or a
// failure on standard error). It owns everything it uses and gives nothing back.

#include "shell/runtime.hpp"
#include "sound/decoded_source.hpp"

namespace brindlewick::sound {

// Blocks the calling thread until the sound has ended (or the output failed).
void play_to_end(DecodedSource source);

// `play_to_end` as a runtime task; its wait occupies the worker through `block_in_place`.
shell::Task<> playback_task(shell::Runtime& runtime, DecodedSource source);

}  // namespace brindlewick::sound
