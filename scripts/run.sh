#!/usr/bin/env bash
# Installs what is missing, builds the receiver (release build in build/),
# and starts it. Without a DISPLAY it runs on a private Xvfb display of its
# own. Prints where senders reach it; Ctrl+C (or `kill <pid of this script>`)
# stops the receiver and the private display. Usage: scripts/run.sh [args...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${KS_RUN_BUILD_DIR:-$root/build}"
export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/ks-ccache}"
mkdir -p "$CCACHE_DIR" 2>/dev/null || unset CCACHE_DIR
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build" -j "${KS_JOBS:-$(nproc)}" --target KavroShare

xvfb_pid=""
receiver_pid=""
stop() {
  [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop EXIT INT TERM

if [ -z "${DISPLAY:-}" ]; then
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension GLX -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r number <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
  echo "run: no DISPLAY, the receiver runs on the private Xvfb display $DISPLAY"
fi

data="${PROGRAMDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}"
log="$data/PlexmiraServer/Log/KavroShareServer.INFO"
started="$(date +%s)"
"$build/bin/KavroShare" "$@" &
receiver_pid=$!

# The log names the command port once it is bound.
port=""
for _ in $(seq 1 300); do
  if ! kill -0 "$receiver_pid" 2>/dev/null; then
    wait "$receiver_pid" && code=0 || code=$?
    receiver_pid=""
    echo "run: the receiver ended with $code (another instance already running?)"
    exit "$code"
  fi
  if [ -f "$log" ] && [ "$(stat -L -c %Y "$log")" -ge "$started" ]; then
    port="$(grep -o 'TcpServer port is:[0-9]*' "$log" | tail -1 | cut -d: -f2 || true)"
    grep -q 'main: ready' "$log" && [ -n "$port" ] && break
  fi
  sleep 0.1
done
addresses="$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9.]+$' || true)"
echo "run: receiver (pid $receiver_pid) listens for senders on TCP port ${port:-unknown} on every IPv4 address:"
for a in ${addresses:-127.0.0.1}; do echo "       $a:${port:-?}"; done
echo "run: log $log"
echo "run: stop with Ctrl+C, or: kill $$"
wait "$receiver_pid" || true
