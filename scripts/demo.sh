#!/usr/bin/env bash
# Installs, builds the release configuration and runs the main job: the C-API
# check programs against the bundled simulated laboratory in
# config/testconfig_tolvexsdk (about 105 seconds). Each program prints its log
# and then one verdict line; the script exits non-zero if any program fails.
# JOBS sets the number of parallel build jobs (default: all CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
# The check programs colour their log even into a pipe or a file; only a
# terminal gets colours.
if [[ ! -t 1 ]]; then
  export BOOST_TEST_COLOR_OUTPUT=no
fi
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVXL_BUILD_TESTS=OFF
cmake --build "$build" -j"$jobs"

# The programs open config/testconfig_tolvexsdk relative to the working
# directory, which is the project root here.
programs=(valve_capi_check analogio_capi_check dosira_valve_capi_check eventqueue_capi_check
          vorlix_capi_dynctl_check)
verdicts=()
failed=0
for program in "${programs[@]}"; do
  echo
  echo "=== $program"
  if [[ ! -x "$build/bin/$program" ]]; then
    verdicts+=("FAIL  $program (not built)")
    failed=1
    continue
  fi
  set +e
  "$build/bin/$program" --log_level=message
  status=$?
  set -e
  if ((status == 0)); then
    verdicts+=("PASS  $program")
  else
    verdicts+=("FAIL  $program (exit status $status)")
    failed=1
  fi
done

echo
echo "=== Verdicts"
printf '%s\n' "${verdicts[@]}"
exit "$failed"
