#!/usr/bin/env bash
# Takes a screenshot of every state the window can reach, to look at after a
# change to the window:
#
#   scripts/screenshots.sh [FOLDER]     (default: build/screenshots)
#
# Runs the program already built (scripts/build.sh; or $MMHOOK_BUILD_DIR) on
# a virtual display (Xvfb) under a window manager (openbox), reading simulated
# receivers (nmea-replay), and drives it as a user would (xdotool): the menu,
# the "Other source" dialog, every kind of error box, every kind of silence.
# Nothing of your own settings is read or changed. The states that need
# another user (a refused permission, a device in use, a folder that will not
# delete) are reached as the user nobody when run as root, and skipped
# otherwise. Needs the packages of scripts/install-deps.sh --screenshots.
#
# Every wait is for something to happen (a window, a box, a hand-off), bounded
# by $MMHOOK_SCREENSHOT_PATIENCE seconds (default 180), so that a loaded
# machine only makes it slower; a step that fails is named.
set -Eeuo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_BUILD_DIR:-$root/build}"
out="$(mkdir -p "${1:-$build/screenshots}" && cd "${1:-$build/screenshots}" && pwd)"
program="$build/app/mmhook"
replayer="$build/tools/nmea-replay"
patience="${MMHOOK_SCREENSHOT_PATIENCE:-180}"
step="at the start" # where the script is: the last shot taken, for a failure's report
trap 'echo "screenshots: failed $step, at line $LINENO: $BASH_COMMAND" >&2' ERR

for tool in Xvfb openbox xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "screenshots: $tool is missing; as root: $root/scripts/install-deps.sh --screenshots" >&2
    exit 1
  fi
done
for built in "$program" "$replayer"; do
  if [ ! -x "$built" ]; then
    echo "screenshots: $built is missing; build first: $root/scripts/build.sh" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
chmod 755 "$work" # the user nobody works in here too
started=() # every process this script started, to end at exit
scene=()   # those of the scene being taken
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until `command` succeeds, for as long as a loaded machine needs, up to
# $patience seconds; past that, says what it waited for and fails.
wait_for() {
  local what=$1 deadline=$((SECONDS + patience))
  shift
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "screenshots: waited $patience s for $what, in vain ($step)" >&2
      return 1
    fi
    sleep 0.2
  done
}

# A display of our own, with a window manager that decorates and places the
# windows as a desktop's would.
. "$root/scripts/private-display.sh"
step="starting the display"
start_private_display 1280x800 "$work/xvfb.log"
step="before the first shot"
openbox >"$work/openbox.log" 2>&1 &
started+=($!)
sleep 1

home="$work/home"
mkdir -p "$home"
count=0
windows=0 # of the scene, each placed below the one before

# The screen as it is, less the empty background around the windows.
shot() {
  sleep "${2:-0.5}"
  import -window root -trim +repage "$out/$1.png"
  echo "screenshots: $out/$1.png"
  step="after $1"
}

# Ends the scene's programs, the windows first, so that they clean up.
end_scene() {
  local pid
  for pid in "${scene[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  scene=()
  windows=0
  sleep 0.3
}

# One NMEA line: `body` framed with "$", its checksum and the line end.
frame() {
  local body=$1 sum=0 code i
  for ((i = 0; i < ${#body}; i++)); do
    printf -v code '%d' "'${body:i:1}"
    sum=$((sum ^ code))
  done
  printf '$%s*%02X\n' "$body" "$sum"
}

rmc() { frame "${1:-GP}RMC,12351${2:-9},A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"; }

# Starts a simulated receiver with `args`; sets $source to the port (or
# address) it gives.
replay() {
  count=$((count + 1))
  local said="$work/replay-$count.out"
  "$replayer" "$@" >"$said" 2>>"$work/replay.log" &
  started+=($!)
  scene+=($!)
  replay_pid=$!
  replay_said() { [ -s "$said" ] || ! running "$replay_pid"; }
  wait_for "nmea-replay $* to start" replay_said || exit 1
  if ! read -r source <"$said"; then
    echo "screenshots: nmea-replay $* did not start:" >&2
    cat "$work/replay.log" >&2
    exit 1
  fi
}

# Starts mmhook with `args` in the hand-off folder $work/handoff (unless
# --dir names another), as the user $as (empty: as yourself), with a
# settings file of its own that does not exist yet unless $settings names
# one; waits for its window, puts it below the scene's others at the left,
# and sets $window. A program that ends before its window shows is told with
# its last lines.
mmhook() {
  count=$((count + 1))
  local user=() pid args="$*"
  [ -n "${as:-}" ] && user=(setpriv --reuid="$as" --regid="$(id -g "$as")" --clear-groups)
  mkdir -p "$work/handoff"
  chmod 777 "$work/handoff"
  (cd "$work/handoff" && exec "${user[@]}" env HOME="$home" XDG_STATE_HOME="$home/state" "$program" \
    --settings "${settings:-$work/settings-$count.conf}" "$@") >>"$work/mmhook.log" 2>&1 &
  pid=$!
  started+=("$pid")
  scene+=("$pid")
  window=""
  window_shown() {
    if ! running "$pid"; then
      echo "screenshots: mmhook $args ended before its window showed ($step); it said:" >&2
      tail -n 5 "$work/mmhook.log" >&2
      exit 1
    fi
    window="$(xdotool search --all --onlyvisible --pid "$pid" --name '^Telmarrow' | head -n1)"
    [ -n "$window" ]
  }
  wait_for "the window of mmhook $args" window_shown || exit 1
  sleep 0.3 # the window manager places it first
  xdotool windowmove --sync "$window" 10 $((40 + 130 * windows))
  windows=$((windows + 1))
}

click() { xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"; }
go() { click 43 16; }
stop() { click 138 16; }
menu() {
  click 300 15 3
  sleep 0.4
}
keys() {
  xdotool key --delay 120 "$@"
  sleep 0.3
}

# Waits for a box titled `title` (default: the error boxes' "mmhook") to
# show and puts it right of the windows, so that both can be seen.
box() {
  local title="${1:-mmhook}" found=""
  box_shown() {
    found="$(xdotool search --onlyvisible --name "^$title\$" | head -n1)"
    [ -n "$found" ]
  }
  if ! wait_for "the box \"$title\"" box_shown; then
    return
  fi
  xdotool windowmove --sync "$found" 440 40
}

# Waits until the file `path` holds a hand-off: the port is open and reading.
handed_off() {
  wait_for "a hand-off in $1" test -s "$1" || exit 1
}

# A file with a line a settings file may hold: the window's first start is over.
used_settings() {
  printf 'go=false\n' >"$work/used.conf"
  echo "$work/used.conf"
}

# --- The window, its menu and the "Other source" dialog ---------------------
mmhook --port /dev/ttyUSB0
shot 01-first-start
menu
shot 02-menu
keys Down Right
shot 03-menu-source
keys Escape Down Right
shot 04-menu-speed
keys Escape Escape
menu
keys Down Right Up Return
sleep 0.8
keys ctrl+a
xdotool type --delay 20 'tcp://localhost'
keys Return
shot 05-other-source-no-port
keys ctrl+a
xdotool type --delay 20 'serial port 1'
keys Return
shot 06-other-source-words
keys Escape
end_scene

# --- Reading: a live line, its tip, stopped, About -------------------------
replay --loop
settings="$(used_settings)" mmhook --port "$source" --go
handed_off "$work/handoff/mmfile.dat"
shot 07-live 1
xdotool mousemove --window "$window" 200 46
shot 08-tip 2.5
stop
shot 09-stopped
menu
keys Up Return
box 'About mmhook'
shot 10-about
end_scene

# --- The speed found -------------------------------------------------------
replay --loop --baud 38400
mmhook --port "$source" --baud auto --go
shot 11-finding-the-speed 1
wait_for "the speed found to be kept" grep -qs '^found-baud=38400' "$home/state/mmhook/state" || exit 1
menu
keys Down Down Right
shot 12-speed-found
keys Escape Escape
menu
keys Up Return
box 'About mmhook'
shot 13-about-speed-found
end_scene

# --- What an open port hears -----------------------------------------------
replay --loop --baud 9600
mmhook --port "$source" --go --stale 0
shot 14-wrong-speed 3
end_scene

for i in 0 1 2 3 4 5; do rmc GN "$i"; done >"$work/gnrmc.nmea"
replay --loop --rate 2 "$work/gnrmc.nmea"
mmhook --port "$source" --go
shot 15-other-talker 3
end_scene

frame 'GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,' >"$work/gga.nmea"
replay --loop --rate 2 "$work/gga.nmea"
mmhook --port "$source" --go
shot 16-nmea-without-rmc 3
end_scene

# --- Waiting, and the errors of a source -----------------------------------
mmhook --port /dev/mmhook-receiver --reconnect --go
box
shot 17-waiting-to-appear-8002
end_scene

replay --loop
mmhook --port "$source" --reconnect --go
handed_off "$work/handoff/mmfile.dat"
kill "$replay_pid"
box
shot 18-waiting-to-come-back-8020
end_scene

mmhook --port tcp://127.0.0.1:9 --reconnect --go
box
shot 19-waiting-to-answer-8030
end_scene

mmhook --port tcp://mmhook-no-such-host.invalid:10110 --go
box
shot 20-host-not-found-8031
end_scene

printf 'my notes\n' >"$work/notes.txt"
mmhook --port "$work/notes.txt" --go
box
shot 21-not-a-device-8015
end_scene

# --- Silence, for each reason ----------------------------------------------
silence() {
  local name=$1
  shift
  replay "$@"
  mmhook --port "$source" --stale 2 --go
  box
  shot "$name"
  end_scene
}
{ rmc GP 0; rmc GP 1; } >"$work/nothing.nmea"
silence 22-silent-nothing-8035 --rate 0.1 "$work/nothing.nmea"
{
  rmc GP 0
  for _ in $(seq 60); do printf '\x93\x11\xf0garbage\x85\n'; done
} >"$work/noise.nmea"
silence 23-silent-noise-8035 --rate 5 "$work/noise.nmea"
{
  rmc GP 0
  for _ in $(seq 60); do frame 'GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,'; done
} >"$work/no-rmc.nmea"
silence 24-silent-no-rmc-8035 --rate 5 "$work/no-rmc.nmea"
{
  rmc GP 0
  # The checksum is that of another sentence.
  for _ in $(seq 60); do printf '%s*00\n' "\$GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"; done
} >"$work/damaged.nmea"
silence 25-silent-damaged-8035 --rate 5 "$work/damaged.nmea"
for _ in $(seq 60); do rmc GP 0; done >"$work/repeated.nmea"
silence 26-silent-repeated-8035 --rate 5 "$work/repeated.nmea"

replay --tcp 0 --rate 0.1 "$work/nothing.nmea"
mmhook --port "$source" --stale 2 --go
box
shot 27-silent-network-8035
end_scene

# --- The hand-off folder ----------------------------------------------------
replay --loop
mkdir -p "$work/gone"
mmhook --port "$source" --dir "$work/gone"
rmdir "$work/gone"
go
box
shot 28-folder-gone-8040
end_scene

replay --loop
mkdir -p "$work/shared"
mmhook --port "$source" --dir "$work/shared" --go
mmhook --port /dev/mmhook-receiver --dir "$work/shared" --go
box
shot 29-folder-taken-8041
end_scene

replay --loop
mkdir -p "$work/vanishing"
mmhook --port "$source" --dir "$work/vanishing" --go
handed_off "$work/vanishing/mmfile.dat"
rm -rf "$work/vanishing"
box
shot 30-handoff-failed-8042
end_scene

# A choice the settings file cannot keep: its folder is a file.
settings="$work/notes.txt/mmhook.conf" mmhook --port /dev/ttyUSB0
menu
keys Down Down Right Down Down Return
box
shot 31-choice-not-kept
end_scene

# --- As another user: permissions, a device in use, files that stay ---------
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  chmod 777 "$home"

  replay --loop
  chgrp root "$source"
  chmod 600 "$source"
  as=nobody mmhook --port "$source" --go
  box
  shot 32-not-allowed-8010
  end_scene

  replay --loop
  chmod 666 "$source"
  mkdir -p "$work/one" "$work/two"
  chmod 777 "$work/one" "$work/two"
  as=nobody mmhook --port "$source" --dir "$work/one" --go
  as=nobody mmhook --port "$source" --dir "$work/two" --go
  box
  shot 33-in-use-8012
  end_scene

  # A sticky folder keeps another user's files: they are emptied instead.
  replay --loop
  chmod 666 "$source"
  mkdir -p "$work/sticky"
  chmod 1777 "$work/sticky"
  printf '' >"$work/sticky/mmfile.dat"
  printf '' >"$work/sticky/mmfile.flg"
  chmod 666 "$work/sticky/mmfile.dat" "$work/sticky/mmfile.flg"
  as=nobody mmhook --port "$source" --dir "$work/sticky" --go
  handed_off "$work/sticky/mmfile.dat"
  stop
  box
  shot 34-files-emptied-8043
  end_scene
else
  echo "screenshots: not root, so the states as another user (8010, 8012, 8043) are left out" >&2
fi

# What the programs said on standard error, to read beside the pictures.
cp "$work/mmhook.log" "$out/mmhook.log"
echo "screenshots: done, in $out"
