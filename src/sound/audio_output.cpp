#include "sound/audio_output.hpp"

#include <portaudio.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sound/audio_host.hpp"
#include "sound/sample_converter.hpp"

namespace brindlewick::sound {

struct QueueState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SampleConverter> playing;
  std::size_t pending = 0;  // appended sounds whose end has not been reached
  bool output_stopped = false;
};

struct Mixer {
  Mixer(int channel_count, double rate, PaSampleFormat format)
      : channels(channel_count), sample_rate(rate), sample_format(format) {}

  const int channels;
  const double sample_rate;
  const PaSampleFormat sample_format;
  std::mutex mutex;  // the attached queues and the mix buffer
  std::vector<std::shared_ptr<QueueState>> queues;
  std::vector<float> mix;
};

namespace {

constexpr const char* kDeviceGone = "The requested device is no longer available. For example, it has been unplugged.";
constexpr const char* kNoOutputFormat = "The requested stream type is not supported by the device.";
constexpr const char* kConfigNotSupported = "The requested stream configuration is not supported by the device.";
constexpr const char* kInvalidArgument = "The requested device does not support this capability (invalid argument)";
constexpr const char* kStreamDeviceGone = "the device associated with the stream is no longer available";

std::string backend_error_text(PaError error) {
  std::string cause = Pa_GetErrorText(error);
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) cause = info->errorText;
  }
  return "A backend-specific error has occurred: " + cause;
}

std::string open_error_text(PaError error) {
  switch (error) {
    case paDeviceUnavailable:
    case paInvalidDevice:
      return kDeviceGone;
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paBadIODeviceCombination:
      return kConfigNotSupported;
    case paInvalidFlag:
      return kInvalidArgument;
    default:
      return backend_error_text(error);
  }
}

std::string start_error_text(PaError error) {
  return error == paDeviceUnavailable ? std::string(kStreamDeviceGone) : backend_error_text(error);
}

// Mixes one queue into `mix`; a source that ends is released here, on the output's thread.
void render_queue(QueueState& queue, float* mix, std::size_t frames, int channels) {
  bool ended = false;
  {
    std::lock_guard lock(queue.mutex);
    std::size_t done = 0;
    while (done < frames && !queue.playing.empty()) {
      const std::size_t wanted = frames - done;
      const std::size_t added = queue.playing.front().mix_into(mix + done * static_cast<std::size_t>(channels), wanted);
      done += added;
      if (added < wanted) {
        queue.playing.pop_front();
        --queue.pending;
        ended = true;
      }
    }
  }
  if (ended) queue.changed.notify_all();
}

int render(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
           void* user) {
  auto& mixer = *static_cast<Mixer*>(user);
  const std::size_t samples = frames * static_cast<std::size_t>(mixer.channels);
  std::lock_guard lock(mixer.mutex);
  if (mixer.mix.size() < samples) mixer.mix.resize(samples);
  std::fill_n(mixer.mix.begin(), samples, 0.0f);
  for (auto& queue : mixer.queues) render_queue(*queue, mixer.mix.data(), frames, mixer.channels);
  if (mixer.sample_format == paInt16) {
    auto* out = static_cast<std::int16_t*>(output);
    for (std::size_t i = 0; i < samples; ++i) {
      out[i] = static_cast<std::int16_t>(std::clamp(mixer.mix[i], -1.0f, 1.0f) * 32767.0f);
    }
  } else {
    auto* out = static_cast<float*>(output);
    for (std::size_t i = 0; i < samples; ++i) out[i] = std::clamp(mixer.mix[i], -1.0f, 1.0f);
  }
  return paContinue;
}

// Called when the stream stops, by its release or because the device failed: a waiting queue
// must not wait for samples that will never be taken.
void stream_finished(void* user) {
  auto& mixer = *static_cast<Mixer*>(user);
  std::lock_guard lock(mixer.mutex);
  for (auto& queue : mixer.queues) {
    {
      std::lock_guard queue_lock(queue->mutex);
      queue->output_stopped = true;
    }
    queue->changed.notify_all();
  }
}

struct OutputFormat {
  int channels;
  double sample_rate;
  PaSampleFormat sample_format;
  bool operator==(const OutputFormat&) const = default;
};

// The device's default output format first, then its other usual formats.
std::vector<OutputFormat> candidate_formats(const PaDeviceInfo& device) {
  const int preferred_channels = std::min(2, device.maxOutputChannels);
  std::vector<OutputFormat> formats{{preferred_channels, device.defaultSampleRate, paFloat32}};
  for (int channels : {preferred_channels, 1}) {
    for (double rate : {device.defaultSampleRate, 48000.0, 44100.0}) {
      for (PaSampleFormat format : {paFloat32, paInt16}) {
        OutputFormat candidate{channels, rate, format};
        if (std::find(formats.begin(), formats.end(), candidate) == formats.end()) formats.push_back(candidate);
      }
    }
  }
  return formats;
}

}  // namespace

OutputStream::OutputStream(std::shared_ptr<Mixer> mixer, void* stream) : mixer_(std::move(mixer)), stream_(stream) {}

OutputStream::OutputStream(OutputStream&& other) noexcept
    : mixer_(std::move(other.mixer_)),
      stream_(std::exchange(other.stream_, nullptr)),
      discard_pending_(other.discard_pending_) {}

OutputStream::~OutputStream() {
  if (!stream_) return;
  auto lock = AudioHost::instance().lock();
  if (discard_pending_) {
    Pa_AbortStream(stream_);
  } else {
    Pa_StopStream(stream_);
  }
  Pa_CloseStream(stream_);
}

namespace {

struct OpenedStream {
  std::shared_ptr<Mixer> mixer;
  PaStream* stream;
};

// Opens and starts a stream in one format. The caller holds the host's lock.
shell::Result<OpenedStream> open_with_format(PaDeviceIndex device, const PaDeviceInfo& info, const OutputFormat& format) {
  auto mixer = std::make_shared<Mixer>(format.channels, format.sample_rate, format.sample_format);
  PaStreamParameters parameters{device, format.channels, format.sample_format, info.defaultHighOutputLatency, nullptr};
  PaStream* stream = nullptr;
  PaError error = Pa_OpenStream(&stream, nullptr, &parameters, format.sample_rate, paFramesPerBufferUnspecified,
                                paNoFlag, render, mixer.get());
  if (error != paNoError) return shell::make_error(open_error_text(error));
  Pa_SetStreamFinishedCallback(stream, stream_finished);
  error = Pa_StartStream(stream);
  if (error != paNoError) {
    Pa_CloseStream(stream);
    return shell::make_error(start_error_text(error));
  }
  return OpenedStream{std::move(mixer), stream};
}

}  // namespace

shell::Result<OutputStream> OutputStream::open_default() {
  AudioHost& host = AudioHost::instance();
  if (host.init_error() != paNoError) return shell::make_error(backend_error_text(host.init_error()));
  auto lock = host.lock();

  // The first error of a device, or the started stream.
  const auto open_on_device = [](PaDeviceIndex device) -> shell::Result<OutputStream> {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) return shell::make_error(kDeviceGone);
    if (info->maxOutputChannels <= 0) return shell::make_error(kNoOutputFormat);
    std::optional<std::string> first_error;
    for (const OutputFormat& format : candidate_formats(*info)) {
      auto attempt = open_with_format(device, *info, format);
      if (attempt) return OutputStream(std::move(attempt->mixer), attempt->stream);
      if (!first_error) first_error = attempt.error();
    }
    return shell::make_error(*first_error);
  };

  const PaDeviceIndex default_device = Pa_GetDefaultOutputDevice();
  if (default_device == paNoDevice) return shell::make_error("NoDevice");
  auto from_default = open_on_device(default_device);
  if (from_default) return from_default;
  for (PaDeviceIndex device = 0; device < Pa_GetDeviceCount(); ++device) {
    if (device == default_device) continue;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels <= 0) continue;
    auto other = open_on_device(device);
    if (other) return other;
  }
  return from_default;
}

PlaybackQueue::PlaybackQueue(std::shared_ptr<Mixer> mixer, std::shared_ptr<QueueState> state)
    : mixer_(std::move(mixer)), state_(std::move(state)) {}

shell::Result<PlaybackQueue> PlaybackQueue::create(const StreamHandle& handle) {
  std::shared_ptr<Mixer> mixer = handle.mixer_.lock();
  if (!mixer) return shell::make_error("NoDevice");
  auto state = std::make_shared<QueueState>();
  {
    std::lock_guard lock(mixer->mutex);
    mixer->queues.push_back(state);
  }
  return PlaybackQueue(std::move(mixer), std::move(state));
}

PlaybackQueue::~PlaybackQueue() {
  if (!mixer_) return;
  std::lock_guard lock(mixer_->mutex);
  std::erase(mixer_->queues, state_);
}

void PlaybackQueue::append(DecodedSource source) {
  SampleConverter converter(std::move(source), mixer_->channels, mixer_->sample_rate);
  std::lock_guard lock(state_->mutex);
  state_->playing.push_back(std::move(converter));
  ++state_->pending;
}

PlaybackQueue::WaitOutcome PlaybackQueue::wait_until_end(std::chrono::nanoseconds bound) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, bound, [&] { return state_->pending == 0 || state_->output_stopped; });
  if (state_->pending == 0) return WaitOutcome::Ended;
  return state_->output_stopped ? WaitOutcome::OutputStopped : WaitOutcome::TimedOut;
}

}  // namespace brindlewick::sound
