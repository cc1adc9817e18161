#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer) and fuzzes every target, or the
# ones named, for the given seconds each (default 20):
#   scripts/fuzz.sh [--keep] [seconds] [target...]
# Each target starts from its kept inputs (fuzz/seeds/<target>/, the
# hand-made ones, and the archive fuzz/corpus/<target>.tar.zst, what earlier
# runs found, unpacked into build/fuzz/kept/<target>/) and grows its working
# corpus in build/fuzz/corpus/<target>/. With --keep, the kept corpus is
# then minimised again (-merge=1) over all three, less the seeds, and packed
# back into its archive for the tests to replay (scripts/corpus-archive.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
  # Every library too: clang must compile all of the code, not only what
  # the targets link. Programs and tests are the dev preset's.
  build_targets=(fuzz_all)
else
  build_targets=("${targets[@]}")
fi
# Several runs may fuzz side by side (one target each per core): they take
# the build in turn.
mkdir -p build
exec 9>build/fuzz.lock
flock 9
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${build_targets[@]}"
flock -u 9

# The targets are built to stop at the first undefined-behaviour report; the
# run-time options say the same for any code built otherwise, and a report
# names where it came from.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"

for name in "${targets[@]}"; do
  target=build/fuzz/fuzz/$name
  work=build/fuzz/corpus/$name
  archive=fuzz/corpus/$name.tar.zst
  kept=build/fuzz/kept/$name
  mkdir -p "$work"
  if [ -f "$archive" ]; then
    scripts/corpus-archive.sh unpack "$archive" "$kept"
  else
    rm -rf "$kept"
  fi
  inputs=()
  for folder in "fuzz/seeds/$name" "$kept"; do
    [ -d "$folder" ] && inputs+=("$folder")
  done
  echo "fuzzing $name for ${seconds}s"
  log=build/fuzz/corpus/$name.log
  # A failing input is written beside the log, not into the source tree.
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/corpus/$name-" "$work" "${inputs[@]}" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$name found a fault (whole output in $log)" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$log" || true
  if ((keep)); then
    merged=$(mktemp -d)
    "$target" -merge=1 -rss_limit_mb=2048 "$merged" "$work" "${inputs[@]}" >/dev/null 2>&1
    # The seeds stay in their own folder: drop their copies.
    if [ -d "fuzz/seeds/$name" ]; then
      for seed in "fuzz/seeds/$name"/*; do
        rm -f "$merged/$(sha1sum <"$seed" | cut -d' ' -f1)"
      done
    fi
    scripts/corpus-archive.sh pack "$merged" "$archive"
    echo "kept $(find "$merged" -type f | wc -l) inputs in $archive ($(du -h "$archive" | cut -f1))"
    rm -rf "$merged"
  fi
done
