#!/usr/bin/env bash
# Installs what building, running and testing need, on Debian 12. Only what is missing is fetched.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libxcb1-dev
  libcli11-dev  # the simulator's command line
  libgtest-dev
  clang libclang-rt-14-dev
  fonts-liberation2
  xvfb xauth procps  # run.sh without a display
  openbox x11-utils  # a window manager that frames windows, for the tests on an X screen
  g++-mingw-w64-x86-64-posix googletest  # the Windows cross build and its tests
  wine wine64                            # runs the Windows programs here
  zip
)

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
