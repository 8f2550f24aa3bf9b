#!/usr/bin/env bash
# The demo, run as yourself: builds (showing its progress; missing Debian
# packages are named, to install as root with scripts/install-deps.sh), then
# runs scripts/demo.sh: the simulated receiver (nmea-replay) looping over the
# sample drive, and mmhook reading it with the port open, with its hand-off
# files, settings and state in demo/, never your own. Closing the window
# stops both. Arguments are passed on to mmhook (e.g. --any-talker).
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
MMHOOK_BUILD_DIR="$build" MMHOOK_DEMO_DIR="$demo" exec "$root/scripts/demo.sh" "$@"
