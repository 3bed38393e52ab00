// Cost of the access check that the bridge makes for every service command a page sends.

#include <benchmark/benchmark.h>

#include "brindlewick/config/app_context.hpp"
#include "shell/url.hpp"

namespace {

const shell::AppContext& context() {
  static const shell::AppContext built = std::move(brindlewick::config::build_app_context()).value();
  return built;
}

const shell::PageOrigin& local_page() {
  static const shell::PageOrigin origin{true, context().config.frontend_url + "tray"};
  return origin;
}

// resolve_access: what the bridge calls; a granted key copies its entries out.
void BM_ResolveAccess(benchmark::State& state, const char* command) {
  const shell::PermissionAuthority& authority = *context().permissions;
  for (auto _ : state) {
    auto entries = authority.resolve_access(command, "main", "main", local_page());
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK_CAPTURE(BM_ResolveAccess, granted_one_entry, "plugin:window|close");
BENCHMARK_CAPTURE(BM_ResolveAccess, granted_two_entries, "plugin:window|is_visible");
BENCHMARK_CAPTURE(BM_ResolveAccess, granted_with_scope, "plugin:fs|write_text_file");
BENCHMARK_CAPTURE(BM_ResolveAccess, refused_unknown_key, "plugin:fs|read_text_file");

// The decision alone, without copying the entries.
void BM_IsAllowed(benchmark::State& state, const char* command) {
  const shell::PermissionAuthority& authority = *context().permissions;
  for (auto _ : state) benchmark::DoNotOptimize(authority.is_allowed(command, "main", "main", local_page()));
}
BENCHMARK_CAPTURE(BM_IsAllowed, granted, "plugin:window|close");
BENCHMARK_CAPTURE(BM_IsAllowed, refused, "plugin:fs|read_text_file");

// A granted key refused for another window: lookup plus pattern matching, no copy.
void BM_ResolveAccessOtherWindow(benchmark::State& state) {
  const shell::PermissionAuthority& authority = *context().permissions;
  for (auto _ : state) {
    auto entries = authority.resolve_access("plugin:window|close", "created-by-page", "created-by-page", local_page());
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ResolveAccessOtherWindow);

// The local-page rule on already parsed URLs.
void BM_IsLocalPage(benchmark::State& state) {
  const shell::Url frontend = shell::Url::parse(context().config.frontend_url).value();
  const shell::Url page = shell::Url::parse(context().config.frontend_url + "space-7/tray").value();
  for (auto _ : state) benchmark::DoNotOptimize(shell::is_local_page(page, frontend, {}));
}
BENCHMARK(BM_IsLocalPage);

// Start-up cost of the whole context (building the owned catalogue and permission set).
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    auto built = brindlewick::config::build_app_context();
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace
