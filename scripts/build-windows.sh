#!/usr/bin/env bash
# Cross-builds mmhook.exe for 64-bit Windows on Debian 12 and packs it, with the
# DLLs it needs, into build-windows/mmhook-<version>-win64.zip and the
# installer build-windows/mmhook-<version>-win64.msi.
#
#   scripts/build-windows.sh            Qt (once), mmhook.exe, the folder, the zip and the .msi
#   scripts/build-windows.sh --qt-only  only the cross-built Qt, into its cache
#
# Qt for Windows is built from Debian's own qt6-base source package, the same
# version the Linux build uses, fetched with apt-get source through a private
# sources list (the machine's apt configuration is left alone). The build goes
# into a cache keyed by the Qt version and the configure flags:
# $MMHOOK_QT_WINDOWS, by default ~/.cache/mmhook. It takes about an hour on two
# cores; later runs reuse it. MMHOOK_JOBS sets the parallel jobs (default: all
# cores). What it needs: scripts/install-deps.sh --windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${MMHOOK_WINDOWS_BUILD_DIR:-$root/build-windows}"
jobs="${MMHOOK_JOBS:-$(nproc)}"
toolchain="$root/cmake/MinGW64Toolchain.cmake"
host_cmake=/usr/lib/x86_64-linux-gnu/cmake
triplet=x86_64-w64-mingw32

qt_only=0
for arg in "$@"; do
  case $arg in
    --qt-only) qt_only=1 ;;
    -h | --help)
      sed -n '2,15s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "build-windows.sh: unknown argument '$arg'; see --help" >&2
      exit 2
      ;;
  esac
done

"$root/scripts/install-deps.sh" --windows

say() { echo "build-windows.sh: $*" >&2; }
elapsed() {
  local s=$(($(date +%s) - $1))
  printf '%dh%02dm%02ds' $((s / 3600)) $((s % 3600 / 60)) $((s % 60))
}

# The Qt the Linux build uses, as Debian's source version (6.4.2+dfsg-10).
qt_source_version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
qt_version="${qt_source_version%%+*}"
qt_version="${qt_version%%-*}"

# What the Windows program needs of Qt; everything else that takes build time
# or pulls in a library Windows lacks is off. OpenGL stays on: the Windows
# platform plugin of 6.4 does not compile without it (Qt then loads OpenGL at
# run time). DirectWrite 3's font database is built only with Direct2D, which
# is off, so the platform plugin uses GDI's.
qt_flags=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_accessibility=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_openssl=OFF -DFEATURE_icu=OFF
  -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_jpeg=OFF -DFEATURE_freetype=OFF
  -DFEATURE_opengl_dynamic=ON
)
key="$(printf '%s\n' "$qt_source_version" "${qt_flags[@]}" | cat - "$toolchain" | sha256sum | cut -c1-12)"
cache="${MMHOOK_QT_WINDOWS:-$HOME/.cache/mmhook}/qt-$qt_version-win64-$key"
qt_prefix="$cache/prefix"

fetch_qt_source() {
  local apt="$cache/apt" list
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/preferences.d"
  # The machine's own Debian mirror and suite, as a deb-src entry of our own.
  list="$apt/sources.list"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${MMHOOK_DEBIAN_MIRROR:-http://deb.debian.org/debian} bookworm main" >"$list"
  local opts=(-o "Dir::Etc::sourcelist=$list" -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
    -o "Dir::Etc::preferencesparts=$apt/preferences.d" -o "Debug::NoLocking=1")
  say "fetching qt6-base $qt_source_version source from Debian"
  apt-get "${opts[@]}" -qq update
  rm -rf "$cache/fetch"
  mkdir -p "$cache/fetch"
  # apt checks the .dsc against the signed Sources index; dpkg-source then
  # checks the tarballs against the .dsc as it unpacks them.
  (cd "$cache/fetch" && apt-get "${opts[@]}" -qq --download-only source "qt6-base=$qt_source_version")
  local dsc
  dsc="$(ls "$cache/fetch"/qt6-base_*.dsc)"
  (cd "$cache/fetch" && dpkg-source --require-strong-checksums -x "$dsc" src >/dev/null)
  mv "$cache/fetch/src" "$cache/src"
}

build_qt() {
  [ -f "$qt_prefix/.complete" ] && return 0
  local start
  start=$(date +%s)
  mkdir -p "$cache"
  [ -f "$cache/src/CMakeLists.txt" ] || fetch_qt_source
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  say "configuring Qt $qt_version for Windows in $cache"
  cmake -S "$cache/src" -B "$cache/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DCMAKE_INSTALL_PREFIX="$qt_prefix" "${launcher[@]}" "${qt_flags[@]}" >"$cache/configure.log" 2>&1 ||
    {
      tail -30 "$cache/configure.log" >&2
      say "configuring Qt failed; see $cache/configure.log"
      exit 1
    }
  say "building Qt $qt_version for Windows with $jobs jobs (about an hour on two cores); progress: [done/total elapsed]"
  NINJA_STATUS="[qt %f/%t %es] " cmake --build "$cache/build" -j"$jobs"
  cmake --install "$cache/build" >/dev/null
  touch "$qt_prefix/.complete"
  say "Qt $qt_version for Windows built in $(elapsed "$start")"
}

build_qt
((qt_only)) && exit 0

# mmhook.exe, against the cross-built Qt and Debian's host tools (moc, rcc, uic).
version="$(sed -n 's/^project(mmhook VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
build="$out/build"
mkdir -p "$out"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
say "building mmhook.exe $version"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_ROOT_PATH="$qt_prefix" -DCMAKE_PREFIX_PATH="$qt_prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" "${launcher[@]}" >"$out/configure.log" 2>&1 ||
  {
    tail -30 "$out/configure.log" >&2
    say "configuring mmhook.exe failed; see $out/configure.log"
    exit 1
  }
cmake --build "$build" -j"$jobs" --target mmhook mmhook_console

# The folder to ship: the program and exactly the DLLs it loads, found by
# reading the import tables, from the program down; Qt's platform plugin and
# style are loaded by name at run time, so they are taken as roots too.
package="$out/mmhook-$version-win64"
rm -rf "$package" "$package.zip"
mkdir -p "$package/platforms" "$package/styles"
cp "$build/app/windows/mmhook.exe" "$build/app/windows/mmhook.com" "$package/"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$package/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$package/styles/"
mingw_runtime="$(dirname "$("$triplet-g++-posix" -print-libgcc-file-name)")"
search=("$qt_prefix/bin" "$mingw_runtime" "/usr/$triplet/lib")
find_dll() {
  local dir
  for dir in "${search[@]}"; do
    [ -f "$dir/$1" ] && echo "$dir/$1" && return 0
  done
  return 1
}
pending=("$package/mmhook.exe" "$package/mmhook.com" "$package/platforms/qwindows.dll"
  "$package/styles/qwindowsvistastyle.dll")
while ((${#pending[@]})); do
  file="${pending[0]}"
  pending=("${pending[@]:1}")
  while read -r dll; do
    [ -f "$package/$dll" ] && continue
    # Not found in these folders: a DLL of Windows itself.
    source_dll="$(find_dll "$dll")" || continue
    cp "$source_dll" "$package/$dll"
    pending+=("$package/$dll")
  done < <("$triplet-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
"$triplet-strip" --strip-unneeded "$package"/*.exe "$package"/*.com "$package"/*.dll "$package"/*/*.dll
cat >"$package/README.txt" <<README
mmhook $version for Windows (64-bit)

mmhook reads a GPS receiver's NMEA sentences from a COM port (or tcp://,
udp://, gpsd://) and hands each \$GPRMC sentence to a moving-map program
through mmfile.dat and mmfile.flg in the folder it runs in (or --dir).

Install it with mmhook-$version-win64.msi (no administrator needed: it goes
to your own programs folder, with mmhook in the Start menu and in the
installed programs, where it is removed again), or unzip this folder
anywhere and start mmhook.exe; keep the DLLs and the platforms and styles
folders beside it.

mmhook.exe opens the window. For the command line, type "mmhook" in a
console in this folder: it starts mmhook.com, the same program as a
console program, which the console waits for, so its words come before the
next prompt and its exit status is kept. "mmhook --help" lists the
options, "mmhook --list-ports" the COM ports.

  mmhook --port COM3 --dir C:\\Maps --go
  mmhook --no-window --port COM3 --baud auto --reconnect

Settings are kept in %APPDATA%\\mmhook\\mmhook.ini, in lines such as
dir=C:\\Maps, written as you would write them anywhere else in Windows.
Uninstalling removes the program and its Start menu entry and leaves the
settings; delete the folder %APPDATA%\\mmhook, and %LOCALAPPDATA%\\mmhook
where mmhook keeps the speed it found, to remove them too.

Windows tells nobody when a USB receiver comes back, so with --reconnect
mmhook tries the port again every few seconds.

Built from Debian's Qt $qt_version (LGPL-3.0; its source is Debian's
qt6-base package, version $qt_source_version) with MinGW-w64.
README
sed -i 's/$/\r/' "$package/README.txt"
(cd "$out" && rm -f "mmhook-$version-win64.zip" && zip -qr9 "mmhook-$version-win64.zip" "mmhook-$version-win64")
say "made $out/mmhook-$version-win64.zip ($(du -h "$out/mmhook-$version-win64.zip" | cut -f1); unpacked $(du -sh "$package" | cut -f1))"

# The installer holds every file of the folder, listed by wixl-heat, and
# packaging/windows/mmhook.wxs says where they go. wixl takes the files'
# paths relative to where it runs.
msi="mmhook-$version-win64.msi"
(
  cd "$out"
  (cd "$package" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) |
    wixl-heat -p "" --var var.SourceDir --directory-ref INSTALLDIR --component-group ProgramFiles --win64 \
      >msi-files.wxs
  cp "$root/app/windows/mmhook.ico" msi-icon.ico
  rm -f "$msi"
  wixl -a x64 -D Version="$version" -D Win64=yes -D SourceDir="$(basename "$package")" -D Icon=msi-icon.ico \
    -o "$msi" "$root/packaging/windows/mmhook.wxs" msi-files.wxs 2>msi.log ||
    {
      cat msi.log >&2
      exit 1
    }
)
say "made $out/$msi ($(du -h "$out/$msi" | cut -f1))"
