#!/usr/bin/env bash
# Renders the main window (connected to the simulated transmitter, after a few hundred
# readings), every dialog and the calibration assistant (through a whole calibration) to
# PNG files: scripts/screenshots.sh [FOLDER] [READINGS].
# Without a display it draws offscreen; the default folder is docs/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
./build/kv480-screenshots "${1:-docs/screenshots}" "${2:-300}"
