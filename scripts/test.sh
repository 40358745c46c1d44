#!/usr/bin/env bash
# Builds every test with warnings as errors and runs them, fuzzes every
# parser, then runs the tests again under the address and undefined-behaviour
# sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

run_preset() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset: tests"
  # The presets run 8 tests at once; CTEST_PARALLEL_LEVEL asks for fewer.
  ctest --preset "$preset" ${CTEST_PARALLEL_LEVEL:+-j "$CTEST_PARALLEL_LEVEL"}
}

run_preset ci
# Every parser's fuzz target for a minute, all at once.
bash scripts/fuzz.sh 60
# Last, so that the run ends with CTest's summary.
run_preset asan
