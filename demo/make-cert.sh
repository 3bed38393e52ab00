#!/usr/bin/env bash
# Makes the demo server's self-signed certificate for localhost in <dir> (cert.pem, key.pem),
# unless a valid one is there. The key stays in the build directory; it is never committed.
set -euo pipefail
dir=${1:?usage: make-cert.sh <dir>}
mkdir -p "$dir"
cert="$dir/cert.pem"
key="$dir/key.pem"
if [ -s "$cert" ] && [ -s "$key" ] && openssl x509 -checkend 86400 -noout -in "$cert" >/dev/null 2>&1; then
  exit 0
fi
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$key.tmp" -out "$cert.tmp" >/dev/null 2>&1
mv "$key.tmp" "$key"
mv "$cert.tmp" "$cert"
chmod 644 "$cert"
