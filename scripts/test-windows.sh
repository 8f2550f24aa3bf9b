#!/usr/bin/env bash
# Tests the Windows build under Wine, on Debian 12:
#   1. the Qt-free pipeline tests, cross-built with MinGW-w64 (googletest is
#      built from Debian's own source in /usr/src/googletest), each run under Wine;
#   2. when scripts/build-windows.sh has made the program: mmhook.exe and
#      mmhook.com --version, the .msi installed, upgraded and uninstalled,
#      and mmhook.exe --no-window reading COM5 (a pseudo-terminal fed by
#      nmea-replay) while handing off into a folder named by --dir or by a
#      settings file written the Windows way;
#   3. the window under Wine on a virtual display: its caption, size and
#      icon, Go and Stop, and logging off with and without the window
#      (scripts/test-windows-window.sh).
# Wine runs in a prefix of its own inside the build folder, quietly.
# What it needs: scripts/install-deps.sh --windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${MMHOOK_WINDOWS_BUILD_DIR:-$root/build-windows}"
jobs="${MMHOOK_JOBS:-$(nproc)}"
toolchain="$root/cmake/MinGW64Toolchain.cmake"
wine=/usr/lib/wine/wine64

"$root/scripts/install-deps.sh" --windows
say() { echo "test-windows.sh: $*" >&2; }

export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$out"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "making a Wine prefix in $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi

# googletest, cross-built once from Debian's source.
gtest="$out/googletest"
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  say "building googletest for Windows"
  cmake -S /usr/src/googletest -B "$out/googletest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$out/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$out/googletest-build" >/dev/null
fi

say "building the pipeline tests for Windows"
cmake -S "$root/tests/windows" -B "$out/tests" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_FIND_ROOT_PATH="$gtest" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build "$out/tests" -j"$jobs" >/dev/null

failed=()
say "running the pipeline tests under Wine"
. "$root/scripts/wine-session.sh"
wine_session_start
(cd "$out/tests" && ctest --output-on-failure --timeout 600) || failed+=(pipeline)
wine_session_end

# The program itself, where build-windows.sh has made it.
program="$(ls -d "$out"/mmhook-*-win64/mmhook.exe 2>/dev/null | head -1 || true)"
if [ -n "$program" ]; then
  MMHOOK_MAP_STAND_IN="$out/tests/map-stand-in.exe" "$root/scripts/test-windows-program.sh" "$program" ||
    failed+=(program)
  MMHOOK_SESSION_END="$out/tests/session-end.exe" "$root/scripts/test-windows-window.sh" "$program" "$out" ||
    failed+=(window)
else
  say "skipped the program's tests: no $out/mmhook-*-win64/mmhook.exe (run scripts/build-windows.sh)"
fi

if ((${#failed[@]})); then
  say "failed: ${failed[*]}"
  exit 1
fi
say "all passed"
