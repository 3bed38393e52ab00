// Selection of a command by name, and the whole road of one command: a local page's call on the
// headless backend, through the bridge and the dispatcher, to the answer back on the page.

#include <benchmark/benchmark.h>

#include <string>

#include "lib/dispatch.hpp"
#include "program_harness.hpp"

namespace {

void select(benchmark::State& state, std::string name) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(name.data());
    auto command = brindlewick::select_command(name);
    benchmark::DoNotOptimize(command);
  }
}

void BM_SelectHit(benchmark::State& state) { select(state, "navigate_inside_main_window"); }
void BM_SelectSameLengthMiss(benchmark::State& state) { select(state, "navigate_inside_main_windox"); }
void BM_SelectLengthMiss(benchmark::State& state) { select(state, "no_such_command"); }
BENCHMARK(BM_SelectHit);
BENCHMARK(BM_SelectSameLengthMiss);
BENCHMARK(BM_SelectLengthMiss);

void road(benchmark::State& state, const std::string& command, const nlohmann::json& args) {
  brindlewick::testing::RunningProgram program;
  for (auto _ : state) {
    auto answer = program.backend->invoke_and_wait("main", command, args);
    benchmark::DoNotOptimize(answer.ok);
  }
}

// Not found: the bridge and the selection only, answered on the main thread.
void BM_RoadNotFound(benchmark::State& state) { road(state, "no_such_command", nlohmann::json::object()); }
// A runtime task that reads one argument, takes the space lock, compares and answers null.
void BM_RoadUpdateCurrentSpaceUrl(benchmark::State& state) {
  road(state, "update_current_space_url", nlohmann::json::object());
}
// A runtime task that emits "navigate-to" and queues the hide of the tray window.
void BM_RoadNavigateInsideMainWindow(benchmark::State& state) {
  road(state, "navigate_inside_main_window", nlohmann::json{{"newUrl", "/projects/1"}});
}
BENCHMARK(BM_RoadNotFound)->UseRealTime();
BENCHMARK(BM_RoadUpdateCurrentSpaceUrl)->UseRealTime();
BENCHMARK(BM_RoadNavigateInsideMainWindow)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
