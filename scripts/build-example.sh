#!/bin/bash
# Builds vornsm and the example suite's server folders from the sources in
# examples/: OUT/dist (Setup task file, unpack script, package files and their
# listing) and OUT/updates (update task file, bundles, restore packages and
# updates.xml).  OUT defaults to build/example.
#   scripts/build-example.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/example}")

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vornsm vorn_example_builder
build/examples/vorn_example_builder examples "$out" build/app/vornsm
