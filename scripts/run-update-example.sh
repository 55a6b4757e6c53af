#!/bin/bash
# Builds vornsm and runs the update road on the example update server in
# examples/updates, against a demo installation of its own (a suite folder
# "VORN" with the program in VORN/bin and a restore directory).
#   scripts/run-update-example.sh check   count new updates (-check-silent)
#   scripts/run-update-example.sh auto    install them without a window (-auto)
#   scripts/run-update-example.sh         the window (-check-active, needs a display)
# The demo installation lies in $VORN_DEMO (default /tmp/vorn-update-demo);
# remove it to start again.
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-window}"
demo="${VORN_DEMO:-/tmp/vorn-update-demo}"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vornsm

mkdir -p "$demo/VORN/bin" "$demo/VORN/restore"
cp build/app/vornsm "$demo/VORN/bin/vornsm"
program="$demo/VORN/bin/vornsm"
server="$PWD/examples/updates"

case "$mode" in
check)
    set +e
    "$program" -uri "$server" -check-silent "$demo/check.txt"
    code=$?
    set -e
    echo "check file: $(cat "$demo/check.txt")  (new updates, listed updates); exit code $code"
    ;;
auto)
    "$program" -uri "$server" -auto || true
    echo "installed files:"; find "$demo/VORN" -path "$demo/VORN/bin" -prune -o -type f -print | sort
    ;;
*)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "No display found: the window needs one. Try '$0 check' or '$0 auto'." >&2
        exit 1
    fi
    exec "$program" -uri "$server" -check-active
    ;;
esac
