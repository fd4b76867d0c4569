#!/usr/bin/env bash
# Installs the Debian packages and npm modules the build and the tests need. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential clang-14 lld-14 libclang-rt-14-dev cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libpoppler-cpp-dev
  libqrcodegencpp-dev libbrotli-dev libgtest-dev libgmock-dev libbenchmark-dev
  nodejs
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring xdotool
  fonts-dejavu-core fonts-noto-color-emoji
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
