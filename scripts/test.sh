#!/usr/bin/env bash
# Installs what is missing, builds (the benchmarks too, so that they keep
# building; they are not run here), checks that the sources are laid out as
# .clang-format says, and runs every test headless: the whole
# suite in build/, a short run of the hand-off fuzzer in build-fuzz/, and the
# whole suite again built with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/. Any failure stops it with a non-zero status.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_BUILD_DIR:-$root/build}"
asan_build="${MMHOOK_ASAN_BUILD_DIR:-$root/build-asan}"
fuzz_runs="${MMHOOK_FUZZ_RUNS:-4000}"

"$root/scripts/install-deps.sh" --tests
MMHOOK_BUILD_DIR="$build" "$root/scripts/build.sh" -DMMHOOK_BUILD_TESTS=ON -DMMHOOK_BUILD_BENCH=ON
"$root/scripts/check-format.sh"
# The package test also installs and purges the package where it runs as root.
(cd "$build" && QT_QPA_PLATFORM=offscreen MMHOOK_PACKAGE_INSTALL_TEST=1 ctest --output-on-failure -j"$(nproc)")

"$root/scripts/fuzz.sh" "$fuzz_runs"

# Debug: the sanitizers' stacks then name every frame. Leak detection stays
# on: Qt's own libraries have shown no leak at exit, so nothing is suppressed.
MMHOOK_BUILD_DIR="$asan_build" "$root/scripts/build.sh" -DMMHOOK_BUILD_TESTS=ON -DMMHOOK_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug
(cd "$asan_build" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$(nproc)")
