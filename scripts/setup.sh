#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and run TAVLO.
# Installs only what is missing, so it is safe to run any number of times.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  juce-modules-source juce-modules-source-data
  libasound2-dev libcurl4-gnutls-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libgl-dev libgtk-3-dev libwebkit2gtk-4.0-dev
  libpng-dev libjpeg-dev zlib1g-dev libflac-dev libogg-dev libvorbis-dev
  lv2-dev lilv-utils sordi
  liblilv-dev   # the preset tests host the LV2 plug-in with lilv
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-liberation fonts-dejavu-core
  python3 python3-pil python3-numpy
  clang libclang-rt-14-dev
  # the announcement service (tools/tavlo-announce): Boost.Beast/Asio for HTTP, its stores,
  # its tests (cpp-httplib is their HTTP client) and its load benchmarks
  libboost-dev libsqlite3-dev libpq-dev nlohmann-json3-dev libcpp-httplib-dev postgresql chromium wrk
  file dpkg-dev   # cpack -G DEB: finding the binaries and their library dependencies
  # the packages as Debian judges them (lintian, desktop-file-validate, man, systemd-analyze),
  # and the service behind nginx with a throwaway certificate
  lintian desktop-file-utils man-db systemd nginx openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
