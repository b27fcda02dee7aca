#!/usr/bin/env bash
# Kalvoro with something to show, in a throw-away profile: a development service on a free
# loopback port, and a library holding two meetings recorded by the app's own recorder
# (synthesised Russian speech, one voice in the microphone and one from the call),
# transcribed, with the other side named and a summary, plus a note imported from a phone
# that stays local. Quitting the app stops everything the demo started and removes the
# profile; the user's own library, settings and keyring are never read or written.
#
#   tools/demo.sh [--build-dir DIR] [--appearance auto|light|dark] [-- APP ARGUMENTS...]
#
# Built first by `tools/run.sh --demo`; this script only runs what build/dev holds (or
# --build-dir, or $KALVORO_BUILD_DIR). The profile is made under $TMPDIR.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${KALVORO_BUILD_DIR:-$source_dir/build/dev}"
appearance=auto
app_arguments=()
while (($#)); do
  case "$1" in
    --build-dir) build_dir="${2:?--build-dir wants a folder}"; shift 2 ;;
    --appearance) appearance="${2:?--appearance wants auto, light or dark}"; shift 2 ;;
    --) shift; app_arguments=("$@"); break ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
case "$appearance" in auto | light | dark) ;; *) echo "--appearance: auto, light or dark" >&2; exit 2 ;; esac

app="$build_dir/src/kalvoro"
service="$build_dir/tools/devserver/kalvoro-devserver"
seed="$build_dir/tools/demo/kalvoro-demo-seed"
for program in "$app" "$service" "$seed"; do
  [[ -x "$program" ]] || { echo "kalvoro demo: $program is not built (bash tools/run.sh --demo builds it)" >&2; exit 1; }
done
for tool in espeak-ng sox ffmpeg paplay pactl pulseaudio dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "kalvoro demo: $tool is missing (bash tools/setup-deps.sh)" >&2; exit 1; }
done
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "kalvoro demo: no display; run it in a desktop session, or under xvfb-run -a" >&2
  exit 1
fi

say() { echo "kalvoro demo: $*" >&2; }

profile=$(mktemp -d "${TMPDIR:-/tmp}/kalvoro-demo.XXXXXX")
chmod 700 "$profile"
sandbox="$profile/pulse"
started=() # the demo's own processes, stopped in reverse order

stop_process() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop_process "${started[i]}"; done
  wait 2>/dev/null || true
  if [[ -d "$sandbox" ]]; then KALVORO_PULSE_SANDBOX="$sandbox" bash "$source_dir/tools/pulse-sandbox.sh" stop >/dev/null 2>&1 || true; fi
  rm -rf "$profile"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Everything the app keeps goes into the profile. XDG_RUNTIME_DIR stays: the desktop's
# sound server and display live there.
user_pulse_server="${PULSE_SERVER-}"
had_pulse_server="${PULSE_SERVER+set}"
export KALVORO_HOME="$profile/home"
export XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache"
export XDG_STATE_HOME="$profile/state"
mkdir -p "$KALVORO_HOME" "$XDG_CONFIG_HOME/Kalvoro" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
# Without a desktop session there is none; Qt would pick a shared folder in /tmp.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR="$profile/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

# A session bus of the demo's own: no keyring answers on it (the tokens stay in the
# profile's 0600 file), and a Kalvoro the user already runs neither sees the demo's app
# nor takes its place. Nothing is started on demand from it.
cat >"$profile/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$profile/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$profile/bus.conf" --nofork --nopidfile --nosyslog </dev/null >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 100); do [[ -S "$profile/bus" ]] && break; sleep 0.05; done
[[ -S "$profile/bus" ]] || { say "the private session bus did not start"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="unix:path=$profile/bus"

# The development service: confirms sign-ins and approves accounts by itself, processes in
# short steps.
mkdir -p "$profile/service"
"$service" serve --listen 127.0.0.1:0 --db "$profile/service/service.sqlite3" --data "$profile/service/uploads" \
  --auto-confirm --auto-approve --step-seconds 0.3 --quiet </dev/null >"$profile/service/out" 2>"$profile/service/log" &
started+=($!)
url=""
for _ in $(seq 200); do
  url=$(sed -n 's/^listening \(http:[^ ]*\)$/\1/p' "$profile/service/out")
  [[ -n "$url" ]] && break
  kill -0 "${started[-1]}" 2>/dev/null || break
  sleep 0.05
done
[[ -n "$url" ]] || { say "the development service did not start:"; cat "$profile/service/log" >&2; exit 1; }

cat >"$XDG_CONFIG_HOME/Kalvoro/settings.json" <<JSON
{
    "appearance": "$appearance",
    "notifications": false,
    "offerCallRecording": false,
    "serverURL": "$url"
}
JSON

# The meetings are played and recorded on a private sound server, never the user's: no
# sound comes out of the speakers and the real microphone is not recorded.
KALVORO_PULSE_SANDBOX="$sandbox" bash "$source_dir/tools/pulse-sandbox.sh" start >/dev/null
export PULSE_SERVER="unix:$sandbox/native"

# The voices: the user (into the microphone) and the other side of each call.
speech="$profile/speech"
mkdir -p "$speech"
line() { # VOICE TEXT: prints the file of that line, 48 kHz mono
  local file
  file=$(mktemp -p "$speech" --suffix=.wav line-XXXXXX)
  # shellcheck disable=SC2086 # the voice is several options
  espeak-ng $1 -w "$file.raw.wav" "$2"
  sox "$file.raw.wav" -r 48000 -c 1 -b 16 "$file"
  echo "$file"
}
# conversation OUT_PREFIX (me|other VOICE TEXT)...: two tracks, each side silent while the other speaks.
conversation() {
  local out=$1 who voice text file
  shift
  local mic=() call=()
  sox -n -r 48000 -c 1 -b 16 "$speech/gap.wav" trim 0 0.35
  while (($#)); do
    who=$1 voice=$2 text=$3
    shift 3
    file=$(line "$voice" "$text")
    sox "$file" "$file.silent.wav" vol 0
    if [[ "$who" == me ]]; then
      mic+=("$speech/gap.wav" "$file") call+=("$speech/gap.wav" "$file.silent.wav")
    else
      mic+=("$speech/gap.wav" "$file.silent.wav") call+=("$speech/gap.wav" "$file")
    fi
  done
  sox "${mic[@]}" "$out-mic.wav"
  sox "${call[@]}" "$out-call.wav"
}
me="-v ru+f3 -p 60 -s 165"
boris="-v ru -s 160"
maria="-v ru+f4 -p 75 -s 165"
conversation "$speech/release" \
  other "$boris" "Добрый день. Давайте коротко пройдёмся по выпуску." \
  me "$me" "Сборка готова. Осталось проверить импорт записей." \
  other "$boris" "Хорошо. Тесты на новом сервере проходят?" \
  me "$me" "Проходят. Выпускаем в четверг, если никто не против." \
  other "$boris" "Договорились. Я напишу заметки к выпуску."
conversation "$speech/design" \
  other "$maria" "Привет! Я посмотрела новые экраны библиотеки." \
  me "$me" "Отлично. Что скажешь про тёмную тему?" \
  other "$maria" "Контраст хороший, но значки статуса мелковаты." \
  me "$me" "Увеличим их и пришлём новую версию завтра."
note="$speech/Заметка с телефона.mp3"
ffmpeg -nostdin -loglevel error -y -i "$(line "$me" "Не забыть: показать демо команде в пятницу.")" \
  -c:a libmp3lame -b:a 96k "$note"
touch -d '1 day ago' "$note"

say "recording and transcribing the demo meetings (about a minute)…"
# In the background so that a signal to the demo ends it at once.
"$seed" \
  --meeting "Планёрка: выпуск 2.4" "$speech/release-mic.wav" "$speech/release-call.wav" "Борис" \
  --meeting "Созвон с дизайнером" "$speech/design-mic.wav" "$speech/design-call.wav" "Мария" \
  --import "$note" &
started+=($!)
wait "${started[-1]}"

# The app records from the desktop's sound server when one runs; otherwise from the
# private one, whose virtual microphone hears what plays into its "micsink".
if [[ -n "$had_pulse_server" ]]; then PULSE_SERVER="$user_pulse_server"; else unset PULSE_SERVER; fi
if timeout 5 pactl info >/dev/null 2>&1; then
  KALVORO_PULSE_SANDBOX="$sandbox" bash "$source_dir/tools/pulse-sandbox.sh" stop >/dev/null 2>&1 || true
  rm -rf "$sandbox"
else
  export PULSE_SERVER="unix:$sandbox/native"
  say "no sound server runs: using a private one with a virtual microphone (PULSE_SERVER=$PULSE_SERVER)"
fi

say "profile $profile, service $url; quit Kalvoro to end the demo"
status=0
"$app" "${app_arguments[@]}" &
started+=($!)
wait "${started[-1]}" || status=$?
exit "$status"
