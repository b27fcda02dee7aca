#!/usr/bin/env bash
# Builds Kalvoro and starts it. Arguments are passed to the app.
# With --demo first: the demo instead (tools/demo.sh, which takes the other arguments): a
# throw-away profile with a development service and transcribed meetings.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
cmake --preset dev >/dev/null
if [[ "${1:-}" == "--demo" ]]; then
  shift
  cmake --build --preset dev --target kalvoro kalvoro-devserver kalvoro-demo-seed
  exec bash tools/demo.sh "$@"
fi
cmake --build --preset dev --target kalvoro
exec ./build/dev/src/kalvoro "$@"
