#!/bin/bash
# The build scripts' settings, run with stand-ins for the tools they call
# (each records its command line and does nothing): JOBS and
# CMAKE_BUILD_PARALLEL_LEVEL limit the jobs of scripts/test.sh, a bad value
# stops it before anything runs, and scripts/run-example.sh without a
# display stops before it installs, builds or starts anything.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

mkdir "$work/bin"
for tool in cmake ctest dpkg-query apt-get sudo nginx xvfb-run unshare; do
    cat > "$work/bin/$tool" <<TOOL
#!/bin/sh
echo "$tool \$*" >> "$work/calls"
[ "$tool" = dpkg-query ] && echo "install ok installed"
exit 0
TOOL
    chmod +x "$work/bin/$tool"
done

# check NAME EXPECTED-EXIT CALLS [VAR=value...] -- SCRIPT ARGS...
# CALLS: "none", or the command lines that must be among the calls, by ";".
check() {
    local name=$1 expected=$2 pattern=$3
    shift 3
    local vars=()
    while [ "$1" != -- ]; do vars+=("$1"); shift; done
    shift
    rm -f "$work/calls"
    env -u JOBS -u CMAKE_BUILD_PARALLEL_LEVEL -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" "${vars[@]}" \
        bash "$@" > "$work/out" 2>&1
    local code=$?
    local calls=""
    [ -f "$work/calls" ] && calls=$(cat "$work/calls")
    local ok=1
    [ "$code" -eq "$expected" ] || ok=0
    if [ "$pattern" = none ]; then
        [ -z "$calls" ] || ok=0
    else
        local line
        IFS=';' read -ra wanted <<<"$pattern"
        for line in "${wanted[@]}"; do
            grep -qxF -- "$line" <<<"$calls" || ok=0
        done
    fi
    if [ "$ok" -eq 1 ]; then
        echo "PASS: $name"
    else
        echo "FAIL: $name (exit $code, wanted $expected; calls wanted: $pattern)"
        echo "--- calls"; echo "$calls"; echo "--- output"; cat "$work/out"
        failures=$((failures + 1))
    fi
}

t="$source_dir/scripts/test.sh"
check "JOBS limits the build and the tests" 0 "cmake --build build -j 3;ctest --test-dir build -j 3 --timeout 600" \
    JOBS=3 -- "$t" --quick
check "CMAKE_BUILD_PARALLEL_LEVEL without JOBS" 0 "ctest --test-dir build -j 2 --timeout 600" \
    CMAKE_BUILD_PARALLEL_LEVEL=2 -- "$t" --quick
check "JOBS before CMAKE_BUILD_PARALLEL_LEVEL" 0 "cmake --build build -j 3" \
    JOBS=3 CMAKE_BUILD_PARALLEL_LEVEL=2 -- "$t" --quick
check "a bad JOBS runs nothing" 1 none JOBS=three -- "$t" --quick
check "no display: nothing installed, built or started" 1 none -- "$source_dir/scripts/run-example.sh"
grep -q "No display found" "$work/out" || { echo "FAIL: no message on the missing display"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ]
