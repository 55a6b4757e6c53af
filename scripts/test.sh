#!/bin/bash
# Builds the project and runs every test suite, first in a plain build and
# then under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/test.sh            both builds, then the fuzz targets (scripts/fuzz.sh)
#   scripts/test.sh --quick    the plain build only
# JOBS=N limits the compile and test jobs (and the fuzz build) to N; without
# it CMAKE_BUILD_PARALLEL_LEVEL does, and without either every core is used.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
JOBS=$(vorn_jobs)

bash scripts/install-deps.sh

export JOBS
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

run_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DVORN_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
    ctest --test-dir "$dir" -j "$JOBS" --timeout 600
}

run_build build
if [ "${1:-}" != "--quick" ]; then
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_build build-asan -DVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVORN_BUILD_BENCH=OFF
    bash scripts/fuzz.sh
fi
echo "All tests passed."
