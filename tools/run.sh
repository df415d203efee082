#!/usr/bin/env bash
# Sets up everything, starts the local task service (with its demo account)
# and runs the application against it.
#
# On a desktop the application simply runs. Without a display it runs on a
# virtual display with a private session bus and keyring, writes screenshots
# of both windows and says where they are; it keeps running until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [[ "${1:-}" != "--inner" ]]; then
  bash tools/install-deps.sh
  bash tools/build.sh
fi

BIN="$ROOT/build/native/velbrook-desktop"
LOGS="$ROOT/build/run"
mkdir -p "$LOGS"

if [[ -z "${DISPLAY:-}" && "${1:-}" != "--inner" ]]; then
  echo "No display: running on a virtual display (Xvfb) with a private session bus."
  export VELBROOK_HEADLESS_HOME="${VELBROOK_HEADLESS_HOME:-$LOGS/home}"
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$0" --inner --headless
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

headless=false
[[ "${2:-}" == "--headless" ]] && headless=true

if $headless; then
  export HOME="$VELBROOK_HEADLESS_HOME" XDG_DATA_HOME="$VELBROOK_HEADLESS_HOME/.local/share" \
    XDG_CONFIG_HOME="$VELBROOK_HEADLESS_HOME/.config" XDG_CACHE_HOME="$VELBROOK_HEADLESS_HOME/.cache"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  export NO_AT_BRIDGE=1 GTK_A11Y=none
  echo -n velbrook | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  gdbus wait --session --timeout 10 org.freedesktop.secrets
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
fi

# The object storage of the local service speaks HTTPS with a local test CA,
# which this (local) build of the application is told to trust.
CERTS=$(bash tools/test-certs.sh)
export VELBROOK_CA_FILE="$CERTS/ca.pem"
STORAGE_CERT="$CERTS/server.pem" STORAGE_KEY="$CERTS/server.key" \
  node tools/task-service/server.mjs > "$LOGS/task-service.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q "demo account" "$LOGS/task-service.log" 2>/dev/null && break; sleep 0.1; done
grep -i -A2 "demo account" "$LOGS/task-service.log" || { cat "$LOGS/task-service.log"; exit 1; }

if ! $headless; then
  exec "$BIN"
fi

"$BIN" > "$LOGS/app.log" 2>&1 &
app=$!
pids+=($app)
sleep 4
import -window "$(xwininfo -name Velbrook | awk '/Window id/{print $4}')" "$LOGS/companion.png"
xdotool key ctrl+shift+t
sleep 2
import -window root -crop 560x560+360+120 "$LOGS/quickadd.png" 2>/dev/null ||
  import -window root "$LOGS/quickadd.png"
echo "Screenshots: $LOGS/companion.png (companion window), $LOGS/quickadd.png (quick-add panel)"
echo "The application is running on the virtual display; press Ctrl+C to stop."
wait "$app"
