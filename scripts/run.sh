#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=${BRINDLEWICK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${BRINDLEWICK_CMAKE_ARGS:-}
cmake --build "$build" --target brindlewick-headless
echo "Starting Brindlewick on the headless backend (the desktop backend comes later)."
exec "$build/src/brindlewick-headless"
