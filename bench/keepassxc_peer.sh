#!/usr/bin/env bash
# Benchmark peer, not part of the build: installs keepassxc (for keepassxc-cli)
# and python3, builds bench_passfile optimised, then reports our load and save
# times next to keepassxc-cli opening and listing a KDBX with the same entries.
# Usage: bench/keepassxc_peer.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for p in keepassxc python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Optimised, without warnings as errors: the benchmark measures, it does not gate.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCV_WERROR=OFF -DCV_TESTS=OFF >/dev/null
cmake --build build/bench -j 4 --target bench_passfile
build/bench/bench/bench_passfile
python3 bench/keepassxc_peer.py build/bench/keepassxc "${1:-5}"
