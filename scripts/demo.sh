#!/usr/bin/env bash
# The demo on the programs already built (scripts/run.sh builds them first,
# then runs this): starts the simulated receiver (nmea-replay) looping over the
# sample drive, and mmhook reading it with the port open. Closing the window
# stops both. Arguments are passed on to mmhook (e.g. --any-talker).
#
# Everything the demo writes stays in demo/ (or $MMHOOK_DEMO_DIR): the
# hand-off files, and a settings file and state of its own, so that what is
# chosen in the demo's menu (a speed, a folder, another source) never reaches
# your own ~/.config/mmhook/mmhook.conf or ~/.local/state/mmhook/, which the
# menu entry and the service read.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_BUILD_DIR:-$root/build}"
demo="${MMHOOK_DEMO_DIR:-$root/demo}"

for built in "$build/app/mmhook" "$build/tools/nmea-replay"; do
  if [ ! -x "$built" ]; then
    echo "demo: $built is missing; build it first (scripts/run.sh does)" >&2
    exit 1
  fi
done
mkdir -p "$demo"

# The simulator prints its port on its first line, then sends at 4800 baud.
coproc REPLAY { exec "$build/tools/nmea-replay" --loop "$root/tools/sample/sample-drive.nmea"; }
replay_pid=$REPLAY_PID
trap 'kill "$replay_pid" 2>/dev/null || true; wait "$replay_pid" 2>/dev/null || true' EXIT
if ! read -r -t 10 port <&"${REPLAY[0]}"; then
  echo "demo: the simulated receiver did not start" >&2
  exit 1
fi

echo "demo: simulated receiver on $port; hand-off files, settings and state in $demo"
XDG_STATE_HOME="$demo/state" "$build/app/mmhook" --settings "$demo/mmhook.conf" --port "$port" --dir "$demo" --go "$@"
