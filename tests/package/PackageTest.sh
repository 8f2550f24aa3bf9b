#!/usr/bin/env bash
# Builds the two Debian packages of this source tree with scripts/package.sh,
# in a folder of its own, and checks what each holds and declares: mmhook-nox,
# the programs without the window, needs no GUI library; mmhook adds the
# window and depends on it. lintian must find no error in either. With
# MMHOOK_PACKAGE_INSTALL_TEST=1, as root, where apt-get exists and neither
# package is installed yet, it also installs mmhook-nox alone and hands off
# through it without a window, adds mmhook and opens the window, purges both
# and checks that no file of them is left, then does the same from an
# installed single mmhook package of the kind made before the split.
#
#   PackageTest.sh SOURCE_DIR WORK_DIR VERSION PACKAGE_VERSION
#
# VERSION is the programs' (mmhook --version), PACKAGE_VERSION the packages'.
# Exits 77 (a skip for CTest) where dpkg-deb or dpkg-shlibdeps is missing.
set -uo pipefail
source_dir=$1
work=$2
version=$3
package_version=$4

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: the package cannot be built here" >&2
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work"
if ! MMHOOK_PACKAGE_BUILD_DIR="$work/build" MMHOOK_PACKAGE_OUT_DIR="$work" \
  "$source_dir/scripts/package.sh" >"$work/package.log" 2>&1; then
  tail -n 60 "$work/package.log" >&2
  echo "FAIL: scripts/package.sh failed (log: $work/package.log)" >&2
  exit 1
fi

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
nox="$work/mmhook-nox_${package_version}_${arch}.deb"
full="$work/mmhook_${package_version}_${arch}.deb"
for deb in "$nox" "$full"; do
  if [[ ! -f $deb ]]; then
    echo "FAIL: $deb was not made; made: $(ls "$work"/*.deb 2>/dev/null)" >&2
    exit 1
  fi
  echo "built $deb"
done
module="/usr/lib/$multiarch/mmhook/mmhook-window.so"

# --- what each holds: exactly these files ---
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./|/|' | sort; }
nox_expected=(
  /usr/bin/mmhook
  /usr/bin/nmea-replay
  /usr/share/man/man1/mmhook.1.gz
  /usr/share/man/man1/nmea-replay.1.gz
  /usr/share/mmhook/sample-drive.nmea
  /usr/share/doc/mmhook-nox/copyright
  /usr/share/doc/mmhook-nox/changelog.Debian.gz
  /usr/lib/systemd/user/mmhook.service
)
full_expected=(
  "$module"
  /usr/share/applications/mmhook.desktop
  /usr/share/metainfo/io.github.mmhook.mmhook.metainfo.xml
  /usr/share/doc/mmhook/copyright
  /usr/share/doc/mmhook/changelog.Debian.gz
  /usr/share/lintian/overrides/mmhook
  /usr/share/icons/hicolor/scalable/apps/mmhook.svg
)
for size in 16 22 24 32 48 64 128 256; do
  full_expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/mmhook.png")
done
for pair in "nox:$nox" "full:$full"; do
  name=${pair%%:*}
  deb=${pair#*:}
  declare -n expected="${name}_expected"
  unexpected=$(comm -3 <(printf '%s\n' "${expected[@]}" | sort) <(files_of "$deb"))
  [[ -z $unexpected ]] || fail "$(basename "$deb") differs from what it should hold (left: missing, right: extra):
$unexpected"
  unset -n expected
done
nox_files=$(files_of "$nox")
full_files=$(files_of "$full")

tree="$work/tree"
dpkg-deb -x "$nox" "$tree"
dpkg-deb -x "$full" "$tree"
for binary in usr/bin/mmhook usr/bin/nmea-replay "${module#/}"; do
  description=$(file -b "$tree/$binary")
  [[ $description == *", stripped"* ]] || fail "$binary is not stripped: $description"
done
# gzip -9n: no file name (flag bit 3) and no time stamp in the header.
for gz in "$tree"/usr/share/man/man1/*.gz "$tree"/usr/share/doc/*/changelog.Debian.gz; do
  read -r -a header < <(od -An -tu1 -N8 "$gz")
  ((header[0] == 31 && header[1] == 139)) || fail "not gzip: $gz"
  ((header[3] & 8)) && fail "gzip header names a file: $gz"
  ((header[4] + header[5] + header[6] + header[7] == 0)) || fail "gzip header has a time stamp: $gz"
done
for doc in "$tree/usr/share/doc/mmhook" "$tree/usr/share/doc/mmhook-nox"; do
  head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$doc/copyright is not in the machine-readable format"
  zcat "$doc/changelog.Debian.gz" | head -n 1 | grep -qF "mmhook ($package_version)" ||
    fail "$doc/changelog.Debian.gz does not start with version $package_version"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$tree/usr/share/applications/mmhook.desktop" || fail "desktop-file-validate"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$tree/usr/share/metainfo/io.github.mmhook.mmhook.metainfo.xml" ||
    fail "appstreamcli validate"
fi

# --- what each declares ---
field() { dpkg-deb -f "$1" "$2"; }
names() { grep -Eq "(^|, )($2)( |,|$)" <<<"$1"; }
# What a window needs and a program without one must not pull in: Qt's GUI
# libraries, its platform plugins, X, Wayland, OpenGL and the font stack.
gui='libqt6gui6|libqt6widgets6|qt6-qpa-plugins|libx11-[a-z0-9-]+|libxcb[a-z0-9.-]*|libxkbcommon[a-z0-9-]*|libwayland-[a-z0-9-]+|libgl[a-z0-9-]*|libegl[a-z0-9-]*|libgbm1|libdrm2|libvulkan1|libfontconfig1|libfreetype6|libllvm[0-9]+|libgl1-mesa-dri'
nox_depends=$(field "$nox" Depends)
full_depends=$(field "$full" Depends)
echo "mmhook-nox Depends: $nox_depends"
echo "mmhook Depends: $full_depends"
names "$nox_depends" libc6 || fail "mmhook-nox's Depends was not computed from the programs: $nox_depends"
for library in libqt6core6 libqt6network6 libqt6serialport6; do
  names "$nox_depends" "$library" || fail "mmhook-nox's Depends lacks $library: $nox_depends"
done
names "$nox_depends" "$gui" && fail "mmhook-nox depends on a GUI library: $nox_depends"
names "$full_depends" "mmhook-nox \\(= ${package_version//./\\.}\\)" ||
  fail "mmhook does not depend on mmhook-nox of its own version: $full_depends"
for library in libqt6widgets6 qt6-qpa-plugins; do
  names "$full_depends" "$library" || fail "mmhook's Depends lacks the window's $library: $full_depends"
done
for depends in "$nox_depends" "$full_depends"; do
  for tool in gpsd gcc g++ clang cmake build-essential '[a-z0-9.+-]*-dev\b'; do
    names "$depends" "$tool" && fail "Depends names $tool: $depends"
  done
done
names "$(field "$nox" Suggests)" gpsd || fail "mmhook-nox's Suggests does not name gpsd"
# mmhook-nox takes over the files of the single mmhook package made up to
# this project version, and of no mmhook since.
for relation in Replaces Breaks; do
  declared=$(field "$nox" "$relation")
  if [[ $declared =~ ^mmhook\ \(\<\<\ ([^\)]+)\)$ ]]; then
    dpkg --compare-versions "$version" lt "${BASH_REMATCH[1]}" ||
      fail "mmhook-nox's $relation leaves out the single mmhook $version: $declared"
    dpkg --compare-versions "$package_version" ge "${BASH_REMATCH[1]}" ||
      fail "mmhook-nox's $relation takes in the mmhook it comes with: $declared"
  else
    fail "mmhook-nox's $relation is not 'mmhook (<< VERSION)': $declared"
  fi
done
[[ -z $(field "$nox" Conflicts) && -z $(field "$full" Conflicts) ]] || fail "a package declares Conflicts"
for deb in "$nox" "$full"; do
  [[ $(field "$deb" Version) == "$package_version" ]] || fail "$(basename "$deb"): Version is $(field "$deb" Version)"
  [[ $(field "$deb" Architecture) == "$arch" ]] || fail "$(basename "$deb"): Architecture is $(field "$deb" Architecture)"
done

# --- lintian ---
if command -v lintian >/dev/null; then
  for deb in "$nox" "$full"; do
    lintian --fail-on error "$deb" || fail "lintian reports errors in $(basename "$deb")"
  done
else
  echo "lintian is not installed: not run"
fi

# --- install, run, purge ---
apt_get() {
  local log=$1
  shift
  DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "apt-get $*"
    return 1
  }
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# Every package that installing `package` may bring, by its Depends and
# Pre-Depends, every alternative counted: none may be a GUI library.
check_needs_no_gui() {
  local closure
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$1" | grep -v '^ ' | sort -u)
  grep -q '^libqt6core6$' <<<"$closure" || fail "the dependencies of $1 were not followed: $closure"
  local found
  found=$(grep -Ex "$gui" <<<"$closure")
  [[ -z $found ]] || fail "$1 brings GUI libraries: $(tr '\n' ' ' <<<"$found")"
}

# The sample drive through a pseudo-terminal into mmhook --no-window, as
# installed: a hand-off happens, no GUI library is loaded, and SIGTERM ends
# it with status 0 and the hand-off files deleted.
check_hands_off_without_window() {
  local folder="$work/handoff" replay service status
  mkdir -p "$folder"
  coproc REPLAY { exec /usr/bin/nmea-replay --rate 50 --loop; }
  replay=$REPLAY_PID
  local port
  read -r -t 30 port <&"${REPLAY[0]}"
  if [[ $port != /dev/* ]]; then
    fail "nmea-replay gave no port: '$port'"
    kill "$replay" 2>/dev/null
    return
  fi
  /usr/bin/mmhook --no-window --port "$port" --dir "$folder" --settings "$work/service.conf" 2>"$work/service.log" &
  service=$!
  for _ in $(seq 300); do
    grep -qs '^\$GPRMC' "$folder/mmfile.dat" && break
    kill -0 "$service" 2>/dev/null || break
    sleep 0.1
  done
  grep -qs '^\$GPRMC' "$folder/mmfile.dat" || fail "no hand-off without a window: $(cat "$work/service.log")"
  [[ $(cat "$folder/mmfile.flg" 2>/dev/null) == x* ]] || fail "no flag file beside the hand-off"
  local loaded
  loaded=$(grep -Eo 'mmhook-window[^ ]*|libQt6(Gui|Widgets|XcbQpa)[^ ]*|/platforms/[^ ]*|libX11[^ ]*|libGL[^ ]*' \
    "/proc/$service/maps" 2>/dev/null | sort -u)
  [[ -z $loaded ]] || fail "mmhook --no-window loaded GUI libraries: $loaded"
  kill -TERM "$service" 2>/dev/null
  wait "$service"
  status=$?
  ((status == 0)) || fail "mmhook --no-window ended with status $status after SIGTERM: $(cat "$work/service.log")"
  [[ -e $folder/mmfile.dat || -e $folder/mmfile.flg ]] && fail "hand-off files left after SIGTERM"
  kill "$replay" 2>/dev/null
  wait "$replay" 2>/dev/null
}

# Without its module the window-less program says in one line which package
# brings the window, with the way to run without it, and exits 1 as without a
# display.
check_tells_window_missing() {
  local errors status
  errors=$(QT_QPA_PLATFORM=offscreen /usr/bin/mmhook --settings "$work/mmhook.conf" 2>&1 >/dev/null)
  status=$?
  ((status == 1)) || fail "mmhook without its window module exits $status, not 1: $errors"
  [[ $(wc -l <<<"$errors") -eq 1 && $errors == *"package mmhook"* && $errors == *--no-window* ]] ||
    fail "mmhook without its window module says: $errors"
}

# The window's module loads from where the package put it; the window has no
# port open, so killing it leaves nothing behind.
check_window_opens() {
  QT_QPA_PLATFORM=offscreen /usr/bin/mmhook --settings "$work/mmhook.conf" 2>"$work/window.log" &
  local window=$!
  for _ in $(seq 300); do
    grep -qF "$module" "/proc/$window/maps" 2>/dev/null && break
    kill -0 "$window" 2>/dev/null || break
    sleep 0.1
  done
  grep -qF "$module" "/proc/$window/maps" 2>/dev/null || fail "the window did not load $module: $(cat "$work/window.log")"
  kill -KILL "$window" 2>/dev/null
  wait "$window" 2>/dev/null
}

# Purges both packages; nothing of theirs may stay, nor of `extra` files.
check_purge_leaves_nothing() {
  apt_get "$work/purge.log" purge mmhook mmhook-nox || return
  local path
  while read -r path; do
    [[ -e $path || -L $path ]] && fail "left after purge: $path"
  done <<<"$nox_files
$full_files
$*"
  for folder in /usr/share/mmhook /usr/share/doc/mmhook /usr/share/doc/mmhook-nox "/usr/lib/$multiarch/mmhook"; do
    [[ -e $folder ]] && fail "left after purge: $folder"
  done
  for package in mmhook mmhook-nox; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok' && fail "dpkg still lists $package"
  done
}

# The single package made before the split, as it was: every file of both
# packages, the changelog under its old name, and Depends on every library.
make_single_package() {
  local root="$work/single" deb="$work/mmhook_${version}_${arch}.deb"
  rm -rf "$root"
  mkdir -p "$root/DEBIAN"
  dpkg-deb -x "$nox" "$root"
  dpkg-deb -x "$full" "$root"
  rm -r "$root/usr/share/doc/mmhook-nox"
  mv "$root/usr/share/doc/mmhook/changelog.Debian.gz" "$root/usr/share/doc/mmhook/changelog.gz"
  local depends
  depends="$(sed -E "s/(^|, )mmhook-nox \([^)]*\)//; s/^, //" <<<"$full_depends"), $nox_depends"
  cat >"$root/DEBIAN/control" <<CONTROL
Package: mmhook
Version: $version
Architecture: $arch
Maintainer: $(field "$full" Maintainer)
Depends: $depends
Suggests: gpsd
Section: science
Priority: optional
Description: $(field "$full" Description | head -n 1)
 The single package made before the split.
CONTROL
  dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null || fail "the single package cannot be made"
  echo "$deb"
}

if [[ ${MMHOOK_PACKAGE_INSTALL_TEST:-} != 1 ]]; then
  echo "MMHOOK_PACKAGE_INSTALL_TEST is not 1: not installed"
elif [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
  echo "not root or no apt-get: not installed"
elif dpkg-query -W -f='${Status}' mmhook mmhook-nox 2>/dev/null | grep -q installed; then
  echo "an mmhook package is installed already: left alone, not installed"
else
  trap 'apt-get purge -y -qq mmhook mmhook-nox >/dev/null 2>&1' EXIT
  # The window-less package alone.
  if apt_get "$work/install-nox.log" install "$nox"; then
    installed mmhook && fail "installing mmhook-nox installed mmhook"
    check_needs_no_gui mmhook-nox
    [[ $(/usr/bin/mmhook --version) == "mmhook $version" ]] || fail "mmhook --version says: $(/usr/bin/mmhook --version)"
    [[ $(/usr/bin/nmea-replay --version) == *"$version"* ]] || fail "nmea-replay --version"
    if command -v man >/dev/null; then
      [[ $(man -w mmhook) == /usr/share/man/man1/mmhook.1.gz ]] || fail "man -w mmhook says: $(man -w mmhook)"
    fi
    check_tells_window_missing
    check_hands_off_without_window
    # Then the window on top.
    if apt_get "$work/install-full.log" install "$full"; then
      check_window_opens
    fi
  fi
  check_purge_leaves_nothing
  echo "installed mmhook-nox, then mmhook, ran them and purged both"

  # An upgrade from the single package replaces it by the two.
  single=$(make_single_package)
  if apt_get "$work/install-single.log" install "$single" &&
    apt_get "$work/upgrade.log" install "$nox" "$full"; then
    for package in mmhook mmhook-nox; do
      [[ $(dpkg-query -W -f='${Version} ${Status}' "$package") == "$package_version install ok installed" ]] ||
        fail "after the upgrade $package is $(dpkg-query -W -f='${Version} ${Status}' "$package")"
    done
    while read -r path; do
      [[ -e $path ]] || fail "missing after the upgrade: $path"
    done <<<"$nox_files
$full_files"
    check_window_opens
  fi
  check_purge_leaves_nothing /usr/share/doc/mmhook/changelog.gz
  trap - EXIT
  echo "upgraded the single mmhook $version to both and purged them"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
