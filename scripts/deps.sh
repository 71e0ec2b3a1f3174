#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the renders need,
# only when some are missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libjpeg62-turbo-dev libegl-dev libgl1-mesa-dev libglu1-mesa-dev libegl-mesa0
      libgl1-mesa-dri libopengl-dev imagemagick python3 python3-opencv libjpeg-turbo-progs
      libtiff-dev libtiff-tools time)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
