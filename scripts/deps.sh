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
  # Another package run (a fresh machine's daily upgrade, in its first
  # minutes) may hold apt's locks: wait for them (up to 10 minutes) rather
  # than fail. apt-get waits for dpkg's lock itself; the package lists' lock
  # it does not wait for, so the update is tried again while that is held.
  wait_lock=(-o DPkg::Lock::Timeout=600)
  for try in $(seq 120); do
    if out=$($sudo env LC_ALL=C apt-get "${wait_lock[@]}" update 2>&1); then
      echo "$out"
      break
    fi
    if [[ $out != *"Could not get lock"* ]] || ((try == 120)); then
      echo "$out" >&2
      exit 100
    fi
    sleep 5
  done
  $sudo apt-get "${wait_lock[@]}" install -y --no-install-recommends "${missing[@]}"
fi
