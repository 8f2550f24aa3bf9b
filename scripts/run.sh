#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the simulated receiver
# (nmea-replay) looping over the sample drive, and mmhook reading it with the
# port open, writing its hand-off files in demo/. Closing the window stops both.
# Arguments are passed on to mmhook (e.g. --any-talker).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_BUILD_DIR:-$root/build}"
demo="${MMHOOK_DEMO_DIR:-$root/demo}"

MMHOOK_BUILD_DIR="$build" "$root/scripts/build.sh" -DMMHOOK_BUILD_TESTS=OFF >/dev/null
mkdir -p "$demo"

# The simulator prints its port on its first line, then sends at 4800 baud.
coproc REPLAY { exec "$build/tools/nmea-replay" --loop "$root/tools/sample/sample-drive.nmea"; }
replay_pid=$REPLAY_PID
trap 'kill "$replay_pid" 2>/dev/null || true; wait "$replay_pid" 2>/dev/null || true' EXIT
if ! read -r -t 10 port <&"${REPLAY[0]}"; then
  echo "demo: the simulated receiver did not start" >&2
  exit 1
fi

echo "demo: simulated receiver on $port; hand-off files in $demo"
"$build/app/mmhook" --port "$port" --dir "$demo" --go "$@"
