#!/usr/bin/env bash
# Makes a signed update release from a configured and built build folder:
#   <out>/brindlewick-<version>-linux-<arch>.tar.gz   the install tree (VERSION at its top)
#   <out>/...tar.gz.sig                                its minisign signature (Base64 in the JSON)
#   <out>/latest.json                                  the release description the update
#                                                      endpoint serves
# Environment: BRINDLEWICK_UPDATER_KEY names the minisign secret key file (kept outside the
# repository); BRINDLEWICK_RELEASE_URL is the address under which <out> will be served;
# BRINDLEWICK_RELEASE_NOTES (optional) the notes. The trusted comment names the version
# ("version:<version>"), which the updater requires.
# BRINDLEWICK_RELEASE_PROGRAM (optional) is a program to put in the tree in place of the
# build's own, built for the version BRINDLEWICK_RELEASE_VERSION (the update test's next
# release); it is installed without its debug information, as the build's own.
#
#   BRINDLEWICK_UPDATER_KEY=~/keys/brindlewick.key BRINDLEWICK_RELEASE_URL=https://updates.example/files \
#     bash scripts/release.sh build release/
set -euo pipefail
build=${1:?usage: release.sh <build folder> <output folder>}
out=${2:?usage: release.sh <build folder> <output folder>}
key=${BRINDLEWICK_UPDATER_KEY:?set BRINDLEWICK_UPDATER_KEY to the minisign secret key file}
base_url=${BRINDLEWICK_RELEASE_URL:?set BRINDLEWICK_RELEASE_URL to the address the packages are served under}
cd "$(dirname "$0")/.."

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
program=${BRINDLEWICK_RELEASE_PROGRAM:-}
if [ -n "$program" ]; then
  version=${BRINDLEWICK_RELEASE_VERSION:?set BRINDLEWICK_RELEASE_VERSION to the version of BRINDLEWICK_RELEASE_PROGRAM}
fi
arch=$(uname -m)
name="brindlewick-$version-linux-$arch"
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/tree" >/dev/null
if [ -n "$program" ]; then
  strip --strip-debug --strip-unneeded -o "$stage/tree/bin/brindlewick" "$program"
fi
printf '%s\n' "$version" >"$stage/tree/VERSION"
# Members relative to the tree's top, owned by nobody in particular.
tar -C "$stage/tree" --owner=0 --group=0 --numeric-owner -czf "$out/$name.tar.gz" .
# minisign asks for the key's password itself when the key has one.
minisign -S -s "$key" -m "$out/$name.tar.gz" -x "$out/$name.tar.gz.sig" -t "version:$version file:$name.tar.gz"

python3 - "$out" "$name" "$version" "$arch" "$base_url" <<'PY'
import base64, datetime, json, os, sys
out, name, version, arch, base_url = sys.argv[1:]
with open(os.path.join(out, name + ".tar.gz.sig"), "rb") as f:
    signature = base64.b64encode(f.read()).decode()
package = {"url": base_url.rstrip("/") + "/" + name + ".tar.gz", "signature": signature}
release = {
    "version": version,
    "notes": os.environ.get("BRINDLEWICK_RELEASE_NOTES", ""),
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {"linux-%s-app" % arch: package},
}
with open(os.path.join(out, "latest.json"), "w") as f:
    json.dump(release, f, indent=2)
PY
echo "$out/$name.tar.gz"
