#!/usr/bin/env bash
# Benchmark peer, not part of the build: installs nginx and openssl, builds
# the server program, bench_connections and bench_signin with the release
# preset, then compares connection set-up with nginx (8 workers, TLS 1.3 on
# the same certificate, the same client) and openssl s_server, and sign-ins
# with bare connections on the same server (bench/connection_bench.cpp and
# bench/signin_bench.cpp say how). Each program prints the machine's load at
# its start and end; CPU per operation is the figure least moved by it.
# Usage: bench/connection_peer.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

bench/install_peer_tools.sh nginx openssl
cmake --preset release >/dev/null
cmake --build --preset release -j 3 --target cv_service bench_connections bench_signin
for run in $(seq "${1:-1}"); do
  echo "=== run $run"
  uptime
  build/release/bench/bench_connections --benchmark_filter=SetUp
  build/release/bench/bench_signin
  uptime
done
