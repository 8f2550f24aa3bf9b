#!/usr/bin/env bash
# Runs mmhook.exe (the path given) under Wine, in the prefix WINEPREFIX names:
#   - --version prints the version, so no DLL is missing, from mmhook.exe (a
#     GUI program, writing to the output it was given) and mmhook.com;
#   - the .msi beside the folder installs the folder's files and the Start
#     menu shortcut without an administrator, the installed mmhook.exe runs,
#     a newer version replaces an older one, and uninstalling leaves none of
#     them, and the settings stay;
#   - --list-ports lists the COM ports Wine serves;
#   - --no-window reads COM5, a pseudo-terminal that nmea-replay feeds with
#     the sample drive, then a tcp:// source nmea-replay serves, and hands off
#     into a folder that a map stand-in (MMHOOK_MAP_STAND_IN) polls meanwhile:
#     every hand-off it reads is one of the sample's lines, whole; and once
#     more with the folder named in a settings file as a Windows user writes
#     it (dir=Z:\...), taken literally.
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

. "$root/scripts/wine-session.sh"
wine_session_start
trap wine_session_end EXIT
version="$(sed -n 's/^project(mmhook VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
said="$("$wine" "$program" --version 2>&1 | tr -d '\r')"
[ "$said" = "mmhook $version" ] || fail "--version said '$said', not 'mmhook $version'"
console_program="${program%.exe}.com"
said="$("$wine" "$console_program" --version 2>&1 | tr -d '\r')"
[ "$said" = "mmhook $version" ] || fail "mmhook.com --version said '$said', not 'mmhook $version'"
say "passed: --version says '$said', from mmhook.exe and mmhook.com"

# The installer, as a user without administrator rights meets it. `windows`
# is a path as Wine's programs take it.
windows() { echo "Z:${1//\//\\}"; }
package="$(dirname "$program")"
msi="$(dirname "$package")/mmhook-$version-win64.msi"
if [ -f "$msi" ]; then
  profile="$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData | grep -v /Public/ | head -1)"
  installed="$profile/Local/Programs/mmhook"
  shortcut="$profile/Roaming/Microsoft/Windows/Start Menu/Programs/mmhook.lnk"
  settings="$profile/Roaming/mmhook/mmhook.ini"
  mkdir -p "$(dirname "$settings")"
  printf 'dir=C:\\Maps\r\n' >"$settings"
  listing() { (cd "$1" && find . -type f | LC_ALL=C sort); }
  installed_versions() {
    "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
      tr -d '\r' | awk '/DisplayName.*REG_SZ/ { name = $NF } /DisplayVersion/ { if (name == "mmhook") print $NF }'
    "$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
      tr -d '\r' | awk '/DisplayName.*REG_SZ/ { name = $NF } /DisplayVersion/ { if (name == "mmhook") print $NF }'
  }
  # An older version first, made from the same files, for the upgrade.
  work_msi="$(mktemp -d "${TMPDIR:-/tmp}/mmhook-msi-XXXXXX")"
  (cd "$(dirname "$package")" && wixl -a x64 -D Version=0.0.1 -D Win64=yes -D SourceDir="$(basename "$package")" \
    -D Icon=msi-icon.ico -o "$work_msi/old.msi" "$root/packaging/windows/mmhook.wxs" msi-files.wxs 2>/dev/null) ||
    fail "wixl could not make an older mmhook.msi"
  timeout 300 "$wine" msiexec /i "$(windows "$work_msi/old.msi")" /qn || fail "msiexec /i of version 0.0.1 failed"
  [ "$(installed_versions)" = "0.0.1" ] || fail "installed programs list '$(installed_versions)' after 0.0.1"
  timeout 300 "$wine" msiexec /i "$(windows "$msi")" /qn || fail "msiexec /i $(basename "$msi") failed"
  [ "$(installed_versions)" = "$version" ] ||
    fail "installed programs list '$(installed_versions | tr '\n' ' ')' after the upgrade, not $version alone"
  [ "$(listing "$installed")" = "$(listing "$package")" ] ||
    fail "installed files differ from the zip's: $(diff <(listing "$package") <(listing "$installed") | tr '\n' ' ')"
  [ -f "$shortcut" ] || fail "no Start menu shortcut at $shortcut"
  said="$("$wine" "$installed/mmhook.exe" --version 2>&1 | tr -d '\r')"
  [ "$said" = "mmhook $version" ] || fail "the installed mmhook.exe --version said '$said'"
  say "passed: the .msi installs $(listing "$installed" | wc -l) files and the shortcut, replacing 0.0.1; installed: $said"
  timeout 300 "$wine" msiexec /x "$(windows "$msi")" /qn || fail "msiexec /x failed"
  [ ! -e "$installed" ] || fail "uninstalling left $(listing "$installed" | tr '\n' ' ') in $installed"
  [ ! -e "$shortcut" ] || fail "uninstalling left the shortcut"
  [ -z "$(installed_versions)" ] || fail "uninstalling left mmhook in the installed programs"
  [ "$(tr -d '\r' <"$settings")" = 'dir=C:\Maps' ] || fail "uninstalling changed or removed the settings"
  rm -rf "$work_msi" "$(dirname "$settings")"
  say "passed: uninstalling removes every file and the shortcut, and leaves the settings"
else
  say "skipped the installer's test: no $msi (run scripts/build-windows.sh)"
fi

# The help speaks of Windows: COM ports, its own folders, its own ways to end.
help="$("$wine" "$program" --help 2>&1 | tr -d '\r')"
grep -qF '(default COM1)' <<<"$help" || fail "--help names no COM1 default: $help"
for linux in /dev/ XDG_ SIGHUP 'mmhook(1)'; do
  ! grep -qF -- "$linux" <<<"$help" || fail "--help speaks of Linux ($linux): $(grep -F -- "$linux" <<<"$help")"
done
said="$("$wine" "$program" --port /dev/ttyUSB0 --list-ports 2>&1 | tr -d '\r')" && fail "--port /dev/ttyUSB0 was taken"
grep -qF "give one such as COM3" <<<"$said" || fail "--port /dev/ttyUSB0 was refused with: $said"
say "passed: --help and a Linux device name speak of COM ports"

replay="${MMHOOK_BUILD_DIR:-$root/build}/tools/nmea-replay"
if [ ! -x "$replay" ]; then
  say "skipped the COM5 run: no $replay (build the Linux tree first)"
  exit 0
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/mmhook-wine-XXXXXX")"
replay_pid=""
mmhook_pid=""
# A process that already ended must not keep the others from being ended.
cleanup() {
  [ -z "$mmhook_pid" ] || kill "$mmhook_pid" 2>/dev/null || true
  [ -z "$replay_pid" ] || kill "$replay_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  wine_session_end
  rm -rf "$work"
}
trap cleanup EXIT

sample="$root/tools/sample/sample-drive.nmea"
stand_in="${MMHOOK_MAP_STAND_IN:?the map stand-in, built with the Windows tests}"
"$replay" --link "$WINEPREFIX/dosdevices/com5" --rate 20 --loop "$sample" >"$work/replay.out" 2>"$work/replay.err" &
replay_pid=$!
for _ in $(seq 100); do
  [ -L "$WINEPREFIX/dosdevices/com5" ] && break
  sleep 0.1
done
[ -L "$WINEPREFIX/dosdevices/com5" ] || fail "nmea-replay made no COM5: $(cat "$work/replay.err")"

ports="$("$wine" "$program" --list-ports 2>&1 | tr -d '\r')"
say "--list-ports says: $(echo "$ports" | tr '\n' ' ')"

# mmhook.exe --no-window reads SOURCE and hands off into a fresh folder while
# the map stand-in takes the hand-offs for ten seconds: it must read some, all
# whole; the last one left must be a sample line with CR LF, the flag x CR LF.
# With a third argument, the folder is named in that settings file instead of
# with --dir, as a Windows user writes it there: dir=Z:\...\maps-NAME.
hands_off_from() {
  local source="$1" maps="$work/maps-$2" ini="${3:-}"
  mkdir "$maps"
  local windows_maps="Z:${maps//\//\\}"
  local where=(--dir "$windows_maps")
  if [ -n "$ini" ]; then
    printf 'dir=%s\r\n' "$windows_maps" >"$ini"
    where=(--settings "Z:${ini//\//\\}")
  fi
  "$wine" "$program" --no-window --port "$source" "${where[@]}" >"$work/mmhook-$2.out" 2>"$work/mmhook-$2.err" &
  mmhook_pid=$!
  local map
  # Bounded: the stand-in reads for ten seconds; one that does not end is a failure, never a hang.
  map="$(timeout 60 "$wine" "$stand_in" "$windows_maps" "Z:${sample//\//\\}" 10 2>&1 | tr -d '\r')" ||
    fail "from $source the map stand-in said: $map; mmhook said: $(tr -d '\r' <"$work/mmhook-$2.err")"
  kill "$mmhook_pid" 2>/dev/null || fail "mmhook.exe ended by itself: $(tr -d '\r' <"$work/mmhook-$2.err")"
  # Bounded: a program that does not end is a failure, never a hang.
  for _ in $(seq 150); do
    kill -0 "$mmhook_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$mmhook_pid" 2>/dev/null; then
    kill -KILL "$mmhook_pid" 2>/dev/null || true
    fail "mmhook.exe reading $source did not end within 15 s of SIGTERM: $(tr -d '\r' <"$work/mmhook-$2.err")"
  fi
  wait "$mmhook_pid" 2>/dev/null || true
  mmhook_pid=""
  local line
  line="$(tr -d '\r' <"$maps/mmfile.dat")"
  grep -qxF -- "$line" "$work/rmc" || fail "from $source the last hand-off is no sample line: '$line'"
  [ "$(tail -c 2 "$maps/mmfile.dat" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "mmfile.dat does not end in CR LF"
  # The log's first line names the settings file as Windows writes paths.
  [ -n "$ini" ] || head -1 "$work/mmhook-$2.err" | grep -qF 'AppData\Roaming\mmhook\mmhook.ini' ||
    fail "the log does not begin with the settings file: $(head -1 "$work/mmhook-$2.err")"
  say "passed: mmhook.exe --no-window from $source; the map stand-in: $map"
}

grep -a '\$GPRMC' "$sample" | tr -d '\r' | sort -u >"$work/rmc"
hands_off_from COM5 com5
hands_off_from COM5 ini "$work/mmhook.ini"

kill "$replay_pid" 2>/dev/null
wait "$replay_pid" 2>/dev/null || true
"$replay" --tcp 0 --rate 20 --loop "$sample" >"$work/replay-tcp.out" 2>"$work/replay-tcp.err" &
replay_pid=$!
for _ in $(seq 100); do
  [ -s "$work/replay-tcp.out" ] && break
  sleep 0.1
done
tcp="$(head -1 "$work/replay-tcp.out")"
[[ $tcp == tcp://* ]] || fail "nmea-replay --tcp said '$tcp': $(cat "$work/replay-tcp.err")"
hands_off_from "$tcp" tcp
