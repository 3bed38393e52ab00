// The notification sound command and its playback, each scenario in a process of its own
// (sound_scenario) with an ALSA configuration written by the test: the default PCM either
// writes raw samples (S16_LE, 48 kHz, stereo) into a file, or names a card that is not there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kOutputRate = 48000;
constexpr int kOutputChannels = 2;
constexpr std::int16_t kSilenceThreshold = 300;  // about -40 dB

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct ScenarioRun {
  std::string answers;
  std::string out;
  std::string err;
};

// What came out of the file device: the span from the first to the last sample above the
// silence threshold, in output frames, and the peak.
struct Output {
  std::size_t audible_frames = 0;
  int peak = 0;
};

class NotificationSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bw-sound-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    resources_ = root_ / "resources";
    fs::create_directories(resources_ / "audio");
    write_text(root_ / "file-device.conf",
               "pcm.!default {\n"
               "  type plug\n"
               "  slave {\n"
               "    pcm { type file slave.pcm { type null } file \"" + device_output().string() + "\" format \"raw\" }\n"
               "    format S16_LE rate 48000 channels 2\n"
               "  }\n"
               "}\n");
    // A machine without a sound card: the default PCM names a card that is not there.
    write_text(root_ / "no-device.conf", "pcm.!default { type hw card 99 }\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(sound(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  fs::path sound() const { return resources_ / "audio" / "notification.mp3"; }
  fs::path device_output() const { return root_ / "device-output.raw"; }
  std::string quoted_sound() const { return "\"" + sound().string() + "\""; }

  ScenarioRun run_scenario(const std::string& config, const std::string& resource_dir, int calls = 1,
                           bool without_file_override = false, const std::string& executable = SOUND_SCENARIO) {
    const fs::path answers = root_ / "answers", out = root_ / "stdout", err = root_ / "stderr";
    ::setenv("ALSA_CONFIG_PATH", (root_ / config).c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{executable, resource_dir, answers.string(), std::to_string(calls)};
    if (without_file_override) args.push_back("--without-file-override");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("ALSA_CONFIG_PATH");
    EXPECT_EQ(spawned, 0);
    // The bound only keeps a scenario that hangs (in an open, say) from stopping the suite.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the scenario did not end";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return {read_text(answers), read_text(out), read_text(err)};
  }

  Output device_samples() const {
    const std::string raw = read_text(device_output());
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    Output output;
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const int magnitude = std::abs(static_cast<int>(samples[i]));
      output.peak = std::max(output.peak, magnitude);
      if (magnitude > kSilenceThreshold) {
        first = std::min(first, i);
        last = i;
      }
    }
    if (first <= last) output.audible_frames = last / kOutputChannels - first / kOutputChannels + 1;
    return output;
  }

  fs::path root_;
  fs::path resources_;
};

// A 440 Hz tone at half of full scale, written with libsndfile in the given format.
void write_tone(const fs::path& path, int format, int rate, int channels, int frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    const float value = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / rate));
    for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(i * channels + c)] = value;
  }
  sf_writef_float(file, samples.data(), frames);
  sf_close(file);
}

std::size_t output_frames_for(double seconds) { return static_cast<std::size_t>(seconds * kOutputRate); }

TEST_F(NotificationSoundTest, ShippedSoundPlaysToTheDefaultDevice) {
  ScenarioRun run = run_scenario("file-device.conf", SHIPPED_RESOURCE_DIR);
  const std::string shipped = fs::canonical(SHIPPED_RESOURCE_DIR).string() + "/audio/notification.mp3";

  EXPECT_EQ(run.answers, "null\n");
  EXPECT_EQ(run.out, "Attempting to play audio from: \"" + shipped + "\"\nPlayback completed successfully\n");
  EXPECT_EQ(run.err, "");

  // The sound lasts 0.67 s and fades out: its audible part is a little shorter.
  Output output = device_samples();
  EXPECT_NEAR(static_cast<double>(output.audible_frames), 0.66 * kOutputRate, 0.02 * kOutputRate);
  EXPECT_GT(output.peak, 16000);
}

struct FormatCase {
  const char* name;
  int format;
  int rate;
  int channels;
  double tolerance;  // of the audible length, as a fraction: the lossy codec rings a little
};

TEST_F(NotificationSoundTest, WavFlacAndOggVorbisUnderTheSoundsNamePlayAtTheirLengthAndLevel) {
  const FormatCase cases[] = {
      {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 0.01},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 0.01},
      {"OggVorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 0.03},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_tone(sound(), c.format, c.rate, c.channels, c.rate / 4);

    ScenarioRun run = run_scenario("file-device.conf", resources_.string());

    EXPECT_EQ(run.answers, "null\n");
    EXPECT_EQ(run.out, "Attempting to play audio from: " + quoted_sound() + "\nPlayback completed successfully\n");
    EXPECT_EQ(run.err, "");
    Output output = device_samples();
    EXPECT_NEAR(static_cast<double>(output.audible_frames), static_cast<double>(output_frames_for(0.25)),
                c.tolerance * output_frames_for(0.25));
    EXPECT_NEAR(output.peak, 16384, 16384 * 0.05);  // volume 1.0
  }
}

TEST_F(NotificationSoundTest, SoundWithoutSamplesCompletesAtOnce) {
  write_tone(sound(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0);
  ScenarioRun run = run_scenario("file-device.conf", resources_.string());
  EXPECT_EQ(run.answers, "null\n");
  EXPECT_EQ(run.out, "Attempting to play audio from: " + quoted_sound() + "\nPlayback completed successfully\n");
  EXPECT_EQ(device_samples().audible_frames, 0u);
}

TEST_F(NotificationSoundTest, TwoCallsGiveTwoPlaybacks) {
  write_tone(sound(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 2205);
  ScenarioRun run = run_scenario("file-device.conf", resources_.string(), 2);
  const std::string attempt = "Attempting to play audio from: " + quoted_sound() + "\n";
  const std::string done = "Playback completed successfully\n";
  EXPECT_EQ(run.answers, "null\nnull\n");
  // The second line may come before or after the first playback's completion.
  EXPECT_TRUE(run.out == attempt + attempt + done + done || run.out == attempt + done + attempt + done) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(NotificationSoundTest, NoOutputDeviceShowsOnlyOnStandardError) {
  write_tone(sound(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 2205);
  ScenarioRun run = run_scenario("no-device.conf", resources_.string());
  EXPECT_EQ(run.answers, "null\n");
  EXPECT_EQ(run.out, "Attempting to play audio from: " + quoted_sound() + "\n");
  EXPECT_EQ(run.err, "Failed to get audio output: NoDevice\n");
}

// An output that stops taking samples in the middle of the sound (here a device that writes
// into a pipe nobody reads) must not keep the playback task waiting for ever: the wait ends at
// the sound's length plus a margin, with the device-loss line and no completion line.
TEST_F(NotificationSoundTest, OutputThatStopsTakingSamplesEndsThePlayback) {
  const fs::path pipe_path = root_ / "device-pipe";
  ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
  std::string config = read_text(root_ / "file-device.conf");
  config.replace(config.find(device_output().string()), device_output().string().size(), pipe_path.string());
  write_text(root_ / "stalling-device.conf", config);
  // 1.5 s of sound is far more than the pipe holds.
  write_tone(sound(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 22050 * 3 / 2);

  const int pipe_reader = ::open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);  // open, never read
  ASSERT_GE(pipe_reader, 0);
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  const fs::path answers = root_ / "answers", out = root_ / "stdout";
  ::setenv("ALSA_CONFIG_PATH", (root_ / "stalling-device.conf").c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  std::string program = SOUND_SCENARIO, dir = resources_.string(), answer_path = answers.string();
  char* argv[] = {program.data(), dir.data(), answer_path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, SOUND_SCENARIO, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::unsetenv("ALSA_CONFIG_PATH");
  ::close(err_pipe[1]);

  // The device-loss line ends the wait; then the pipe is drained so that the device can close.
  std::string err;
  char buffer[65536];
  while (err.find('\n') == std::string::npos) {
    const ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    err.append(buffer, static_cast<std::size_t>(n));
  }
  ::fcntl(pipe_reader, F_SETFL, 0);
  while (::read(pipe_reader, buffer, sizeof buffer) > 0) {
  }
  for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_reader);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(read_text(answers), "null\n");
  EXPECT_EQ(read_text(out), "Attempting to play audio from: " + quoted_sound() + "\n");
  EXPECT_EQ(err,
            "an error occurred on output stream: The requested device is no longer available. For example, it has "
            "been unplugged.\n");
}

TEST_F(NotificationSoundTest, FailuresBeforePlaybackAreTheAnswer) {
  const std::string not_found = "Audio file not found at: " + quoted_sound() + "\n";
  const std::string attempt = "Attempting to play audio from: " + quoted_sound() + "\n";
  struct {
    const char* name;
    void (*prepare)(const fs::path& sound);
    std::string answer;
    std::string out;
    bool without_file_override;
  } cases[] = {
      {"Missing", [](const fs::path&) {}, not_found, "", false},
      {"DanglingLink", [](const fs::path& s) { fs::create_symlink(s.parent_path() / "gone.mp3", s); }, not_found, "", false},
      {"Unreadable",
       [](const fs::path& s) {
         write_text(s, "ID3");
         fs::permissions(s, fs::perms::none);
       },
       "Failed to open audio file: Permission denied (os error 13)\n", attempt, true},
      // Only a regular file is opened, and without waiting: a FIFO would block a plain open.
      {"Fifo", [](const fs::path& s) { ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0); },
       "Failed to open audio file: Invalid argument (os error 22)\n", attempt, false},
      {"Directory", [](const fs::path& s) { fs::create_directory(s); },
       "Failed to open audio file: Is a directory (os error 21)\n", attempt, false},
      {"TextFile", [](const fs::path& s) { write_text(s, "this is not a sound\n"); },
       "Failed to decode MP3: Unrecognized format\n", attempt, false},
      {"AiffIsNotAPlayedFormat",
       [](const fs::path& s) { write_tone(s, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1, 2205); },
       "Failed to decode MP3: Unrecognized format\n", attempt, false},
      {"TruncatedWav", [](const fs::path& s) { write_text(s, std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16)); },
       "Failed to decode MP3: ", attempt, false},
      // Damaged MPEG audio: the decoder's reason, and none of its chatter on the standard streams.
      {"Mp3TagWithoutAudio",
       [](const fs::path& s) { write_text(s, std::string("ID3\x03\x00\x00\x00\x00\x00\x0a", 10) + std::string(4000, '\0')); },
       "Failed to decode MP3: ", attempt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(sound(), ignored);
    c.prepare(sound());

    ScenarioRun run = run_scenario("file-device.conf", resources_.string(), 1, c.without_file_override);

    if (c.answer.ends_with(": ")) {
      EXPECT_TRUE(run.answers.starts_with(c.answer) && run.answers.size() > c.answer.size() + 1) << run.answers;
      EXPECT_EQ(run.answers.find("possibly a pipe"), std::string::npos) << run.answers;
    } else {
      EXPECT_EQ(run.answers, c.answer);
    }
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(device_output())) << "no playback starts";
  }
}

TEST_F(NotificationSoundTest, SymbolicLinkToASoundPlays) {
  write_tone(root_ / "real.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 2205);
  fs::create_symlink(root_ / "real.wav", sound());
  ScenarioRun run = run_scenario("file-device.conf", resources_.string());
  EXPECT_EQ(run.answers, "null\n");
  EXPECT_EQ(run.out, "Attempting to play audio from: " + quoted_sound() + "\nPlayback completed successfully\n");
}

TEST_F(NotificationSoundTest, PathWithQuoteAndBackslashIsEscaped) {
  const fs::path odd = root_ / "a \"quoted\" \\dir";
  fs::create_directories(odd / "audio");
  ScenarioRun run = run_scenario("file-device.conf", odd.string());
  EXPECT_EQ(run.answers, "Audio file not found at: \"" + root_.string() +
                             "/a \\\"quoted\\\" \\\\dir/audio/notification.mp3\"\n");
}

// The program finds its resources from its own executable: <exe dir>/../share/brindlewick.
TEST_F(NotificationSoundTest, ResourceDirectoryBesideTheExecutable) {
  const fs::path prefix = root_ / "prefix";
  fs::create_directories(prefix / "bin");
  const fs::path program = prefix / "bin" / "brindlewick";
  fs::copy_file(SOUND_SCENARIO, program);

  ScenarioRun missing = run_scenario("file-device.conf", "--beside-executable", 1, false, program.string());
  EXPECT_EQ(missing.answers, "Failed to resolve resource directory: unknown path\n");
  EXPECT_EQ(missing.out, "");

  fs::create_directories(prefix / "share" / "brindlewick" / "audio");
  fs::copy_file(fs::path(SHIPPED_RESOURCE_DIR) / "audio" / "notification.mp3",
                prefix / "share" / "brindlewick" / "audio" / "notification.mp3");
  ScenarioRun found = run_scenario("file-device.conf", "--beside-executable", 1, false, program.string());
  EXPECT_EQ(found.answers, "null\n");
  EXPECT_EQ(found.out, "Attempting to play audio from: \"" + (prefix / "share" / "brindlewick").string() +
                           "/audio/notification.mp3\"\nPlayback completed successfully\n");
}

}  // namespace
