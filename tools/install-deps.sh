#!/usr/bin/env bash
# Installs everything the build, the application and the test suites need on Debian 12.
# Idempotent: when every package is already present it returns in well under a second.
set -euo pipefail

APT_PACKAGES=(
  # toolchain; clang-19 builds the fuzz targets (libFuzzer and sanitizer runtimes)
  # and, with blocks, the macOS backend against its recording runtime
  build-essential cmake pkg-config clang-format clang-19 libclang-rt-19-dev libblocksruntime-dev
  # native libraries
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev
  libsecret-1-dev libayatana-appindicator3-dev libglib2.0-dev
  libgtest-dev libgmock-dev
  # runtime for a headless desktop: software GL, virtual display, bus, keyring, tray/compositor
  libgl1-mesa-dri xvfb xauth xdotool x11-utils imagemagick xcompmgr
  # a window manager without a compositor, as many desktops run
  openbox
  # a screen of two monitors (Xorg's dummy driver: Xvfb drives one output) and xrandr
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  # a headless Wayland compositor and a virtual keyboard for it
  sway wtype
  # the desktop portal frontend, with a stand-in desktop behind it for global shortcuts
  xdg-desktop-portal
  dbus dbus-x11 gnome-keyring webkit2gtk-driver
  # checks of the desktop entry and the AppStream metadata
  desktop-file-utils appstream
  # test tools (at-spi2-core and its bindings read the accessibility tree)
  minisign chromium openssl python3-gi python3-dbus gir1.2-glib-2.0 at-spi2-core gir1.2-atspi-2.0
  # page toolchain
  nodejs npm
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# nodejs may come from elsewhere on the machine; only ask apt for it when node is absent
if command -v node >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
