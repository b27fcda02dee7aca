# Sourced by tools/pulse-sandbox.sh and tools/pipewire-sandbox.sh: what both sound servers'
# sandboxes do alike. The sourcing script sets `dir` (the sandbox's folder) and `server`
# (its PULSE_SERVER), and defines `pactl_` and `running`.

# A player process per tone (pipewire-pulse has no module-sine), at half of full scale.
# Its output goes nowhere, so a caller that reads this script's output is not kept waiting.
tone() {
  local sink="${1:?sink: call or micsink}" frequency="${2:?frequency in Hz}" seconds="${3:-}"
  setsid sox -q -n -t raw -r 48000 -e float -b 32 -c 1 - synth "${seconds:-86400}" sine "$frequency" vol 0.5 \
    2>/dev/null | pacat --server="$server" --playback --device="$sink" --raw --format=float32le --rate=48000 \
    --channels=1 >/dev/null 2>&1 &
  local player=$!
  echo "$player" >>"$dir/tones"
  if [[ -n "$seconds" ]]; then
    wait "$player" || true
  fi
}

silence() {
  [[ -f "$dir/tones" ]] || return 0
  while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/tones"
  rm -f "$dir/tones"
}

status() {
  running || { echo "not running"; exit 1; }
  echo "export PULSE_SERVER=$server"
  pactl_ list short sinks
  pactl_ list short sources
  pactl_ list short sink-inputs
  pactl_ list short source-outputs
}
