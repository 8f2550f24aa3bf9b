#!/usr/bin/env bash
# Builds the Debian package of this source tree with scripts/package.sh, in a
# folder of its own, and checks what the package holds and declares; lintian
# must find no error in it. With MMHOOK_PACKAGE_INSTALL_TEST=1, as root, where
# apt-get exists and no mmhook package is installed yet, it also installs the
# package, runs what it installed, purges it and checks that no file of it is
# left.
#
#   PackageTest.sh SOURCE_DIR WORK_DIR VERSION
#
# Exits 77 (a skip for CTest) where dpkg-deb or dpkg-shlibdeps is missing.
set -uo pipefail
source_dir=$1
work=$2
version=$3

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
deb="$work/mmhook_${version}_${arch}.deb"
if [[ ! -f $deb ]]; then
  echo "FAIL: $deb was not made; made: $(ls "$work"/*.deb 2>/dev/null)" >&2
  exit 1
fi
echo "built $deb"

# --- what it holds ---
listing=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./|/|')
expected=(
  /usr/bin/mmhook
  /usr/bin/nmea-replay
  "/usr/lib/$multiarch/mmhook/mmhook-window.so"
  /usr/share/man/man1/mmhook.1.gz
  /usr/share/man/man1/nmea-replay.1.gz
  /usr/share/applications/mmhook.desktop
  /usr/share/metainfo/io.github.mmhook.mmhook.metainfo.xml
  /usr/share/mmhook/sample-drive.nmea
  /usr/share/doc/mmhook/copyright
  /usr/share/doc/mmhook/changelog.gz
  /usr/share/icons/hicolor/scalable/apps/mmhook.svg
  /usr/lib/systemd/user/mmhook.service
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/mmhook.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$listing" || fail "the package lacks $path"
done
while read -r path; do
  case $path in
    /usr/bin/* | /usr/share/* | /usr/lib/systemd/user/* | "/usr/lib/$multiarch/mmhook/"*) ;;
    *) fail "file outside /usr/bin, /usr/share, /usr/lib/systemd/user and /usr/lib/$multiarch/mmhook: $path" ;;
  esac
  [[ $path == /usr/share/man/*[0-9] ]] && fail "manual page not compressed: $path"
done <<<"$files"

tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
for binary in usr/bin/mmhook usr/bin/nmea-replay "usr/lib/$multiarch/mmhook/mmhook-window.so"; do
  description=$(file -b "$tree/$binary")
  [[ $description == *", stripped"* ]] || fail "$binary is not stripped: $description"
done
# gzip -9n: no file name (flag bit 3) and no time stamp in the header.
for gz in "$tree"/usr/share/man/man1/*.gz "$tree/usr/share/doc/mmhook/changelog.gz"; do
  read -r -a header < <(od -An -tu1 -N8 "$gz")
  ((header[0] == 31 && header[1] == 139)) || fail "not gzip: $gz"
  ((header[3] & 8)) && fail "gzip header names a file: $gz"
  ((header[4] + header[5] + header[6] + header[7] == 0)) || fail "gzip header has a time stamp: $gz"
done
head -n 1 "$tree/usr/share/doc/mmhook/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
zcat "$tree/usr/share/doc/mmhook/changelog.gz" | head -n 1 | grep -qF "mmhook ($version)" ||
  fail "the changelog does not start with version $version"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$tree/usr/share/applications/mmhook.desktop" || fail "desktop-file-validate"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$tree/usr/share/metainfo/io.github.mmhook.mmhook.metainfo.xml" ||
    fail "appstreamcli validate"
fi

# --- what it declares ---
field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
echo "Depends: $depends"
echo "Suggests: $(field Suggests)"
grep -q 'libqt6core6' <<<"$depends" || fail "Depends lacks the Qt libraries the programs use: $depends"
grep -q 'libc6' <<<"$depends" || fail "Depends was not computed from the programs: $depends"
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks the window module's libraries: $depends"
for tool in gpsd gcc g++ clang cmake build-essential '[a-z0-9.+-]*-dev\b'; do
  grep -Eq "(^|, )$tool( |,|$)" <<<"$depends" && fail "Depends names $tool: $depends"
done
grep -Eq '(^|, )gpsd( |,|$)' <<<"$(field Suggests)" || fail "Suggests does not name gpsd"
[[ $(field Version) == "$version" ]] || fail "Version is $(field Version), not $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is $(field Architecture), not $arch"

# --- lintian ---
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian reports errors"
else
  echo "lintian is not installed: not run"
fi

# --- install, run, purge ---
if [[ ${MMHOOK_PACKAGE_INSTALL_TEST:-} != 1 ]]; then
  echo "MMHOOK_PACKAGE_INSTALL_TEST is not 1: not installed"
elif [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
  echo "not root or no apt-get: not installed"
elif dpkg-query -W -f='${Status}' mmhook 2>/dev/null | grep -q installed; then
  echo "an mmhook package is installed already: left alone, not installed"
else
  trap 'apt-get purge -y -qq mmhook >/dev/null 2>&1' EXIT
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "apt-get install $deb"
  else
    [[ $(/usr/bin/mmhook --version) == "mmhook $version" ]] || fail "mmhook --version says: $(/usr/bin/mmhook --version)"
    [[ $(/usr/bin/nmea-replay --version) == *"$version"* ]] || fail "nmea-replay --version"
    if command -v man >/dev/null; then
      [[ $(man -w mmhook) == /usr/share/man/man1/mmhook.1.gz ]] || fail "man -w mmhook says: $(man -w mmhook)"
    fi
    # The window's module loads from where the package put it; the window
    # has no port open, so killing it leaves nothing behind.
    QT_QPA_PLATFORM=offscreen /usr/bin/mmhook --settings "$work/mmhook.conf" 2>"$work/window.log" &
    window=$!
    module="/usr/lib/$multiarch/mmhook/mmhook-window.so"
    for _ in $(seq 300); do
      grep -qF "$module" "/proc/$window/maps" 2>/dev/null && break
      kill -0 "$window" 2>/dev/null || break
      sleep 0.1
    done
    grep -qF "$module" "/proc/$window/maps" 2>/dev/null || fail "the window did not load $module: $(cat "$work/window.log")"
    kill -KILL "$window" 2>/dev/null
    wait "$window" 2>/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq mmhook >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log" >&2; fail "apt-get purge mmhook"; }
    trap - EXIT
    while read -r path; do
      [[ -e $path || -L $path ]] && fail "left after purge: $path"
    done <<<"$files"
    for folder in /usr/share/mmhook /usr/share/doc/mmhook "/usr/lib/$multiarch/mmhook"; do
      [[ -e $folder ]] && fail "left after purge: $folder"
    done
    dpkg-query -W -f='${Status}' mmhook 2>/dev/null | grep -q 'install ok' && fail "dpkg still lists mmhook"
    echo "installed, ran and purged"
  fi
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
