#!/usr/bin/env bash
# Installs, builds the release configuration and runs the main job on the
# bundled simulated configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVXL_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
if [[ -x "$build/bin/dosira_valve_capi_check" && -d config/sim_lab ]]; then
  exec "$build/bin/dosira_valve_capi_check" config/sim_lab
fi
echo "Build complete. The demo run arrives with the check programs."
