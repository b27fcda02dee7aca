#!/usr/bin/env bash
# Builds Kalvoro and starts it. Arguments are passed to the app.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target kalvoro
exec ./build/dev/src/kalvoro "$@"
