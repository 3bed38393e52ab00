#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking the client needs.
# Idempotent and non-interactive; run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3 clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev ca-certificates openssl
  nlohmann-json3-dev libsodium-dev libsndfile1-dev libmpg123-dev portaudio19-dev libasound2-dev libicu-dev libnotify-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick trayer lame libpng-dev dbus-x11 at-spi2-core
  xdg-utils alsa-utils libasound2-plugins sox
  # a StatusNotifierItem watcher and tray host for the menu-bar icon's tests
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  # screen capture: a capture tool for a plain X11 session (demo, tests); the fake portal's D-Bus bindings
  maim python3-dbus python3-gi
  desktop-file-utils  # installation: desktop entry check, desktop database of the installed tree
  # the opener's end-to-end test: a stand-in file manager on a private session bus
  python3-dbusmock
  # notification tests: a private session bus, a mock notification daemon, gdbus to drive it
  dbus-daemon python3-dbusmock libglib2.0-bin
  # window commands' end-to-end test: a window manager that moves, maximizes and minimizes
  openbox
  # the updater: signatures of release packages, made and checked in its tests and release script
  minisign
  # the updater: unpacking an update package into the install tree
  libarchive-dev
  # images that pages make: decoding PNG, JPEG, ICO, ... with gdk-pixbuf
  libgdk-pixbuf-2.0-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
