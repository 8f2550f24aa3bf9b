#!/usr/bin/env bash
# Installs what is missing and builds mmhook into build/ (or $MMHOOK_BUILD_DIR).
# Extra arguments go to CMake's configure step. The tests are built unless
# -DMMHOOK_BUILD_TESTS=OFF is given, and what they need is installed with them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_BUILD_DIR:-$root/build}"
deps=(--tests)
for arg in "$@"; do
  [[ $arg == -DMMHOOK_BUILD_TESTS=OFF || $arg == -DMMHOOK_BUILD_TESTS:BOOL=OFF ]] && deps=()
done
"$root/scripts/install-deps.sh" "${deps[@]}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
