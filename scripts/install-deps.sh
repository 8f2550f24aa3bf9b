#!/usr/bin/env bash
# Installs the Debian packages that building mmhook needs, on Debian 12.
#
#   scripts/install-deps.sh           what building mmhook and its package needs
#   scripts/install-deps.sh --tests   also what the tests, the fuzzer and the bench need
#   scripts/install-deps.sh --screenshots  also what scripts/screenshots.sh needs
#   scripts/install-deps.sh --windows also what cross-building mmhook.exe and its Wine tests need
#
# Packages already present are skipped, so it needs root only when something is
# missing; run it as root then (a root shell is enough, sudo is not needed).
set -euo pipefail

tests=0
screenshots=0
windows=0
for arg in "$@"; do
  case $arg in
    --tests) tests=1 ;;
    --screenshots) screenshots=1 ;;
    --windows) windows=1 ;;
    -h | --help)
      sed -n '2,10s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "install-deps.sh: unknown argument '$arg'; see --help" >&2
      exit 2
      ;;
  esac
done

# Compiler, CMake and Qt; dpkg-dev and file let CPack work out the package's
# dependencies and strip its programs.
packages=(
  build-essential cmake pkgconf dpkg-dev file
  qt6-base-dev qt6-serialport-dev libgl-dev
)
if ((tests)); then
  packages+=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev
    clang libclang-rt-14-dev clang-format
    desktop-file-utils appstream lintian man-db
    gpsd gpsd-clients valgrind
  )
fi

# A virtual display, a window manager, something to drive the window with
# (xdotool) and something to take the picture with (ImageMagick's import).
if ((screenshots)); then
  packages+=(xvfb openbox xdotool imagemagick)
fi

# The MinGW-w64 cross compiler with POSIX threads (Qt needs std::thread),
# Wine to run what it builds, and what fetching, checking and building Qt's own
# Debian source package takes; googletest's source is built with the cross
# compiler; wixl (msitools) builds the installer.
if ((windows)); then
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
    binutils-mingw-w64-x86-64 ninja-build wine64 dpkg-dev xz-utils perl
    zip googletest xvfb xdotool x11-utils imagemagick wixl msitools
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root, e.g. in a root shell: apt-get install ${missing[*]}" >&2
  echo "or run this script again as root: $0 $*" >&2
  exit 1
fi

if printf '%s\n' "${missing[@]}" | grep -qx gpsd; then
  echo "install-deps.sh: installing gpsd, which the gpsd:// tests and the bench start privately." >&2
  echo "  Debian starts gpsd as a service that can take a USB receiver; on a desktop, keep it off" >&2
  echo "  as root: systemctl disable --now gpsd.socket gpsd.service" >&2
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
