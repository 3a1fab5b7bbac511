#!/usr/bin/env bash
# Release build with benchmarks; runs each and writes JSON results to
# build/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVXL_BUILD_TESTS=OFF -DVXL_BUILD_BENCH=ON
cmake --build "$build" -j"$(nproc)"
mkdir -p build/bench-results
shopt -s nullglob
for b in "$build"/bin/*_bench; do
  name=$(basename "$b")
  echo "== $name"
  "$b" --benchmark_out="build/bench-results/$name.json" --benchmark_out_format=json
done
