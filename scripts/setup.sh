#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Halvora needs,
# and the packages named as arguments (scripts/fuzz.sh names clang's).
# Does nothing when they are all there already.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  dpkg-dev file  # cpack: the Debian package and its Depends:
  libsqlite3-dev libssl-dev nlohmann-json3-dev
  sqlite3
  libgtest-dev libgmock-dev
  qt6-base-dev
  xvfb xauth
  systemd
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
