#!/bin/bash
# Builds the project in build/ (if needed) and runs the download benchmark.
# Arguments go to bench_download, e.g. --size-mib 1024 --runs 3 --dir /var/tmp
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target bench_download >/dev/null
exec build/bench/bench_download "$@"
