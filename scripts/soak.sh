#!/usr/bin/env bash
# Soak: builds into build/ (or $MMHOOK_BUILD_DIR) and streams N MiB (default
# 200) of mixed NMEA sentences through mmhook at full speed while a host reads
# mmfile.dat flat out; prints sentences sent, hand-offs seen, torn reads, the
# program's resident memory at start, middle and end, and its exit status
# after SIGTERM. Exits non-zero if any check failed. Takes a few minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_BUILD_DIR:-$root/build}"
mib="${1:-200}"
MMHOOK_BUILD_DIR="$build" "$root/scripts/build.sh" -DMMHOOK_BUILD_TESTS=ON
exec "$build/tests/reliability/mmhook_soak" --binary "$build/app/mmhook" --mib "$mib"
