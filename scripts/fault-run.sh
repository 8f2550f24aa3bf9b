#!/usr/bin/env bash
# Fault run: builds into build/ (or $MMHOOK_BUILD_DIR) and runs the fault
# driver on new seeds for M minutes (default 10): the real mmhook against
# seeded random faults (a source unplugged, silent, stopped; a folder renamed,
# made read-only, filled; a second mmhook; standard error left unread...),
# every rule checked after every step. Each failing seed prints what broke,
# every action with its time and the program's log, and the last line names
# the failing seeds; run one again with
#   build/tests/reliability/mmhook_fault_driver --seed N --binary build/app/mmhook
# Run as root for a full file system and a program that permissions stop (it
# then runs mmhook as nobody). Exits non-zero if a seed failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_BUILD_DIR:-$root/build}"
minutes="${1:-10}"
MMHOOK_BUILD_DIR="$build" "$root/scripts/build.sh" -DMMHOOK_BUILD_TESTS=ON
exec "$build/tests/reliability/mmhook_fault_driver" --binary "$build/app/mmhook" --minutes "$minutes"
