#!/usr/bin/env bash
# Installs the Debian 12 packages Kurvana needs to build, test and plot.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  dpkg-dev file lintian
  libgtest-dev libgmock-dev libbenchmark-dev
  gnuplot-x11 xvfb xauth x11-utils imagemagick
  poppler-utils librsvg2-bin
  clang libclang-rt-14-dev
  libomniorb4-dev omniidl omniorb-nameserver
  iproute2 nftables
  libcpp-httplib-dev chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
