#!/usr/bin/env bash
# Installs the Debian packages Tolvik builds and tests with. Safe to run again:
# it only calls apt when something is missing, and runs `apt-get update` once then.
#
#   scripts/install-deps.sh          everything: build, tests, benchmarks
#   scripts/install-deps.sh --app    only what building and running Tolvik needs
set -euo pipefail

app_only=0
[ "${1:-}" = "--app" ] && app_only=1

# Building the application and the widget program, and running them (the
# Chinese font so that the Simplified Chinese texts show, Qt's own
# translations for its dialog buttons, xdg-mime to take the tolvik:// links).
packages=(
  cmake ninja-build g++ make pkg-config
  nlohmann-json3-dev libssl-dev libfmt-dev libsystemd-dev gettext libicu-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-l10n-tools qtkeychain-qt6-dev
  qt6-translations-l10n xdg-utils fonts-noto-cjk libx11-dev
)
if [ $app_only -eq 0 ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev python3-jsonschema
    xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools fonts-dejavu
    xdotool python3 wrk strace
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js runs the MCP interoperability test. A machine may already have a
# Node.js of its own (with npm bundled, which Debian's separate npm package
# conflicts with): take Debian's packages only for what is missing.
if [ $app_only -eq 0 ] && ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
fi
if [ $app_only -eq 0 ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
# The test builds link with lld (any version will do; CMake falls back to GNU
# ld without it).
if [ $app_only -eq 0 ] && ! command -v ld.lld >/dev/null 2>&1; then
  missing+=(lld)
fi

# The MCP interoperability test's client (the official MCP TypeScript SDK),
# at the version pinned in its lock file.
install_node_modules() {
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/interop"
  if [ ! -d "$dir/node_modules/@modelcontextprotocol/sdk" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
    echo "install-deps: npm ci in tests/interop"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  [ $app_only -eq 1 ] || install_node_modules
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
[ $app_only -eq 1 ] || install_node_modules
