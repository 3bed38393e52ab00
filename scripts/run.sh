#!/usr/bin/env bash
# Installs what is missing, builds the demo client and starts it against the demo frontend
# (demo/server.py): a local HTTPS server standing in for the hosted web application. The demo
# build points the frontend host at that server and trusts its certificate, which is made here
# into the build directory; a release build trusts the system's certificates only.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BRINDLEWICK_BUILD_DIR:-build-demo}
port=${BRINDLEWICK_DEMO_PORT:-8443}
port_taken() {
  python3 -c 'import socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(0)
sys.exit(1)' "$1"
}
say_port_taken() {
  echo "The demo port $port is taken by another program: set BRINDLEWICK_DEMO_PORT to a free port (BRINDLEWICK_DEMO_PORT=8444 bash scripts/run.sh)." >&2
}
if port_taken "$port"; then
  say_port_taken
  exit 1
fi

bash scripts/install-deps.sh
bash demo/make-cert.sh "$build/demo-cert"
cert_dir="$(cd "$build/demo-cert" && pwd)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLEWICK_FRONTEND_HOST="localhost:$port" -DBRINDLEWICK_DEMO_CA_FILE="$cert_dir/cert.pem" \
  -DBRINDLEWICK_BUILD_TESTS=OFF -DBRINDLEWICK_BUILD_BENCH=OFF ${BRINDLEWICK_CMAKE_ARGS:-}
cmake --build "$build" --target brindlewick

helpers=()
stop_helpers() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_helpers EXIT

if [ -z "${DISPLAY:-}" ]; then
  echo "There is no \$DISPLAY: starting a virtual display (Xvfb) with a system tray, so the client still runs."
  echo "Look at it with: DISPLAY=<the display below> import -window root shot.png"
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  helpers+=($!)
  read -r -u "$display_fd" number
  export DISPLAY=":$number"
  echo "Virtual display: $DISPLAY"
  trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >/dev/null 2>&1 &
  helpers+=($!)
fi

ports_file="$build/demo-ports.json"
rm -f "$ports_file"
python3 demo/server.py --cert "$cert_dir/cert.pem" --key "$cert_dir/key.pem" --port "$port" \
  --log "$build/demo-reports.log" --ports-file "$ports_file" &
helpers+=($!)
server=$!
for _ in $(seq 100); do
  [ -s "$ports_file" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$ports_file" ]; then
  if port_taken "$port"; then say_port_taken; else echo "The demo server did not start." >&2; fi
  exit 1
fi
echo "Demo frontend: https://localhost:$port/ (what the pages report: $build/demo-reports.log)"

status=0
"$build/src/brindlewick" || status=$?
exit "$status"
