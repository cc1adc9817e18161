#!/usr/bin/env bash
# Benchmark peer, not part of the build: installs wrk and nginx, builds the
# server program and bench_rest_icons with the release preset, then measures
# one icon file over HTTPS with kept-alive connections on the REST listener
# and on nginx in the same run (bench/rest_icons_bench.cpp says how).
# Usage: bench/rest_icons_peer.sh [seconds] [connections] [wrk threads]
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for p in wrk nginx; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The package's own service stays off; the benchmark starts nginx itself.
if command -v systemctl >/dev/null && systemctl is-active nginx >/dev/null 2>&1; then
  systemctl disable --now nginx >/dev/null 2>&1 || true
elif [ -x /etc/init.d/nginx ]; then
  /etc/init.d/nginx stop >/dev/null 2>&1 || true
fi

cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target cv_service bench_rest_icons
uptime
build/release/bench/bench_rest_icons "${1:-10}" "${2:-64}" "${3:-4}"
