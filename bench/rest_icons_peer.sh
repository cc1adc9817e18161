#!/usr/bin/env bash
# Benchmark peer, not part of the build: installs wrk and nginx, builds the
# server program and bench_rest_icons with the release preset, then measures
# one icon file over HTTPS with kept-alive connections on the REST listener
# and on nginx in the same run (bench/rest_icons_bench.cpp says how).
# Usage: bench/rest_icons_peer.sh [seconds] [connections] [wrk threads]
set -euo pipefail
cd "$(dirname "$0")/.."

bench/install_peer_tools.sh wrk nginx
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target cv_service bench_rest_icons
uptime
build/release/bench/bench_rest_icons "${1:-10}" "${2:-64}" "${3:-4}"
