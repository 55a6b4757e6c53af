# Sourced by the build scripts: how many jobs a build or test run may use.
# JOBS when set, else CMake's own CMAKE_BUILD_PARALLEL_LEVEL, else every core.
vorn_jobs() {
    local jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-}}
    [ -n "$jobs" ] || jobs=$(nproc 2>/dev/null || echo 2)
    case "$jobs" in
    '' | *[!0-9]* | 0*)
        echo "JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) must be a whole number above 0, not \"$jobs\"." >&2
        return 1
        ;;
    esac
    echo "$jobs"
}
