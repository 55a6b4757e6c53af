#!/bin/bash
# Installs what vornsm needs, builds it and runs it in Setup mode on the
# example distribution in examples/distribution.
#   scripts/run-example.sh                     a real window (needs a display)
#   scripts/run-example.sh --screenshot F.png  no display needed: runs under
#                                              xvfb-run and saves a screenshot
# Further arguments go to vornsm (e.g. -oskey win64).
set -euo pipefail
cd "$(dirname "$0")/.."

shot=""
if [ "${1:-}" = "--screenshot" ]; then
    shot=$(realpath -m "${2:?--screenshot needs a file name}")
    shift 2
fi

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vornsm

program="$PWD/build/app/vornsm"
args=(-uri "$PWD/examples/distribution" -oskey lin64 "$@")

if [ -z "$shot" ]; then
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): vornsm needs one in Setup mode." >&2
        echo "Run this on a desktop, or use: $0 --screenshot example.png" >&2
        exit 1
    fi
    exec "$program" "${args[@]}"
fi

if ! command -v import >/dev/null; then
    echo "--screenshot needs ImageMagick's 'import' (Debian package imagemagick)." >&2
    exit 1
fi
export VORN_SHOT="$shot" VORN_PROGRAM="$program"
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    "$VORN_PROGRAM" "$@" & pid=$!
    sleep 3
    import -window root "$VORN_SHOT"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
' bash "${args[@]}"
echo "Screenshot saved to $shot"
