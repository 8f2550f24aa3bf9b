#!/usr/bin/env bash
# Builds the two Debian packages, build/mmhook-nox_<version>_<arch>.deb (the
# programs without the window) and build/mmhook_<version>_<arch>.deb (the
# window, on top of the first): installs the missing build packages (as root,
# see scripts/install-deps.sh), configures a Release build for /usr in
# build/package (or $MMHOOK_PACKAGE_BUILD_DIR) and lets CPack make the
# packages, then copies them to build/ (or $MMHOOK_PACKAGE_OUT_DIR), in place
# of any made before. Install them as root with
#   apt-get install ./build/mmhook-nox_*.deb ./build/mmhook_*.deb
# or, on a computer without a screen, the first alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MMHOOK_PACKAGE_BUILD_DIR:-$root/build/package}"
out="${MMHOOK_PACKAGE_OUT_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debian's hardening flags (fortified functions, full RELRO, PIE), as a
# package built by dpkg-buildpackage gets them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DMMHOOK_BUILD_TESTS=OFF -DMMHOOK_SAMPLE_FROM_SOURCE=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  "${launcher[@]}" >/dev/null
# Only what the package holds is built (not the sample drive's generator).
cmake --build "$build" -j"$(nproc)" --target mmhook nmea-replay
rm -f "$build"/mmhook_*.deb "$build"/mmhook-nox_*.deb
(cd "$build" && cpack -G DEB)
mkdir -p "$out"
# Packages made before would match the install command's globs too.
rm -f "$out"/mmhook_*.deb "$out"/mmhook-nox_*.deb
for deb in "$build"/mmhook-nox_*.deb "$build"/mmhook_*.deb; do
  cp "$deb" "$out/"
  echo "package: $out/$(basename "$deb")"
done
