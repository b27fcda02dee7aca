#!/usr/bin/env bash
# Installs every Debian package Kalvoro needs to build, run and test.
# Idempotent: when everything is present it only runs one dpkg query.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang clang-format libclang-rt-14-dev
  # Qt 6 and coroutines
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qtqml-models
  qml6-module-qtquick-shapes
  qt6-qpa-plugins libqt6opengl6-dev libgl-dev
  qcoro-qt6-dev
  # formatting and locale data
  libicu-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  # self-update: signatures, zip archives, the release tool and its loopback test server
  libsodium-dev libarchive-dev libcpp-httplib-dev zip
  # service client: tokens in the Secret Service, its test keyring, HTTPS test peers, the upload benchmark
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus libssl-dev openssl curl
  # audio: capture (libpulse), raw tracks (libsndfile), AAC (FFmpeg); a private sound server
  # and its tools for the tests, ffmpeg/ffprobe for checking and benchmarking the encoder
  libpulse-dev libsndfile1-dev libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
  pulseaudio pulseaudio-utils ffmpeg
  # the second private sound server the audio tests also run on: the PipeWire daemon and its
  # session manager (pipewire-pulse is unpacked beside them, see the end of this script)
  pipewire pipewire-bin wireplumber
  # the microphone's echo canceller (WebRTC audio processing; SpeexDSP's for the side-by-side
  # benchmark) and the synthesised voices its tests feed through the private sound server
  libwebrtc-audio-processing-dev libspeexdsp-dev espeak-ng sox
  # playback (Qt Multimedia's audio sink) and the summary's Markdown (md4c)
  qt6-multimedia-dev libmd4c-dev
  # playback faster or slower at the same pitch (FFmpeg's atempo filter)
  libavfilter-dev
  # the desktop entry's check; the Debian package (dpkg-shlibdeps, dpkg-deb) and its check
  desktop-file-utils dpkg-dev binutils
  # the development service and the search index (SQLite), the global hot key (xcb) and its test driver
  libsqlite3-dev sqlite3 libxcb1-dev libxcb-keysyms1-dev xdotool x11-utils
  # the window read as a screen reader does (the demo test, the accessibility roads): the AT-SPI
  # bus launcher and registry, and Python's client of it
  at-spi2-core python3-pyatspi
)

# pipewire-pulse: the tests run it privately beside PulseAudio, but the package is never installed.
# On Debian 12 it holds only the `pipewire-pulse` name (a link to `pipewire`, which pipewire-bin
# ships), its configuration (usr/share/pipewire/pipewire-pulse.conf) and systemd user units
# enabled for every user. Installed, it switches the machine's sound server: its socket unit takes
# the session's sound socket from PulseAudio (and packages that conflict with pulseaudio remove
# it). So the package of the installed daemon's version is unpacked under
# build/deps/pipewire-pulse (a few kilobytes, done again only when that version changes), and the
# tests start `pipewire -c build/deps/pipewire-pulse/usr/share/pipewire/pipewire-pulse.conf`.
# The daemon itself (pipewire, pipewire-bin) and the session manager (wireplumber) are installed
# above as usual; nothing starts them outside the tests' sandboxes on a machine without a user
# session.
unpack_pipewire_pulse() {
  local root version
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/deps/pipewire-pulse"
  version=$(dpkg-query -W -f='${Version}' pipewire-bin 2>/dev/null) || return 0
  if [[ -f "$root/version" && "$(cat "$root/version")" == "$version" &&
    -f "$root/usr/share/pipewire/pipewire-pulse.conf" ]]; then
    return 0
  fi
  local work
  work=$(mktemp -d)
  # apt's download user cannot write into a private folder; the package is only unpacked.
  (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root "pipewire-pulse=$version") >&2
  rm -rf "$root"
  mkdir -p "$root"
  dpkg-deb -x "$work"/pipewire-pulse_*.deb "$root"
  echo "$version" >"$root/version"
  rm -rf "$work"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  unpack_pipewire_pulse
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
unpack_pipewire_pulse
