#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages the project needs, only those still missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-base-private-dev qt6-multimedia-dev qt6-svg-dev libgl-dev
    libsndfile1-dev libsamplerate0-dev libpulse-dev libpipewire-0.3-dev
    libgtest-dev
    libqt6sql6-sqlite poppler-utils
    libxss-dev dbus-daemon qt6-svg-dev
    libwayland-dev wayland-protocols qt6-wayland
    sway swayidle
    dpkg-dev desktop-file-utils appstream lintian man-db
    fonts-dejavu-core
    xvfb xauth openbox xdotool x11-utils wmctrl imagemagick
    pulseaudio pulseaudio-utils
    pipewire pipewire-pulse wireplumber
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
