#!/usr/bin/env bash
# Builds mmhook and the benchmark (Release) in a folder outside the work tree
# and runs the benchmark.  Extra arguments go to mmhook-bench (see --help).
#
#   bench/run.sh                 full run
#   bench/run.sh --quick         a short check of the bench itself
#   MMHOOK_BENCH_BASELINE=0e698c3 bench/run.sh
#                                also measures mmhook as built from that commit
#
# Environment: MMHOOK_BENCH_BUILD (build folder, default ../build-bench next
# to the repository), MMHOOK_BENCH_OUT (results, default $MMHOOK_BENCH_BUILD/results),
# MMHOOK_BENCH_BASELINE (a commit to measure as "mmhook-before").
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=${MMHOOK_BENCH_BUILD:-$(dirname "$repo")/build-bench}
out=${MMHOOK_BENCH_OUT:-$build/results}
jobs=$(nproc 2>/dev/null || echo 2)

say() { printf '[run.sh] %s\n' "$*" >&2; }

# --- what the bench needs besides the project's own build dependencies ---
packages=(gpsd gpsd-clients valgrind strace cmake g++ make)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    say "missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})"
    exit 1
  fi
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The Debian package starts gpsd as a system service where systemd runs; the
# bench starts its own private instances and needs none.
if [[ -x "$repo/scripts/install-deps.sh" ]]; then
  "$repo/scripts/install-deps.sh" --tests >&2 || say "scripts/install-deps.sh failed; building with what is there"
fi

# A fast contender can complete hand-offs faster than the driver reads the
# events; a deeper inotify queue keeps the count exact.
queue=/proc/sys/fs/inotify/max_queued_events
if [[ -w $queue ]] && (($(cat "$queue") < 262144)); then
  say "raising $queue to 262144"
  echo 262144 >"$queue"
fi

# --- build: the bench first, then mmhook, which may fail on its own ---
mkdir -p "$build"
flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g -DMMHOOK_BUILD_TESTS=OFF)
command -v ccache >/dev/null && flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
say "building the bench and mmhook in $build/project"
cmake -S "$repo" -B "$build/project" "${flags[@]}" -DMMHOOK_BUILD_BENCH=ON >"$build/project-configure.log" 2>&1 ||
  { cat "$build/project-configure.log" >&2; exit 1; }
cmake --build "$build/project" -j "$jobs" --target mmhook-bench mmhook-floor >"$build/bench-build.log" 2>&1 ||
  { cat "$build/bench-build.log" >&2; exit 1; }
args=(--out "$out")
if cmake --build "$build/project" -j "$jobs" --target mmhook >"$build/project-build.log" 2>&1; then
  args+=(--mmhook "$build/project/app/mmhook")
else
  say "mmhook did not build (see $build/project-build.log); its columns will be skipped"
fi

# --- an earlier mmhook, measured in the same rounds as "mmhook-before" ---
# A plain export of the commit (git archive) keeps the repository's own
# worktree list untouched; only the program is built.
baseline=${MMHOOK_BENCH_BASELINE:-}
if [[ -n $baseline ]]; then
  rev=$(git -C "$repo" rev-parse --short "$baseline^{commit}")
  say "building mmhook at $rev in $build/baseline"
  rm -rf "$build/baseline-src"
  mkdir -p "$build/baseline-src"
  git -C "$repo" archive "$rev" | tar -x -C "$build/baseline-src"
  if cmake -S "$build/baseline-src" -B "$build/baseline" "${flags[@]}" >"$build/baseline-build.log" 2>&1 &&
     cmake --build "$build/baseline" -j "$jobs" --target mmhook >>"$build/baseline-build.log" 2>&1; then
    args+=(--mmhook-before "$build/baseline/app/mmhook" --meta "baseline=$rev")
  else
    say "mmhook at $rev did not build (see $build/baseline-build.log); measuring without it"
  fi
fi

# --- run ---
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo none)
dirty=$(git -C "$repo" status --porcelain 2>/dev/null | grep -q . && echo " (uncommitted changes)" || true)
args+=(--meta "commit=$commit$dirty" --meta "gpsd=$(gpsd -V 2>&1 | head -1)")
status=0
bench=$build/project/bench/mmhook-bench
"$bench" "${args[@]}" "$@" || status=$?

# --- where mmhook's instructions go while it handles the stream ---
# Each callgrind dump counts only the stream (zeroed before it, dumped after).
for name in mmhook mmhook-before; do
  dump=$out/logs/callgrind.cg-$name.mmhook.out.1
  [[ -s $dump ]] || continue
  # The first lines name the call stack the program was in when counting
  # began (main, the event loop): they hold the whole count.
  {
    echo "$name: callgrind, from the stream's first byte to its last hand-off, by function"
    echo
    callgrind_annotate --auto=no --threshold=100 "$dump" | head -n 80
    echo
    callgrind_annotate --auto=no --threshold=100 --inclusive=yes "$dump" | head -n 80
  } >"$out/$name-profile.txt" 2>&1 || true
done
if [[ -s $out/mmhook-profile.txt ]]; then
  echo
  head -n 50 "$out/mmhook-profile.txt"
  echo "(full breakdown: $out/mmhook-profile.txt)"
fi
exit "$status"
