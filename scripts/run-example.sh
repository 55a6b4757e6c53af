#!/bin/bash
# Builds vornsm and the example suite (scripts/build-example.sh), serves it
# with nginx on 127.0.0.1 (a free port, a configuration and prefix of its own
# in a temporary folder; nothing else is touched) and runs vornsm in Setup
# mode against it.  nginx stops when the window closes.
#   scripts/run-example.sh                  a real window (needs a display)
#   scripts/run-example.sh --screenshot DIR no display needed: under xvfb-run,
#                                           steps through every page of the
#                                           Setup and update roads and saves a
#                                           picture of each into DIR
#   scripts/run-example.sh --serve          only serve, until Ctrl-C
# Further arguments go to vornsm.  JOBS=N limits the compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
jobs=$(vorn_jobs)

mode=window
shots=""
case "${1:-}" in
--screenshot)
    mode=screenshot
    shots=$(realpath -m "${2:?--screenshot needs a folder}")
    shift 2
    ;;
--serve)
    mode=serve
    shift
    ;;
esac

# Before anything is installed, built or started.
if [ "$mode" = window ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): vornsm needs one in Setup mode." >&2
    echo "Run this on a desktop, or use: $0 --serve (serve only) or $0 --screenshot DIR (pictures)" >&2
    exit 1
fi

bash scripts/install-deps.sh
example="$PWD/build/example"
bash scripts/build-example.sh "$example"

nginx=$(command -v nginx || true)
[ -n "$nginx" ] || nginx=/usr/sbin/nginx
[ -x "$nginx" ] || { echo "nginx is not installed (Debian package nginx-light)." >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-example-nginx-XXXXXX")
nginx_pid=""
drive=""
stop_nginx() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    [ -z "$drive" ] || rm -rf "$drive"
}
trap stop_nginx EXIT
trap 'exit 130' INT TERM

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# One foreground process of our own: stopping it stops all of nginx.
for attempt in 1 2 3 4 5; do
    port=$(free_port)
    mkdir -p "$work/tmp"
    cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 256; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  types { text/xml xml; text/plain txt; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root "$example";
  }
}
CONF
    "$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
    nginx_pid=$!
    for _ in $(seq 50); do
        answers "$port" && break
        kill -0 "$nginx_pid" 2>/dev/null || break
        sleep 0.1
    done
    answers "$port" && break
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
done
[ -n "$nginx_pid" ] || { echo "nginx did not start:" >&2; cat "$work/error.log" >&2 || true; exit 1; }

base="http://127.0.0.1:$port"
echo "nginx serves the example at $base/dist (Setup) and $base/updates (updates)"
args=(-uri "$base/dist" -oskey lin64 "$@")

case "$mode" in
serve)
    echo "Press Ctrl-C to stop it."
    wait "$nginx_pid"
    ;;
window)
    build/app/vornsm "${args[@]}" || true
    ;;
screenshot)
    cmake --build build -j "$jobs" --target vorn_example_screenshots
    mkdir -p "$shots"
    # The pictures show the installation folder as a user sees it, and the
    # same in every run: the driver runs in a mount namespace of its own
    # whose /home is an empty tmpfs, with HOME=/home/user.  It and its
    # pictures stay in a folder below /tmp, which the namespace leaves
    # visible.
    drive=$(mktemp -d /tmp/vorn-example-screenshots-XXXXXX)
    cp build/examples/vorn_example_screenshots "$drive/"
    mkdir "$drive/shots"
    driver=(xvfb-run -a -s "-screen 0 1600x1000x24" "$drive/vorn_example_screenshots" "$base" "$drive/shots")
    namespace=(unshare --mount --propagation private)
    [ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
    status=0
    if "${namespace[@]}" true 2>/dev/null; then
        TMPDIR="$drive" VORN_SCREENSHOT_HOME=/home/user "${namespace[@]}" bash -c '
            mount -t tmpfs -o mode=755 vorn-home /home && mkdir -m 700 "$VORN_SCREENSHOT_HOME" && exec "$@"' \
            bash "${driver[@]}" >/dev/null || status=$?
    else
        echo "No mount namespace here (unshare --mount failed): the pictures show a temporary" \
            "installation folder, which differs from run to run." >&2
        TMPDIR="$drive" "${driver[@]}" >/dev/null || status=$?
    fi
    [ "$status" -eq 0 ] || { echo "The screenshot run failed (exit code $status)." >&2; exit "$status"; }
    cp "$drive"/shots/*.png "$shots"/
    echo "Pictures saved in $shots"
    ;;
esac
