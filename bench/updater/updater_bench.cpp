// The updater's package checks at size: verification of a package against `minisign -V` on the
// same file, and the memory a download with its verification takes above the idle process.
//
// Packages of 20 and 200 MB are written to a scratch folder and signed by the minisign tool
// (prehashed, as the release script signs); a local HTTPS server (serve_files.py, a separate
// process) streams them from the disk. The download's memory is the process's peak resident
// set (VmHWM, reset before each download through /proc/self/clear_refs) less its resident set
// just before: it should not grow with the package's size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run_task.hpp"
#include "services/updater/minisign.hpp"
#include "services/updater/updater.hpp"
#include "shell/http_client.hpp"
#include "shell/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace ms = shell::minisign;
namespace up = shell::updater;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    const size_t n = std::min<size_t>(3, text.size() - i);
    unsigned v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? uint8_t(text[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// A kB figure of /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + line.find(':') + 1);
  return -1;
}

struct Fixture {
  fs::path dir;
  std::string pubkey_file;
  ms::PublicKey key;
  pid_t server = -1;
  int port = 0;

  Fixture() {
    dir = fs::temp_directory_path() / ("updater-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    pubkey_file = (dir / "key.pub").string();
    run(std::string(MINISIGN_TOOL) + " -G -W -p " + pubkey_file + " -s " + (dir / "key.sec").string());
    key = *ms::parse_public_key(read_text(pubkey_file));
    for (int mb : {20, 200}) make_package(mb);
    run("bash " + std::string(MAKE_CERT) + " " + (dir / "cert").string());
    start_server();
  }
  ~Fixture() {
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    fs::remove_all(dir);
  }

  std::string package(int mb) const { return (dir / ("package-" + std::to_string(mb) + "M.tar.gz")).string(); }

  // Bytes that do not compress away, written a megabyte at a time.
  void make_package(int mb) {
    std::vector<char> block(1 << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(mb);
    std::ofstream out(package(mb), std::ios::binary);
    for (int i = 0; i < mb; ++i) {
      for (auto& c : block) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    run(std::string(MINISIGN_TOOL) + " -S -s " + (dir / "key.sec").string() + " -m " + package(mb) +
        " -t version:9.9.9");
  }

  void start_server() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::exit(1);
    server = ::fork();
    if (server == 0) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      ::execlp("python3", "python3", SERVE_FILES, dir.c_str(), (dir / "cert/cert.pem").c_str(),
               (dir / "cert/key.pem").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char text[16] = {};
    ssize_t n = ::read(pipe_fds[0], text, sizeof text - 1);
    ::close(pipe_fds[0]);
    port = n > 0 ? std::atoi(text) : 0;
    if (port <= 0) {
      std::fprintf(stderr, "the package server did not start\n");
      std::exit(1);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void VerifyPackage(benchmark::State& state) {
  auto& f = fixture();
  const int mb = static_cast<int>(state.range(0));
  auto signature = *ms::parse_signature(read_text(f.package(mb) + ".minisig"));
  for (auto _ : state) {
    auto verified = ms::verify_file(f.package(mb), f.key, signature);
    if (!verified.ok()) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{mb} << 20);
}
BENCHMARK(VerifyPackage)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void MinisignTool(benchmark::State& state) {
  auto& f = fixture();
  const int mb = static_cast<int>(state.range(0));
  const std::string command = std::string(MINISIGN_TOOL) + " -V -q -p " + f.pubkey_file + " -m " + f.package(mb);
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("minisign -V failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t{mb} << 20);
}
BENCHMARK(MinisignTool)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void DownloadAndVerify(benchmark::State& state) {
  auto& f = fixture();
  const int mb = static_cast<int>(state.range(0));
  shell::Runtime runtime(2);
  shell::HttpClient http(shell::HttpClientOptions{(f.dir / "cert/cert.pem").string()});
  const std::string signature_text = read_text(f.package(mb) + ".minisig");
  const std::string name = fs::path(f.package(mb)).filename().string();
  double above_idle_kb = 0;
  for (auto _ : state) {
    up::DownloadJob job;
    job.http = &http;
    job.update.version = "9.9.9";
    job.update.download_url = "https://localhost:" + std::to_string(f.port) + "/" + name;
    job.update.signature = base64(signature_text);
    job.update.user_agent = "updater-bench";
    job.key = f.key;
    job.path = (f.dir / "downloaded.tar.gz").string();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const long idle = status_kb("VmRSS");
    auto done = brindlewick::signin::fixture::run(runtime, up::download(std::move(job)));
    const long peak = status_kb("VmHWM");
    if (!done.ok()) state.SkipWithError(done.error().c_str());
    above_idle_kb = std::max(above_idle_kb, static_cast<double>(peak - idle));
    fs::remove(f.dir / "downloaded.tar.gz");
  }
  state.counters["peak_MB_above_idle"] = above_idle_kb / 1024;
  state.SetBytesProcessed(state.iterations() * int64_t{mb} << 20);
}
BENCHMARK(DownloadAndVerify)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
