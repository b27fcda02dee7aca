#!/usr/bin/env bash
# A private PulseAudio server for trying recordings on a machine without sound hardware
# (a CI box, a container, a server over SSH). The same environment the audio tests use:
#
#   call        a null output, 48 kHz stereo, the default output: "the call" plays here
#   micsink     a null output, 44.1 kHz mono; its monitor is remapped as the source
#   microphone  the default input: whatever plays into "micsink" is "spoken"
#
# Usage:
#   tools/pulse-sandbox.sh start            start it; prints the PULSE_SERVER to export
#   tools/pulse-sandbox.sh tone call 440    a 440 Hz tone from the remote side (until stopped)
#   tools/pulse-sandbox.sh tone micsink 1000 5
#                                           a 1 kHz "voice" for 5 seconds
#   tools/pulse-sandbox.sh silence          stop every tone
#   tools/pulse-sandbox.sh status           what the server has
#   tools/pulse-sandbox.sh stop             stop it
#
# Then record with PULSE_SERVER exported: run Kalvoro (with KALVORO_HOME pointing at a
# scratch library), or the recorder the tests use:
#   build/dev/tests/support/pulse/kalvoro_record_child /tmp/scratch-library --seconds 10
# The folder is $KALVORO_PULSE_SANDBOX, by default /tmp/kalvoro-pulse-sandbox-$UID.
set -euo pipefail

dir="${KALVORO_PULSE_SANDBOX:-/tmp/kalvoro-pulse-sandbox-$(id -u)}"
server="unix:$dir/native"
pactl_() { env -u PULSE_COOKIE pactl --server="$server" "$@"; }

running() { [[ -f "$dir/pid" ]] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; }

start() {
  if running; then
    echo "already running: export PULSE_SERVER=$server"
    return
  fi
  mkdir -p "$dir/runtime" "$dir/state"
  chmod 700 "$dir" "$dir/runtime"
  cat >"$dir/sandbox.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=call rate=48000 channels=2
load-module module-null-sink sink_name=micsink rate=44100 channels=1 channel_map=mono
load-module module-remap-source source_name=microphone master=micsink.monitor channels=1 channel_map=mono master_channel_map=mono
set-default-sink call
set-default-source microphone
PA
  # Root may run it too: the server only warns about that.
  env HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" \
    PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
    setsid pulseaudio -n -F "$dir/sandbox.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target="file:$dir/daemon.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 100); do
    if pactl_ info >/dev/null 2>&1; then break; fi
    sleep 0.05
  done
  pactl_ info >/dev/null || { echo "pulseaudio did not start; see $dir/daemon.log" >&2; exit 1; }

  # An idle null output renders two seconds ahead and sleeps; a silent low-latency stream
  # on each, and a restart of its clock, make it behave like a sound card.
  for sink in call micsink; do
    setsid pacat --server="$server" --playback --device="$sink" --raw --format=float32le --rate=48000 \
      --channels=1 --latency-msec=10 </dev/zero >/dev/null 2>&1 &
    echo $! >>"$dir/keepers"
  done
  sleep 0.3
  for sink in call micsink; do
    pactl_ suspend-sink "$sink" 1
    pactl_ suspend-sink "$sink" 0
  done
  echo "export PULSE_SERVER=$server"
}

stop() {
  silence || true
  if [[ -f "$dir/keepers" ]]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/keepers"
    rm -f "$dir/keepers"
  fi
  if running; then
    kill "$(cat "$dir/pid")"
  fi
  rm -f "$dir/pid"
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
  *) sed -n '2,21p' "$0"; exit 2 ;;
esac
