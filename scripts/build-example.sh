#!/bin/bash
# Builds vornsm and the example suite's server folders from the sources in
# examples/: OUT/dist (Setup task file, unpack script, package files and their
# listing) and OUT/updates (update task file, bundles, restore packages and
# updates.xml).  OUT defaults to build/example.  Each folder is built anew
# and renamed into place; one that holds anything an earlier build did not
# make, or a link, ends the run with nothing changed.  JOBS=N limits the
# compile jobs.
#   scripts/build-example.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
jobs=$(vorn_jobs)
out=$(realpath -m "${1:-build/example}")

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target vornsm vorn_example_builder
build/examples/vorn_example_builder examples "$out" build/app/vornsm
