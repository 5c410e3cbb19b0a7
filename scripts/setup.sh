#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the viewer and the
# main job need. Idempotent and quiet: does nothing when all are present.
# Needs root (or sudo) when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config
  # tests
  libgtest-dev
  # fuzzers and sanitizer runtimes for clang
  clang libclang-rt-14-dev
  # viewer (Qt 6 Widgets) and its headless runs
  qt6-base-dev xvfb xauth x11-utils
  # the viewer's translation: Qt's CMake support for it, and lrelease
  qt6-tools-dev qt6-l10n-tools
  # X11 key injection and broadcast of the shortcut actions (loaded at run time), and their tests
  libx11-dev libxtst-dev
  # fonts for the viewer's texts (Latin and CJK) and image checks of its output
  fonts-wqy-microhei fonts-liberation imagemagick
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
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
