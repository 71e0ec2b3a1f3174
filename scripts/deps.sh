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
  # Says what is missing and how to install it, and ends with status 1:
  # when this user cannot install packages, or apt-get failed.
  cannot_install() {
    echo "deps.sh: missing packages: ${missing[*]}" >&2
    echo "deps.sh: $1. Run as root, this command installs them:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  }
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || cannot_install "installing them needs root or sudo; this user is not root, and sudo is not installed"
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Another package run (a fresh machine's daily upgrade, in its first
  # minutes) may hold apt's locks: wait for them (up to 10 minutes) rather
  # than fail. apt-get waits for dpkg's lock itself; the package lists' lock
  # it does not wait for, so the update is tried again while that is held.
  # Either wait is said before it starts.
  wait_lock=(-o DPkg::Lock::Timeout=600)
  waiting="deps.sh: waiting for the package manager's lock (another package run holds it; up to 10 minutes)..."
  # Says so when a process holds one of apt's or dpkg's locks (fuser, where
  # it is installed, sees who has a lock file open).
  say_if_locked() {
    local lock
    command -v fuser >/dev/null || return 0
    for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
      if [ -e "$lock" ] && $sudo fuser -s "$lock" 2>/dev/null; then
        echo "$waiting" >&2
        return 0
      fi
    done
  }
  said=""
  for try in $(seq 120); do
    if out=$($sudo env LC_ALL=C apt-get "${wait_lock[@]}" update 2>&1); then
      echo "$out"
      break
    fi
    if [[ $out != *"Could not get lock"* ]] || ((try == 120)); then
      echo "$out" >&2
      cannot_install "apt-get could not update the package lists"
    fi
    if [ -z "$said" ]; then
      echo "$waiting" >&2
      echo "$out" | grep -m1 "Could not get lock" >&2 || true
      said=1
    fi
    sleep 5
  done
  say_if_locked
  $sudo apt-get "${wait_lock[@]}" install -y --no-install-recommends "${missing[@]}" ||
    cannot_install "apt-get could not install them"
fi
