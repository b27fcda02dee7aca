#!/usr/bin/env bash
# A private PipeWire server (pipewire, wireplumber and pipewire-pulse) for trying recordings
# the way most Linux desktops play sound, beside tools/pulse-sandbox.sh and with the same
# outputs and microphone:
#
#   call        a null output, 48 kHz stereo, the default output: "the call" plays here
#   micsink     a null output, 44.1 kHz mono; its monitor is remapped as the source
#   microphone  the default input: whatever plays into "micsink" is "spoken"
#
# Usage:
#   tools/pipewire-sandbox.sh start            start it; prints the PULSE_SERVER to export
#   tools/pipewire-sandbox.sh tone call 440    a 440 Hz tone from the remote side (until stopped)
#   tools/pipewire-sandbox.sh tone micsink 1000 5
#                                              a 1 kHz "voice" for 5 seconds
#   tools/pipewire-sandbox.sh silence          stop every tone
#   tools/pipewire-sandbox.sh status           what the server has
#   tools/pipewire-sandbox.sh stop             stop it
#
# Every daemon has its own runtime, configuration and state folders under the sandbox's folder
# and no session bus: the user's own sound session is never touched. pipewire-pulse comes from
# the package tools/setup-deps.sh unpacks (build/deps/pipewire-pulse), or from the system.
# The folder is $KALVORO_PIPEWIRE_SANDBOX, by default /tmp/kalvoro-pipewire-sandbox-$UID.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${KALVORO_PIPEWIRE_SANDBOX:-/tmp/kalvoro-pipewire-sandbox-$(id -u)}"
server="unix:$dir/runtime/pulse/native"
pactl_() { env -u PULSE_COOKIE pactl --server="$server" "$@"; }

running() { [[ -f "$dir/pids" ]] && kill -0 "$(tail -1 "$dir/pids")" 2>/dev/null; }

pulse_conf() {
  for conf in "$root/build/deps/pipewire-pulse/usr/share/pipewire/pipewire-pulse.conf" \
    /usr/share/pipewire/pipewire-pulse.conf; do
    if [[ -f "$conf" ]]; then
      echo "$conf"
      return
    fi
  done
  echo "no pipewire-pulse.conf: run tools/setup-deps.sh" >&2
  exit 1
}

# The daemons' environment: nothing of the user's session.
daemon() {
  local log="$1"
  shift
  env -i PATH="$PATH" HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
    XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime/pulse" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus" \
    setsid "$@" </dev/null >>"$dir/$log" 2>&1 &
  echo $! >>"$dir/pids"
}

start() {
  if running; then
    echo "already running: export PULSE_SERVER=$server"
    return
  fi
  local conf
  conf=$(pulse_conf)
  mkdir -p "$dir/runtime" "$dir/state" "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d"
  chmod 700 "$dir" "$dir/runtime"
  rm -f "$dir/pids"
  # No hardware, cameras or Bluetooth to look for (after the 50-* files that turn them on).
  echo 'alsa_monitor.enabled = false v4l2_monitor.enabled = false libcamera_monitor.enabled = false' \
    >"$dir/config/wireplumber/main.lua.d/51-sandbox.lua"
  echo 'bluez_monitor.enabled = false' >"$dir/config/wireplumber/bluetooth.lua.d/51-sandbox.lua"

  # WirePlumber will not run without a session bus: a private one, with nothing to activate.
  cat >"$dir/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
  daemon bus.log dbus-daemon --nofork --config-file="$dir/bus.conf"
  daemon pipewire.log pipewire
  for _ in $(seq 100); do [[ -S "$dir/runtime/pipewire-0" && -S "$dir/bus" ]] && break; sleep 0.05; done
  daemon wireplumber.log wireplumber
  daemon pipewire-pulse.log pipewire -c "$conf"
  for _ in $(seq 100); do
    if pactl_ info >/dev/null 2>&1; then break; fi
    sleep 0.05
  done
  pactl_ info >/dev/null || { echo "pipewire-pulse did not start; see $dir/*.log" >&2; exit 1; }

  pactl_ load-module module-null-sink sink_name=call rate=48000 channels=2 >/dev/null
  pactl_ load-module module-null-sink sink_name=micsink rate=44100 channels=1 channel_map=mono >/dev/null
  pactl_ load-module module-remap-source source_name=microphone master=micsink.monitor channels=1 \
    channel_map=mono master_channel_map=mono >/dev/null
  pactl_ set-default-sink call
  pactl_ set-default-source microphone
  echo "export PULSE_SERVER=$server"
}

stop() {
  silence || true
  if [[ -f "$dir/pids" ]]; then
    tac "$dir/pids" | while read -r pid; do kill "$pid" 2>/dev/null || true; done
    rm -f "$dir/pids"
  fi
}

# tone, silence and status.
# shellcheck source=tools/sandbox-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox-common.sh"

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  tone) shift; tone "$@" ;;
  silence) silence ;;
  status) status ;;
  *) sed -n '2,22p' "$0"; exit 2 ;;
esac
