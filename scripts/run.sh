#!/usr/bin/env bash
# Builds Tarvix FTP, starts a local demo FTP server and opens the window. Stops the server
# when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIX_TESTS=OFF -DTARVIX_BENCH=OFF >/dev/null
cmake --build build --target tarvix-ftp

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: run this under Xvfb, e.g.  apt-get install -y xvfb && xvfb-run -a bash scripts/run.sh" >&2
    exit 1
fi

demo_log=$(mktemp)
/usr/bin/python3 scripts/demo_server.py >"$demo_log" 2>&1 &
demo_pid=$!
trap 'kill "$demo_pid" 2>/dev/null; wait "$demo_pid" 2>/dev/null; rm -f "$demo_log"' EXIT
for _ in $(seq 50); do grep -q '^Password' "$demo_log" && break; sleep 0.1; done
cat "$demo_log"
./build/tarvix-ftp
