#!/usr/bin/env bash
# Builds the hand-off fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/ (or $MMHOOK_FUZZ_BUILD_DIR) and
# runs it for the given number of executions (default 20000), starting from
# the seed inputs in tests/fuzz/corpus. Further arguments go to libFuzzer,
# e.g. -max_total_time=600 or -jobs=2. New inputs it finds are kept in the
# build folder's corpus/; a failing input is saved there as crash-*.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
runs="${1:-20000}"
shift || true
"$root/scripts/install-deps.sh" --tests
cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p "$build/corpus"
# Memory must stay bounded whatever the input: a run that needs more than
# 512 MiB, or a single allocation over 64 MiB, is a finding.
"$build/handoff_fuzzer" -runs="$runs" -rss_limit_mb=512 -malloc_limit_mb=64 -max_len=8192 \
  -artifact_prefix="$build/" -print_final_stats=1 "$@" "$build/corpus" "$root/tests/fuzz/corpus"
