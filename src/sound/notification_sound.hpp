#pragma once
// The command `play_notification_sound`: prepares the notification sound from the resource
// directory and starts its playback, detached, on the runtime. Runs on the main thread and
// never waits for the sound.

#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "sound/resource_dir.hpp"

namespace brindlewick::sound {

// "audio/notification.mp3" below the resource directory.
inline constexpr const char* kNotificationSound = "audio/notification.mp3";

// Resolves the resource directory, checks that the sound exists, writes the
// "Attempting to play audio from: " line, opens the file and lets the decoder recognise it,
// then starts the playback task on `runtime`. Errors are the command's texts:
// "Failed to resolve resource directory: ", "Audio file not found at: ",
// "Failed to open audio file: " and "Failed to decode MP3: " followed by their causes.
shell::Result<void> play_notification_sound(shell::Runtime& runtime, const ResourceDirResolver& resolve_resource_dir);

// Starts the audio library ahead of the first sound. Starting it probes every audio device,
// which can take half a second and would otherwise delay the first sound; call it once from a
// runtime task at start-up (optional: the first playback starts it otherwise).
void prepare_audio_output();

}  // namespace brindlewick::sound
