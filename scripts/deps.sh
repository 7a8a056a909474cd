#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, test and run, when any is missing.
# Must run as root (or with sudo available) on a machine that reaches Debian's package servers.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config tzdata ca-certificates
  qt6-base-dev qt6-websockets-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools qcoro-qt6-dev qtkeychain-qt6-dev libqt6sql6-sqlite fonts-nanum
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  clang-14 libfuzzer-14-dev libclang-rt-14-dev curl openssl
  libxcb1-dev libxcb-screensaver0-dev libxcb-xinput-dev libpulse-dev
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols
  xvfb xauth openbox trayer xdotool dbus dbus-x11 procps pulseaudio pulseaudio-utils
  sway foot wtype
  gnome-shell kwin-wayland python3-gi gir1.2-gtk-3.0
  xdg-utils desktop-file-utils
  postgresql-15
  dpkg-dev file librsvg2-bin lintian appstream man-db systemd bash-completion zsh fish
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
