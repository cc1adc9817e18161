#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the
# server on its defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh --run
cmake --preset release
cmake --build --preset release -j "$(nproc)"
if [ ! -x build/release/server/hosts/service/cv_service ]; then
  echo "The server is not built yet: only the foundation libraries exist so far." >&2
  exit 1
fi
# The server's settings, certificates, logs and data go to a folder under the
# project unless the first switches name another base folder.
base="${CV_BASE:-$PWD/run/server}"
mkdir -p "$base"
echo "Base folder: $base (settings in rozazava.ini, certificates in Cert/ and CA/)"
echo "The server runs in the foreground; Ctrl+C stops it. Sign in with the console" \
  "(build/release/console/app/cv_admin) to localhost, port 25018, as admin."
exec build/release/server/hosts/service/cv_service --base "$base" "$@"
