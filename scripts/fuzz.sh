#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for the given seconds (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

# The fuzz targets and every library: clang must compile all of the code,
# not only what the targets link. Programs and tests are the dev preset's.
targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_all
for name in "${targets[@]}"; do
  target=build/fuzz/fuzz/$name
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "$name found a fault" >&2; exit 1; }
done
