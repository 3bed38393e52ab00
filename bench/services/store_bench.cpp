// The store as a page uses it: a `set` and a `get` through the bridge, against the floor of two
// calls of a command that does nothing (goal: at most 1.5 times the floor); and the cost of
// saving a store of 10,000 keys (a change, then `save`, which writes the whole file safely).

#include <benchmark/benchmark.h>

#include "services_app.hpp"

namespace {

using nlohmann::json;
using services_test::ScratchFolder;

shell::Builder with_noop(shell::Builder builder) {
  builder.invoke_handler([](shell::App&, shell::Invoke& call) {
    if (call.command != "noop") return false;
    call.resolver.resolve(nullptr);
    return true;
  });
  return builder;
}

void BM_NoopInvokeTwice(benchmark::State& state) {
  ScratchFolder folder;
  shell::testing::RunningApp app(with_noop(services_test::builder(folder.path)), services_test::context(false));
  for (auto _ : state) {
    auto first = app.backend->invoke_and_wait("main", "noop", json::object());
    auto second = app.backend->invoke_and_wait("main", "noop", json::object());
    benchmark::DoNotOptimize(first.ok && second.ok);
  }
}
BENCHMARK(BM_NoopInvokeTwice)->UseRealTime();

void BM_StoreSetThenGet(benchmark::State& state) {
  ScratchFolder folder;
  shell::testing::RunningApp app(with_noop(services_test::builder(folder.path)), services_test::context(false));
  const json rid = app.backend->invoke_and_wait("main", "plugin:store|load", json{{"path", "bench.json"}}).value;
  int64_t i = 0;
  for (auto _ : state) {
    auto set = app.backend->invoke_and_wait("main", "plugin:store|set", json{{"rid", rid}, {"key", "counter"}, {"value", ++i}});
    auto get = app.backend->invoke_and_wait("main", "plugin:store|get", json{{"rid", rid}, {"key", "counter"}});
    if (!set.ok || get.value != i) state.SkipWithError("the store did not answer what was set");
  }
}
BENCHMARK(BM_StoreSetThenGet)->UseRealTime();

void BM_StoreSave10000Keys(benchmark::State& state) {
  ScratchFolder folder;
  shell::testing::RunningApp app(services_test::builder(folder.path), services_test::context(false));
  const json rid =
      app.backend->invoke_and_wait("main", "plugin:store|load", json{{"path", "big.json"}, {"autoSave", false}}).value;
  for (int k = 0; k < 10000; ++k) {
    app.backend->invoke_and_wait("main", "plugin:store|set",
                                 json{{"rid", rid}, {"key", "key-" + std::to_string(k)}, {"value", {{"n", k}, {"s", "some text"}}}});
  }
  int64_t i = 0;
  for (auto _ : state) {
    app.backend->invoke_and_wait("main", "plugin:store|set", json{{"rid", rid}, {"key", "key-0"}, {"value", ++i}});
    auto saved = app.backend->invoke_and_wait("main", "plugin:store|save", json{{"rid", rid}});
    if (!saved.ok) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_StoreSave10000Keys)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
