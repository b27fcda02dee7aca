#!/usr/bin/env bash
# Runs a test program in a private D-Bus session with a gnome-keyring of its own, unlocked
# with a throw-away password, so Secret Service tests never touch a real keyring.
set -euo pipefail

if [[ "${KALVORO_PRIVATE_BUS:-}" != 1 ]]; then
  export KALVORO_PRIVATE_BUS=1
  exec dbus-run-session -- bash "$0" "$@"
fi

scratch=$(mktemp -d)
keyring=""
cleanup() {
  if [[ -n "$keyring" ]]; then
    kill "$keyring" 2>/dev/null || true
    wait "$keyring" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p -m 700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"

# --unlock reads the password on standard input and creates the login keyring with it.
printf 'kalvoro-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$scratch/keyring.log" 2>&1 &
keyring=$!

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
for _ in $(seq 200); do
  owned && break
  sleep 0.05
done
if ! owned; then
  echo "gnome-keyring-daemon did not come up:" >&2
  cat "$scratch/keyring.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
