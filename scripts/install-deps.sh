#!/usr/bin/env bash
# Installs the Debian packages Tolvik builds and tests with. Safe to run again:
# it only calls apt when something is missing, and runs `apt-get update` once then.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  nlohmann-json3-dev libssl-dev libfmt-dev libsystemd-dev gettext libicu-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-l10n-tools qtkeychain-qt6-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools fonts-dejavu fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
