#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=${BRINDLEWICK_BUILD_DIR:-build}
# The end-to-end tests run the client against the local demo frontend (demo/): the test build
# points the frontend host at it and trusts its certificate, made here (never committed).
# Each build directory gets a port of its own, so that builds side by side do not meet.
bash demo/make-cert.sh "$build/demo-cert"
demo_cert="$(cd "$build/demo-cert" && pwd)/cert.pem"
demo_port=$((40000 + $(printf '%s' "$demo_cert" | cksum | cut -d' ' -f1) % 20000))
# The test build verifies updates with a minisign key pair of its own, made here (never committed):
# the end-to-end tests sign their packages with its secret half.
# minisign writes the key id in the comment line without leading zeros: a pair whose id starts
# with a zero digit is made again, so that the key has the standard length of the project's own
# (a 152-character Base64 text).
updater_key="$build/updater-key"
standard_key() { head -n 1 "$1" 2>/dev/null | grep -Eq ' [0-9A-F]{16}$'; }
if [ ! -f "$updater_key/minisign.pub" ] || [ ! -f "$updater_key/minisign.key" ] ||
  ! standard_key "$updater_key/minisign.pub"; then
  mkdir -p "$updater_key"
  for attempt in 1 2 3 4 5 6 7 8; do
    rm -f "$updater_key/minisign.pub" "$updater_key/minisign.key"
    minisign -G -W -p "$updater_key/minisign.pub" -s "$updater_key/minisign.key" >/dev/null
    if standard_key "$updater_key/minisign.pub"; then break; fi
  done
fi
updater_key=$(cd "$updater_key" && pwd)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLEWICK_FRONTEND_HOST="localhost:$demo_port" -DBRINDLEWICK_DEMO_CA_FILE="$demo_cert" \
  -DBRINDLEWICK_UPDATE_HOST="localhost:$demo_port" -DBRINDLEWICK_UPDATER_PUBKEY_FILE="$updater_key/minisign.pub" \
  -DBRINDLEWICK_UPDATER_TEST_SECRET_KEY_FILE="$updater_key/minisign.key" ${BRINDLEWICK_CMAKE_ARGS:-}
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The unit tests once more, built with g++ (the compiler of the release build) under
# AddressSanitizer and UndefinedBehaviorSanitizer, for faults of the code that g++ makes, such as
# a coroutine parameter destroyed twice. Only the unit tests: on the headless backend, no
# benchmarks, no end-to-end tests (this build has no demo certificate).
sanitize_build=${BRINDLEWICK_SANITIZE_BUILD_DIR:-$build-sanitize}
CC=gcc CXX=g++ cmake -S . -B "$sanitize_build" -G Ninja ${BRINDLEWICK_CMAKE_ARGS:-} -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLEWICK_SANITIZE=ON -DBRINDLEWICK_SHELL_BACKEND=headless -DBRINDLEWICK_BUILD_BENCH=OFF
cmake --build "$sanitize_build" --target unit_tests
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$sanitize_build" --output-on-failure -j "$(nproc)" -LE e2e -E "^InstanceUnderLoad\."

# The parsers of outside input, fuzzed for a bounded time each.
FUZZ_SECONDS=${FUZZ_SECONDS:-20} bash scripts/fuzz.sh
