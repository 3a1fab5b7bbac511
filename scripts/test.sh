#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every
# test. --tsan builds with ThreadSanitizer and runs the threaded suites.
# JOBS sets the number of parallel build jobs (default: all CPUs); the
# sanitizer run starts four tests per build job, at most 32.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
# The check programs colour their log even into a pipe or a file; only a
# terminal gets colours.
if [[ ! -t 1 ]]; then
  export BOOST_TEST_COLOR_OUTPUT=no
fi
if [[ "${1:-}" == "--tsan" ]]; then
  build=build/tsan
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVXL_SANITIZE=thread -DVXL_WERROR=ON
  cmake --build "$build" -j"$jobs"
  # Reports from inside Qt's own (uninstrumented) code are suppressed, and
  # nothing else: see the comments in the file.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
  set +e
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs" --timeout 300 -L tsan
  exit $?
fi

build=build/debug-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVXL_SANITIZE=address,undefined -DVXL_WERROR=ON
cmake --build "$build" -j"$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1
# Most tests wait on timers and the simulated bus rather than compute, and
# every test holds on a loaded machine: run four per CPU, at most 32 at once.
test_jobs=$(( jobs * 4 > 32 ? 32 : jobs * 4 ))
set +e
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$test_jobs" --timeout 300
exit $?
