// The notification sound, end to end on an ALSA device that writes raw samples into a file
// (S16_LE, 48 kHz, stereo), with the shipped MP3:
//   MainThread: the command's own time on the calling thread (resolve, test, open, decoder).
//   FirstSample: from the command to the first audible sample written by the output device.
// Each iteration waits, untimed, for the previous sound's "Playback completed successfully".
// The figures of interest are the medians of the repetitions.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "shell/runtime.hpp"
#include "sound/notification_sound.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_device_output;
shell::Runtime* g_runtime = nullptr;

// Counts the completion lines that the playback tasks write to standard output.
class CompletionCounter {
 public:
  void start(int read_fd) {
    reader_ = std::thread([this, read_fd] {
      std::string pending;
      char buffer[4096];
      for (;;) {
        ssize_t n = ::read(read_fd, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t line_end;
        while ((line_end = pending.find('\n')) != std::string::npos) {
          if (pending.compare(0, line_end, "Playback completed successfully") == 0) {
            std::lock_guard lock(mutex_);
            ++completed_;
            changed_.notify_all();
          }
          pending.erase(0, line_end + 1);
        }
      }
    });
    reader_.detach();
  }
  long completed() {
    std::lock_guard lock(mutex_);
    return completed_;
  }
  void wait_for(long count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return completed_ >= count; });
  }

 private:
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long completed_ = 0;
};

CompletionCounter g_completions;

const brindlewick::sound::ResourceDirResolver kResolve = [] {
  return shell::Result<fs::path>(fs::path(SHIPPED_RESOURCE_DIR));
};

void play_and_check() {
  auto answer = brindlewick::sound::play_notification_sound(*g_runtime, kResolve);
  if (!answer.ok()) {
    std::fprintf(stderr, "play_notification_sound failed: %s\n", answer.error().c_str());
    std::abort();
  }
}

// Waits for the first sample above -40 dB in the device's output file.
void wait_for_first_audible_sample() {
  std::int64_t offset = 0;
  for (;;) {
    int fd = ::open(g_device_output.c_str(), O_RDONLY);
    if (fd < 0) continue;  // the device has not created its file yet
    std::int16_t samples[4096];
    ::lseek(fd, offset, SEEK_SET);
    ssize_t n = ::read(fd, samples, sizeof samples);
    ::close(fd);
    if (n <= 0) continue;
    const auto count = static_cast<std::size_t>(n) / sizeof(std::int16_t);
    for (std::size_t i = 0; i < count; ++i) {
      if (samples[i] > 300 || samples[i] < -300) return;
    }
    offset += static_cast<std::int64_t>(count * sizeof(std::int16_t));
  }
}

void BM_MainThread(benchmark::State& state) {
  for (auto _ : state) {
    const long before = g_completions.completed();
    const auto start = Clock::now();
    play_and_check();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    g_completions.wait_for(before + 1);
  }
}
BENCHMARK(BM_MainThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(40)
    ->ReportAggregatesOnly(true);

void BM_FirstSample(benchmark::State& state) {
  for (auto _ : state) {
    const long before = g_completions.completed();
    ::unlink(g_device_output.c_str());
    const auto start = Clock::now();
    play_and_check();
    wait_for_first_audible_sample();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    g_completions.wait_for(before + 1);
  }
}
BENCHMARK(BM_FirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(40)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/bw-sound-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  g_device_output = dir / "device-output.raw";
  std::ofstream(dir / "asound.conf") << "pcm.!default {\n  type plug\n  slave {\n    pcm { type file slave.pcm { type null } file \""
                                     << g_device_output.string()
                                     << "\" format \"raw\" }\n    format S16_LE rate 48000 channels 2\n  }\n}\n";
  ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);

  // The program's lines go to a pipe that the counter reads; the report to the real output.
  const int report_fd = ::dup(STDOUT_FILENO);
  int lines[2];
  if (::pipe(lines) != 0) return 1;
  ::dup2(lines[1], STDOUT_FILENO);
  ::close(lines[1]);
  g_completions.start(lines[0]);
  std::ofstream report("/proc/self/fd/" + std::to_string(report_fd), std::ios::app);

  shell::Runtime runtime(2);
  g_runtime = &runtime;

  // The first sound also starts the audio library; it is measured once, on its own.
  ::unlink(g_device_output.c_str());
  const auto cold_start = Clock::now();
  play_and_check();
  wait_for_first_audible_sample();
  const double cold_ms = std::chrono::duration<double, std::milli>(Clock::now() - cold_start).count();
  g_completions.wait_for(1);
  report << "first sound of the process (audio library start included): first sample after " << cold_ms << " ms\n";

  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  report.flush();
  fs::remove_all(dir);
  std::_Exit(0);  // the counter's thread is still reading the pipe
}
