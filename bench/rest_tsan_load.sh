#!/usr/bin/env bash
# Load test, not part of scripts/test.sh: the server program built with
# ThreadSanitizer (the "tsan" preset) under wrk on loopback with folder
# lists and searches mixed with new entries (bench/rest_load.lua), driven by
# bench_rest_icons of the release preset. Fails on any ThreadSanitizer report.
# Usage: bench/rest_tsan_load.sh [seconds] [connections] [wrk threads]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup-deps.sh)" >&2; exit 2; }

jobs="${CV_BUILD_JOBS:-2}"
cmake --preset tsan >/dev/null
# Only the server program runs under ThreadSanitizer: the rest of the tree
# would cost a long build for nothing.
cmake --build --preset tsan -j "$jobs" --target cv_service
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target bench_rest_icons

reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
# One file per process; halt_on_error=0 keeps the server serving so that a
# run collects every report, not just the first.
export TSAN_OPTIONS="log_path=$reports/tsan halt_on_error=0 second_deadlock_stack=1"
status=0
CV_SERVICE="$PWD/build/tsan/server/hosts/service/cv_service" \
  build/release/bench/bench_rest_icons load "${1:-20}" "${2:-16}" "${3:-2}" || status=$?
if compgen -G "$reports/tsan*" >/dev/null; then
  cat "$reports"/tsan* >&2
  echo "ThreadSanitizer reported $(grep -c '^WARNING: ThreadSanitizer' "$reports"/tsan* | \
    awk -F: '{s += $NF} END {print s}') problem(s)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "the load run failed ($status)" >&2
  exit "$status"
fi
echo "no ThreadSanitizer report"
