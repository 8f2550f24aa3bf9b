#!/usr/bin/env bash
# Builds mmhook and the benchmark (Release) in a folder outside the work tree
# and runs the benchmark.  Extra arguments go to mmhook-bench (see --help).
#
#   bench/run.sh                 full run, about 10 minutes on two cores
#   bench/run.sh --quick         a short check of the bench itself
#
# Environment: MMHOOK_BENCH_BUILD (build folder, default ../build-bench next
# to the repository), MMHOOK_BENCH_OUT (results, default $MMHOOK_BENCH_BUILD/results).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=${MMHOOK_BENCH_BUILD:-$(dirname "$repo")/build-bench}
out=${MMHOOK_BENCH_OUT:-$build/results}
jobs=$(nproc 2>/dev/null || echo 2)

say() { printf '[run.sh] %s\n' "$*" >&2; }

# --- what the bench needs besides the project's own build dependencies ---
packages=(gpsd gpsd-clients valgrind cmake g++ make)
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
  "$repo/scripts/install-deps.sh" >&2 || say "scripts/install-deps.sh failed; building with what is there"
fi

# A fast contender can complete hand-offs faster than the driver reads the
# events; a deeper inotify queue keeps the count exact.
queue=/proc/sys/fs/inotify/max_queued_events
if [[ -w $queue ]] && (($(cat "$queue") < 262144)); then
  say "raising $queue to 262144"
  echo 262144 >"$queue"
fi

# --- build: the whole project with the bench, or the bench alone ---
mkdir -p "$build"
mmhook=""
bench=""
flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g)
say "building the project in $build/project"
if cmake -S "$repo" -B "$build/project" "${flags[@]}" -DMMHOOK_BUILD_BENCH=ON -DMMHOOK_BUILD_TESTS=OFF \
     >"$build/project-configure.log" 2>&1 &&
   cmake --build "$build/project" -j "$jobs" >"$build/project-build.log" 2>&1; then
  [[ -x $build/project/app/mmhook ]] && mmhook=$build/project/app/mmhook
  [[ -x $build/project/bench/mmhook-bench ]] && bench=$build/project/bench/mmhook-bench
else
  say "the project did not build (see $build/project-*.log); measuring without mmhook"
  if [[ -x $build/project/app/mmhook ]]; then
    say "an older mmhook build is in $build/project/app; not using it"
  fi
fi
if [[ -z $bench ]]; then
  say "building the bench alone in $build/bench-only"
  cmake -S "$here" -B "$build/bench-only" "${flags[@]}" >"$build/bench-configure.log" 2>&1
  cmake --build "$build/bench-only" -j "$jobs" >"$build/bench-build.log" 2>&1 ||
    { cat "$build/bench-build.log" >&2; exit 1; }
  bench=$build/bench-only/mmhook-bench
fi
[[ -n $mmhook ]] || say "no mmhook binary: its column will be skipped"

# --- run ---
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo none)
dirty=$(git -C "$repo" status --porcelain 2>/dev/null | grep -q . && echo " (uncommitted changes)" || true)
args=(--out "$out" --meta "commit=$commit$dirty" --meta "gpsd=$(gpsd -V 2>&1 | head -1)")
[[ -n $mmhook ]] && args+=(--mmhook "$mmhook")
status=0
"$bench" "${args[@]}" "$@" || status=$?

# --- where mmhook's instructions go, when it was profiled ---
stream=$out/logs/callgrind.cg-mmhook-stream.mmhook.out
empty=$out/logs/callgrind.cg-mmhook-empty.mmhook.out
if [[ -s $stream && -s $empty ]]; then
  {
    echo "mmhook: callgrind, stream run minus empty run, by function"
    echo
    "$here/profile-diff.sh" "$stream" "$empty" 30
    echo
    "$here/profile-diff.sh" "$stream" "$empty" 40 --inclusive
  } >"$out/mmhook-profile.txt" 2>&1 || true
  echo
  head -n 25 "$out/mmhook-profile.txt"
  echo "(full profile breakdown: $out/mmhook-profile.txt)"
fi
exit "$status"
