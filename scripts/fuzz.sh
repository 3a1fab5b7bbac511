#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined
# sanitizers) in build/fuzz and runs each in turn for the given time.
#   scripts/fuzz.sh [seconds] [target...]     (default: 300 s, every target)
# Inputs that reach new code are kept in a corpus outside the repository
# (VXL_FUZZ_WORK, default ~/.cache/vorlixcan-fuzz/corpus/<target>), crashing
# inputs go to VXL_FUZZ_WORK/crashes/<target>/. A crash reproducer, once its
# fault is mended, belongs in the target's crashes/<target>/ directory in
# the repository. Exits non-zero when a target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=300
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
work=${VXL_FUZZ_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/vorlixcan-fuzz}
build=build/fuzz

compiler=clang++-14
if ! command -v "$compiler" >/dev/null; then
  echo "$compiler is missing: run scripts/install-deps.sh" >&2
  exit 2
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Only the subsystems the targets link.
components="kelvo;common;core;qtfundra;qtrellis;device;dwen;opalio;dimora;driver/sim;driver/canopen"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER="$compiler" "${launcher[@]}" \
  -DVXL_FUZZ=ON -DVXL_BUILD_TESTS=OFF -DVXL_COMPONENTS="$components" \
  -DVXL_SANITIZE=address,undefined,fuzzer-no-link >/dev/null

if [[ $# -eq 0 ]]; then
  mapfile -t targets < <(ls "$build/fuzz-targets")
else
  targets=("$@")
fi
for t in "${targets[@]}"; do
  if [[ ! -f $build/fuzz-targets/$t ]]; then
    echo "no fuzz target $t (known: $(ls "$build/fuzz-targets" | tr '\n' ' '))" >&2
    exit 2
  fi
done
cmake --build "$build" -j"${JOBS:-4}" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
summary=()
for t in "${targets[@]}"; do
  { read -r max_len; read -r seeds; read -r reproducers; } <"$build/fuzz-targets/$t"
  corpus=$work/corpus/$t
  crashes=$work/crashes/$t
  log=$work/logs/$t.log
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  dirs=("$corpus" "$seeds")
  [[ -d $reproducers ]] && dirs+=("$reproducers")
  echo "== $t: ${seconds} s, max_len $max_len, corpus $corpus"
  set +e
  "$build/bin/$t" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  line="$t: ${execs:-?} executions, ${cov:-no coverage line}, exit $rc"
  if [[ $rc -ne 0 ]]; then
    failed=1
    line+=" -- CRASH, see $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|FUZZ CHECK)' "$log" | head -5 || true
    ls -1 "$crashes" | sed 's/^/  kept: /'
  fi
  echo "$line"
  summary+=("$line")
done
echo
printf '%s\n' "${summary[@]}"
exit $failed
