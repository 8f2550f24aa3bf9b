#!/usr/bin/env bash
# The demo, run as yourself: builds (showing its progress; missing Debian
# packages are named, to install as root with scripts/install-deps.sh),
# starts the simulated receiver
# (nmea-replay) looping over the sample drive, and mmhook reading it with the
# port open, writing its hand-off files in demo/. Closing the window stops both.
# Arguments are passed on to mmhook (e.g. --any-talker).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_BUILD_DIR:-$root/build}"
demo="${MMHOOK_DEMO_DIR:-$root/demo}"

# Run as root in someone else's clone, the build and demo folders would be
# root's, and that user's own builds and installs would fail on them.
owner=$(stat -c %u "$root")
if [ "$(id -u)" -eq 0 ] && [ "$owner" -ne 0 ]; then
  echo "demo: run scripts/run.sh as the owner of this clone, not as root;" >&2
  echo "  to install the missing Debian packages first, run as root: $root/scripts/install-deps.sh" >&2
  exit 1
fi

echo "demo: building mmhook and nmea-replay into $build (a few minutes the first time)"
MMHOOK_BUILD_DIR="$build" "$root/scripts/build.sh" -DMMHOOK_BUILD_TESTS=OFF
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
