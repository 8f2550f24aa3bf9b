#!/usr/bin/env bash
# Runs mmhook.exe (the path given) with its window under Wine, in the prefix
# WINEPREFIX names, on a virtual display of its own (Xvfb) with no window
# manager, so the X window Wine makes is the window's client area:
#   - the window's caption, its 398x66 client area and its icon (16 and 32
#     pixels, as Wine passes the window's icon on to X);
#   - "Go" opens COM5, a pseudo-terminal that nmea-replay feeds with one
#     $GPRMC sentence over and over, and the sentence is handed off into the
#     --dir folder; "Stop" removes mmfile.dat and mmfile.flg again;
#   - a screenshot of the window while it reads, into SHOTS (default: the
#     folder of the program's folder), to look at;
#   - logging off (session-end, MMHOOK_SESSION_END, built with the Windows
#     tests), with the window and with --no-window, removes mmfile.dat and
#     mmfile.flg.
# nmea-replay comes from the Linux build ($MMHOOK_BUILD_DIR, default build/).
# Called by scripts/test-windows.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$1"
shots="${2:-$(dirname "$(dirname "$program")")}"
wine=/usr/lib/wine/wine64
: "${WINEPREFIX:?}"
say() { echo "test-windows-window.sh: $*" >&2; }
fail() {
  say "FAILED: $*"
  [ -f "${work:-}/mmhook.err" ] && say "mmhook.exe said: $(tr -d '\r' <"$work/mmhook.err")"
  exit 1
}

for tool in Xvfb xdotool xprop import; do
  if ! command -v "$tool" >/dev/null; then
    say "skipped the window's test: $tool is missing (scripts/install-deps.sh --screenshots)"
    exit 0
  fi
done
replay="${MMHOOK_BUILD_DIR:-$root/build}/tools/nmea-replay"
if [ ! -x "$replay" ]; then
  say "skipped the window's test: no $replay (build the Linux tree first)"
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/mmhook-wine-window-XXXXXX")"
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  wine_session_end
  rm -rf "$work"
}
trap cleanup EXIT

. "$root/scripts/private-display.sh"
. "$root/scripts/wine-session.sh"
start_private_display 1024x768 "$work/xvfb.log"
# Wine's desktop process keeps the display it was started with: a fresh
# session on this display.
wine_session_start

# One $GPRMC sentence with its checksum, sent twice a second.
body='GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W'
sum=0
for ((i = 0; i < ${#body}; i++)); do
  printf -v code '%d' "'${body:i:1}"
  sum=$((sum ^ code))
done
printf -v sentence '$%s*%02X' "$body" "$sum"
printf '%s\r\n' "$sentence" >"$work/rmc.nmea"
"$replay" --link "$WINEPREFIX/dosdevices/com5" --rate 2 --loop "$work/rmc.nmea" >"$work/replay.out" 2>"$work/replay.err" &
started+=($!)
for _ in $(seq 100); do
  [ -L "$WINEPREFIX/dosdevices/com5" ] && break
  sleep 0.1
done
[ -L "$WINEPREFIX/dosdevices/com5" ] || fail "nmea-replay made no COM5: $(cat "$work/replay.err")"

# Starts mmhook.exe with its window and `args`, handing off into $maps; sets
# $window and $window_pid.
maps="$work/maps"
mkdir "$maps"
start_window() {
  "$wine" "$program" --port COM5 --dir "Z:${maps//\//\\}" --settings "Z:${work//\//\\}\\mmhook.ini" "$@" \
    >"$work/mmhook.out" 2>"$work/mmhook.err" &
  window_pid=$!
  started+=("$window_pid")
  window="$(timeout 60 xdotool search --sync --onlyvisible --name '^Telmarrow' | head -n1)" ||
    fail "no window showed up"
}
start_window

caption="$(xdotool getwindowname "$window")"
[ "$caption" = "Telmarrow Moving Map File Hook Example" ] || fail "the window's caption is '$caption'"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "${WIDTH}x$HEIGHT" = 398x66 ] || fail "the window's client area is ${WIDTH}x$HEIGHT, not 398x66"
icons="$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort | tr '\n' ' ')"
[ "$icons" = "Icon (16 x 16) Icon (32 x 32) " ] || fail "the window's icons are '$icons', not 16 and 32 pixels"
say "passed: the window '$caption', ${WIDTH}x$HEIGHT, with its icon at 16 and 32 pixels"

# Waits up to 20 seconds for `test` on a file to hold.
wait_for() {
  for _ in $(seq 200); do
    test "$@" && return 0
    sleep 0.1
  done
  return 1
}

# "Go" and "Stop", by where they sit in the window.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
click 43 16
wait_for -s "$maps/mmfile.flg" || fail "after Go no mmfile.flg in the folder"
[ "$(tr -d '\r' <"$maps/mmfile.dat")" = "$sentence" ] || fail "mmfile.dat holds '$(cat "$maps/mmfile.dat")'"
say "passed: Go hands off '$sentence'"
sleep 1.5 # the sentence shows in the window
import -window "$window" "$shots/window-wine.png"
say "the window while reading: $shots/window-wine.png"

click 138 16
wait_for ! -e "$maps/mmfile.dat" || fail "after Stop mmfile.dat is still there"
[ ! -e "$maps/mmfile.flg" ] || fail "after Stop mmfile.flg is still there"
say "passed: Stop removes mmfile.dat and mmfile.flg"
# Nothing here closes a window as a window manager would; stopped, it leaves
# nothing behind when ended.
kill "$window_pid"
wait "$window_pid" 2>/dev/null || true

# Logging off. Windows tells every top-level window of a program that the
# session ends and may end the program as soon as they have answered; a
# program with windows is not told through its console. session-end (built
# with the Windows tests) does just that, so the files must be gone when the
# windows have answered. Wine's own session end (wineboot --end-session) also
# tells the console, which Windows does not, so it cannot show this.
session_end="${MMHOOK_SESSION_END:?session-end, built with the Windows tests}"
session_ends() {
  local pid=$1 what=$2 said
  wait_for -s "$maps/mmfile.flg" || fail "$what: no mmfile.flg in the folder"
  said="$("$wine" "$session_end" "$(basename "$program")" "Z:${maps//\//\\}" 2>&1 | tr -d '\r')" ||
    fail "$what: session-end said: $said"
  wait "$pid" 2>/dev/null || true
  say "passed: $what: the session's end removes mmfile.dat and mmfile.flg; session-end: $said"
}
start_window --go
session_ends "$window_pid" "the window"
"$wine" "$program" --no-window --port COM5 --dir "Z:${maps//\//\\}" --settings "Z:${work//\//\\}\\mmhook.ini" \
  >"$work/mmhook.out" 2>"$work/mmhook.err" &
started+=($!)
session_ends $! "--no-window"
