#!/usr/bin/env bash
# Builds every libFuzzer target with clang in build-fuzz/ and runs each for a bounded time.
#   FUZZ_SECONDS            time per target (default 30)
#   BRINDLEWICK_FUZZ_BUILD_DIR  build directory (default build-fuzz)
# The corpus of each target grows in <build>/fuzz-corpus/<target>; tests/fuzz/corpus/<target>
# adds seeds when it exists. A crash, a sanitizer report, a hang or a failed check makes the
# script fail; the input that caused it is kept in <build>/fuzz-artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
build=${BRINDLEWICK_FUZZ_BUILD_DIR:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLEWICK_FUZZ=ON -DBRINDLEWICK_BUILD_TESTS=OFF -DBRINDLEWICK_BUILD_BENCH=OFF
cmake --build "$build" --target fuzz_targets

status=0
ran=0
for target in "$build"/fuzz-bin/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds+=("tests/fuzz/corpus/$name")
  echo "== $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}"; then
    echo "== $name FAILED; the input is in $artifacts/" >&2
    status=1
  fi
  ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz-bin" >&2
  exit 1
fi
exit "$status"
