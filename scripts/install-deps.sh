#!/bin/bash
# Installs every Debian package that building, testing and benchmarking need.
# Idempotent, and quiet when everything is already there.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qt5-image-formats-plugins
    qtkeychain-qt5-dev zlib1g-dev libssl-dev locales
    python3 curl coreutils time util-linux nginx-light
    xvfb xauth libgl1-mesa-dri fonts-dejavu-core
    clang libclang-rt-14-dev util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
