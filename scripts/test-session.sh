#!/usr/bin/env bash
# Runs a command in a private desktop session of its own, so tests meet the
# real services without touching the user's:
#   - a private D-Bus session bus that activates nothing (only what runs here
#     is on it),
#   - gnome-keyring's Secret Service, unlocked with a throwaway password (in
#     TOLVIK_TEST_KEYRING_PASSWORD), its keyrings in a temporary data folder,
#   - with --display, an Xvfb display; with --host-display, the display the
#     script was started on (`make demo` shows its windows there).
# HOME, the XDG folders and the runtime folder are temporary and removed
# afterwards. The command's exit status is the script's.
#
#   scripts/test-session.sh [--display|--host-display] [--no-keyring] -- command [args…]
set -euo pipefail

display=0
host_display=0
keyring=1
while [ $# -gt 0 ]; do
  case "$1" in
    --display) display=1; shift ;;
    --host-display) host_display=1; shift ;;
    --no-keyring) keyring=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--display] [--no-keyring] -- command [args…]" >&2
  exit 2
fi

if [ -z "${TOLVIK_TEST_SESSION_INNER:-}" ]; then
  for tool in dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "test-session: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
  done
  root=$(mktemp -d "${TMPDIR:-/tmp}/tolvik-session.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  # No service folders: nothing of the host (a notification daemon, a keyring
  # prompter) is ever activated on this bus.
  cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  args=()
  [ $display -eq 1 ] && args+=(--display)
  [ $host_display -eq 1 ] && args+=(--host-display)
  [ $keyring -eq 0 ] && args+=(--no-keyring)
  set +e
  TOLVIK_TEST_SESSION_INNER="$root" dbus-run-session --config-file="$root/bus.conf" -- \
    "$0" "${args[@]}" -- "$@" 2> >(grep -v "Failed to set fd limit" >&2)
  status=$?
  set -e
  exit $status
fi

root="$TOLVIK_TEST_SESSION_INNER"
unset TOLVIK_TEST_SESSION_INNER
if [ $host_display -eq 1 ]; then
  # Kept across the new HOME and runtime folder below.
  host_xauthority="${XAUTHORITY:-$HOME/.Xauthority}"
  host_x="${DISPLAY:-}"
  host_wayland="${WAYLAND_DISPLAY:-}"
  if [ -n "$host_wayland" ] && [ "${host_wayland#/}" = "$host_wayland" ]; then
    host_wayland="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$host_wayland"
  fi
fi
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/data" \
       XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

wait_for_name() {
  local name=$1 tries=50
  while [ $tries -gt 0 ]; do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null | grep -q "boolean true"; then
      return 0
    fi
    sleep 0.1
    tries=$((tries - 1))
  done
  echo "test-session: $name did not appear on the bus" >&2
  return 1
}

if [ $keyring -eq 1 ]; then
  # A throwaway password: it creates and unlocks the login keyring in the
  # temporary data folder.
  # Tests that lock the keyring unlock it again with this password.
  export TOLVIK_TEST_KEYRING_PASSWORD="tolvik-test-$$-$RANDOM"
  printf '%s' "$TOLVIK_TEST_KEYRING_PASSWORD" |
    gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  wait_for_name org.freedesktop.secrets
  pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
           org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
         awk '/uint32/ {print $2}')
  [ -n "$pid" ] && pids+=("$pid")
fi

if [ $host_display -eq 1 ]; then
  [ -n "$host_x" ] && export DISPLAY="$host_x" XAUTHORITY="$host_xauthority"
  [ -n "$host_wayland" ] && export WAYLAND_DISPLAY="$host_wayland"
fi

if [ $display -eq 1 ]; then
  command -v Xvfb >/dev/null || { echo "test-session: Xvfb is missing (scripts/install-deps.sh)" >&2; exit 2; }
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
  pids+=("$!")
  tries=50
  while [ ! -s "$root/display" ] && [ $tries -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
  number=$(cat "$root/display" 2>/dev/null || true)
  if [ -z "$number" ]; then echo "test-session: Xvfb did not start" >&2; exit 2; fi
  export DISPLAY=":$number"
fi

"$@"
