#!/bin/bash
# Builds the libFuzzer targets in fuzz/ with clang (ASan, UBSan) in
# build-fuzz/ and runs each for a bounded time on its seed corpus.  Any crash,
# leak, time-out or out-of-memory fails the run; the input that caused it is
# printed (base64, or a hex dump of its start when large) with its path.
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS each (60)
#   scripts/fuzz.sh fuzz_xml ...    the named targets only
# Settings (environment): FUZZ_SECONDS per target, FUZZ_JOBS targets at a
# time (default: 2, or 1 when JOBS allows one), FUZZ_WORK a folder for corpora
# and findings (default: a new one below /tmp, removed when all pass), JOBS
# (or CMAKE_BUILD_PARALLEL_LEVEL) the most compile jobs (4 at most; default:
# every core).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
source scripts/jobs.sh
jobs=$(vorn_jobs)

bash scripts/install-deps.sh

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_JOBS=${FUZZ_JOBS:-$(( jobs >= 2 ? 2 : 1 ))}
BUILD_JOBS=$(( jobs < 4 ? jobs : 4 ))

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVORN_FUZZ=ON -DVORN_WERROR=ON \
    -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$BUILD_JOBS"

# target, dictionary, largest input (bytes): large enough for deep nesting
# and long lists, the faults that only size shows.
TARGETS=(
    "fuzz_bundle package 524288"
    "fuzz_apply package 262144"
    "fuzz_updatelist updatelist 409600"
    "fuzz_updatelistpage updatelist 65536"
    "fuzz_taskrun task 409600"
    "fuzz_xml xml 409600"
    "fuzz_listing listing 65536"
    "fuzz_prune prune 4096"
    "fuzz_dnllisting listing 8192"
    "fuzz_format message 65536"
    "fuzz_description description 16384"
    "fuzz_treewalk treewalk 256"
    "fuzz_loglines loglines 262144"
    "fuzz_contentdecoder compressed 262144"
    "fuzz_procstat procstat 256"
)
wanted=("$@")

# The test script's settings for the sanitizer build would hide leaks here.
# ASan's default quarantine (256 MiB of freed blocks) alone nears the RSS
# limit below, so a target that merely frees a lot would count as running out
# of memory; a smaller one leaves the limit for real growth.
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=${FUZZ_WORK:-$(mktemp -d /tmp/vornfuzz-run.XXXXXX)}
mkdir -p "$work"
chmod 755 "$work"
build-fuzz/fuzz/fuzz_seeds "$work/seeds"

# The apply and description targets write files on purpose; as root a fault
# could reach any file, so they run as nobody, from a copy that nobody can
# reach.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

report() {
    local name=$1 dir=$2
    echo "=== $name FAILED; its log ends:"
    grep -av '^#[0-9]' "$dir/log" | tail -n 60
    local found=0
    for f in "$dir"/artifacts/*; do
        [ -f "$f" ] || continue
        found=1
        local size
        size=$(stat -c %s "$f")
        echo "=== reproducer $f ($size bytes); run it with: build-fuzz/fuzz/$name $f"
        if [ "$size" -le 65536 ]; then
            echo "--- base64 (decode with: base64 -d > input):"
            base64 -w 100 "$f"
        else
            echo "--- first 512 bytes:"
            head -c 512 "$f" | od -A x -t x1z
        fi
    done
    [ "$found" -eq 1 ] || echo "=== no reproducer was written"
}

run_target() {
    local name=$1 dict=$2 maxlen=$3
    local dir=$work/$name
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp "$work/seeds/$name"/* "$dir/corpus/"
    cp "$source/fuzz/dict/$dict.dict" "$dir/"
    local binary=build-fuzz/fuzz/$name
    # An update run needs its program in a suite folder (fuzz/CMakeLists.txt).
    [ -x "$binary" ] || binary=build-fuzz/fuzz/suite/VORN/bin/$name
    # The targets' scratch folders stay in the work folder too.
    mkdir -p "$dir/tmp"
    local runner=(env TMPDIR="$dir/tmp")
    if { [ "$name" = fuzz_apply ] || [ "$name" = fuzz_description ]; } && [ ${#as_user[@]} -gt 0 ]; then
        cp "$binary" "$dir/$name"
        binary=$dir/$name
        chown -R 65534:65534 "$dir"
        runner=("${as_user[@]}" "${runner[@]}")
    fi
    local rc=0
    "${runner[@]}" "$binary" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=512 \
        -max_len="$maxlen" -dict="$dir/$dict.dict" -artifact_prefix="$dir/artifacts/" \
        -print_final_stats=1 "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        report "$name" "$dir" >"$dir/report"
        return 1
    fi
    echo "=== $name passed: $(grep -a 'stat::number_of_executed_units' "$dir/log" | awk '{print $2}') inputs in ${FUZZ_SECONDS}s"
}

failed=0
running=0
pids=()
names=()
for entry in "${TARGETS[@]}"; do
    read -r name dict maxlen <<<"$entry"
    if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then
        continue
    fi
    run_target "$name" "$dict" "$maxlen" &
    pids+=($!)
    names+=("$name")
    running=$((running + 1))
    if [ "$running" -ge "$FUZZ_JOBS" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done

for name in "${names[@]}"; do
    if [ -f "$work/$name/report" ]; then
        cat "$work/$name/report"
        failed=1
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "Fuzzing found faults; corpora, logs and reproducers are in $work"
    exit 1
fi
[ -n "${FUZZ_WORK:-}" ] || rm -rf "$work"
echo "All fuzz targets passed."
