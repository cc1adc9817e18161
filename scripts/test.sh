#!/usr/bin/env bash
# Installs what is missing, builds the debug configuration with sanitizers and
# runs every test; each fuzz target replays its kept inputs there. With
# --release, first builds the release configuration as scripts/run-server.sh
# does (twice: the second run must find nothing to do) and then everything
# else the release preset builds, the benchmarks too, all with warnings as
# errors: the optimiser's analyses warn about what the debug build cannot
# see. Every library and fuzz target is compiled with clang every time (the
# `clang` preset builds what scripts/fuzz.sh builds), so that its warnings
# stop the run too; with --fuzz, the libFuzzer build of the same instead,
# each target run for a short while (scripts/fuzz.sh for longer runs).
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz=0
release=0
for arg in "$@"; do
  case "$arg" in
    --fuzz) fuzz=1 ;;
    --release) release=1 ;;
    *) echo "usage: $0 [--fuzz] [--release]" >&2; exit 2 ;;
  esac
done

scripts/setup-deps.sh
jobs=$(nproc)

if ((fuzz)); then
  scripts/fuzz.sh 10
else
  # clang warns where g++ does not (a unity batch's shadowed names, among
  # others): every library and fuzz target is compiled with it, warnings as
  # errors, without the instrumentation that makes the fuzz build several
  # times slower; its warnings are the front end's, the same either way.
  cmake --preset clang
  cmake --build --preset clang -j "$jobs"
fi

if ((release)); then
  cmake --preset release -DCV_WERROR=ON
  scripts/run-server.sh --build-only
  second=$(scripts/run-server.sh --build-only 2>&1)
  if ! grep -q "no work to do" <<<"$second"; then
    echo "A second run of scripts/run-server.sh with nothing changed built again:" >&2
    echo "$second" >&2
    exit 1
  fi
  cmake --build --preset release -j "$jobs"
fi

cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"
