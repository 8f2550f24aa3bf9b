#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_BUILD_DIR:-$root/build}"
MMHOOK_BUILD_DIR="$build" "$root/scripts/build.sh" -DMMHOOK_BUILD_TESTS=ON
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
