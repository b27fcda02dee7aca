#!/usr/bin/env bash
# Builds Kalvoro and runs every test. With --asan, the same under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=dev
if [[ "${1:-}" == "--asan" ]]; then preset=asan; fi

bash tools/setup-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# The QML modules' lint (qt_add_qml_module's *_qmllint targets).
cmake --build --preset "$preset" --target all_qmllint

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}"

# Window tests need a display: use a private virtual one unless a display is already there.
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset "$preset"
fi
exec ctest --preset "$preset"
