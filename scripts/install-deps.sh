#!/usr/bin/env bash
# Installs the Debian 12 packages one of two jobs needs; only what is missing is fetched.
#   scripts/install-deps.sh run    building and running the tool and the simulator, and packaging
#                                  them (scripts/run.sh, scripts/package.sh)
#   scripts/install-deps.sh test   that and what the tests need: GoogleTest, clang for the fuzzer,
#                                  a window manager, the Windows cross build and Wine
#                                  (scripts/test.sh)
#   --ccache, after either         ccache as well, which keeps what was compiled between builds
#                                  (no script needs it)
set -euo pipefail

run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libxcb1-dev
  libcli11-dev      # the command lines of nivex-cli and torvel-sim
  nlohmann-json3-dev # the JSON nivex-cli prints and records
  fonts-liberation2 # the window's "MS Sans Serif" falls back to Liberation Sans
  xvfb xauth procps # a virtual screen where there is no display; run.sh ends the tool there
  dpkg-dev          # dpkg-shlibdeps works out the Debian package's dependencies
)
test_packages=(
  libgtest-dev
  clang libclang-rt-14-dev              # libFuzzer
  openbox x11-utils                     # a window manager that frames windows, on an X screen
  g++-mingw-w64-x86-64-posix googletest # the Windows cross build and its tests
  zip                                   # the Windows zip
  wixl msitools                         # the Windows installer: made with wixl, read with msiinfo
  groff-base bsdextrautils              # nivex-cli's manual page as text in the Windows zip
  lintian man-db                        # the Debian package and its manual pages checked
  binutils                              # objcopy makes the record files of the image tests
  wine wine64                           # runs the Windows programs here
)

usage() {
  echo "usage: $0 run|test [--ccache]" >&2
  exit 2
}
case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) usage ;;
esac
case "${2:-}" in
  "") ;;
  --ccache) packages+=(ccache) ;;
  *) usage ;;
esac
[ $# -le 2 ] || usage

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
