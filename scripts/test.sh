#!/usr/bin/env bash
# Installs what is missing, builds the debug configuration with sanitizers and
# runs every test. With --fuzz, also builds the fuzz targets and runs each for
# a short while first. With --release, also builds the programs' optimised
# configuration with warnings as errors (its own folder, the programs only, no
# tests or benchmarks): the optimiser's analyses warn about what the debug
# build cannot see.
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
  # Short runs: the build and the tests must fit CI's budget on two cores.
  scripts/fuzz.sh 10
fi

if ((release)); then
  cmake --preset release -B build/release-warnings -DCV_WERROR=ON -DCV_TESTS=OFF -DCV_BENCH=OFF
  cmake --build build/release-warnings -j "$jobs"
fi

cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"
