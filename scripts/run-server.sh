#!/usr/bin/env bash
# Installs what is missing, builds the release configuration of the programs
# (the server, the desktop server and the console; no tests or benchmarks)
# and starts the server on its defaults. With --build-only it stops after
# the build; the switches after it go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi

scripts/setup-deps.sh --run
# Configured once: a later run leaves the cache as it is (the build
# reconfigures itself when a CMake file changes), so that it builds nothing
# when nothing changed, also in a folder configured with other switches.
[ -f build/release/build.ninja ] || cmake --preset release
cmake --build --preset release -j "$(nproc)" --target cv_service cv_server cv_admin
if ((build_only)); then
  exit 0
fi

# The server's settings, certificates, logs and data go to a folder under the
# project unless the first switches name another base folder.
base="${CV_BASE:-$PWD/run/server}"
mkdir -p "$base"

# A port as the settings give it (section Settings of rozazava.ini), or its
# default.
setting() {
  local value=""
  if [ -f "$base/rozazava.ini" ]; then
    value=$(awk -F= -v key="$1" '
      /^\[/ { section = ($0 ~ /^\[Settings\]/) }
      section && $1 == key { gsub(/[ \t\r]/, "", $2); print $2; exit }' "$base/rozazava.ini")
  fi
  echo "${value:-$2}"
}
console_port=$(setting PortSrvMan 25018)
client_port=$(setting PortNumber 25018)
rest_port=$(setting PortREST 8714)

echo "Base folder: $base (settings in rozazava.ini, certificates in Cert/ and CA/)"
echo "The server runs in the foreground; Ctrl+C stops it. Sign in with the console" \
  "(build/release/console/app/cv_admin) to localhost, port $console_port, as admin;" \
  "clients connect on port $client_port, REST on port $rest_port."
exec build/release/server/hosts/service/cv_service --base "$base" "$@"
