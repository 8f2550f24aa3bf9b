#!/usr/bin/env bash
# Runs mmhook.exe (the path given) under Wine, in the prefix WINEPREFIX names:
#   - --version prints the version, so no DLL is missing;
#   - --list-ports lists the COM ports Wine serves;
#   - --no-window reads COM5, a pseudo-terminal that nmea-replay feeds with
#     the sample drive, and hands off into a folder: every line it hands off
#     is one of the sample's $GPRMC lines, byte for byte.
# nmea-replay comes from the Linux build ($MMHOOK_BUILD_DIR, default build/).
# Called by scripts/test-windows.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$1"
wine=/usr/lib/wine/wine64
: "${WINEPREFIX:?}"
say() { echo "test-windows-program.sh: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

version="$(sed -n 's/^project(mmhook VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
said="$("$wine" "$program" --version 2>&1 | tr -d '\r')"
[ "$said" = "mmhook $version" ] || fail "--version said '$said', not 'mmhook $version'"
say "passed: --version says '$said'"

replay="${MMHOOK_BUILD_DIR:-$root/build}/tools/replay/nmea-replay"
if [ ! -x "$replay" ]; then
  say "skipped the COM5 run: no $replay (build the Linux tree first)"
  exit 0
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/mmhook-wine-XXXXXX")"
replay_pid=""
mmhook_pid=""
cleanup() {
  [ -n "$mmhook_pid" ] && kill "$mmhook_pid" 2>/dev/null
  [ -n "$replay_pid" ] && kill "$replay_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

sample="$root/tools/sample/sample-drive.nmea"
mkdir "$work/maps"
"$replay" --link "$WINEPREFIX/dosdevices/com5" --rate 20 --loop "$sample" >"$work/replay.out" 2>"$work/replay.err" &
replay_pid=$!
for _ in $(seq 100); do
  [ -L "$WINEPREFIX/dosdevices/com5" ] && break
  sleep 0.1
done
[ -L "$WINEPREFIX/dosdevices/com5" ] || fail "nmea-replay made no COM5: $(cat "$work/replay.err")"

ports="$("$wine" "$program" --list-ports 2>&1 | tr -d '\r')"
say "--list-ports says: $(echo "$ports" | tr '\n' ' ')"

"$wine" "$program" --no-window --port COM5 --dir "Z:${work//\//\\}\\maps" >"$work/mmhook.out" 2>"$work/mmhook.err" &
mmhook_pid=$!
# Every hand-off read while it runs must be whole: one of the sample's lines.
grep -a '\$GPRMC' "$sample" | tr -d '\r' | sort -u >"$work/rmc"
seen=0
for _ in $(seq 300); do
  if [ -f "$work/maps/mmfile.dat" ]; then
    line="$(tr -d '\r' <"$work/maps/mmfile.dat" 2>/dev/null || true)"
    if [ -n "$line" ]; then
      grep -qxF -- "$line" "$work/rmc" || fail "a hand-off that is no sample line: '$line'"
      [ "$(od -An -c "$work/maps/mmfile.dat" | tr -d ' \n' | tail -c 4)" = '\r\n' ] || fail "mmfile.dat does not end in CR LF"
      seen=$((seen + 1))
      [ "$seen" -ge 20 ] && break
    fi
  fi
  sleep 0.1
done
[ "$seen" -ge 20 ] || fail "only $seen hand-offs seen from COM5; mmhook said: $(tr -d '\r' <"$work/mmhook.err")"
[ "$(cat "$work/maps/mmfile.flg")" = $'x\r' ] || fail "mmfile.flg is not x CR LF"
say "passed: mmhook.exe --no-window handed off $seen sample sentences from COM5 whole"
