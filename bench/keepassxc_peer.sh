#!/usr/bin/env bash
# Benchmark peer, not part of the build: installs keepassxc (for keepassxc-cli)
# and python3, builds bench_passfile_load with the release preset, then times
# a cold whole-process open of the same database on both sides at 1,000,
# 10,000 and 100,000 entries (bench/keepassxc_peer.py says how).
# Usage: bench/keepassxc_peer.sh [runs] [sizes...]
set -euo pipefail
cd "$(dirname "$0")/.."

bench/install_peer_tools.sh keepassxc python3
cmake --preset release >/dev/null
cmake --build --preset release -j 3 --target bench_passfile_load
uptime
python3 bench/keepassxc_peer.py build/release/bench/bench_passfile_load build/release/keepassxc \
  "${1:-5}" "${@:2}"
