#!/usr/bin/env bash
# Draws the program's icon again in every hicolor size from packaging/icons/hicolor/scalable/apps/kv480-terminal.svg
# (the PNG files are committed; run this after changing the drawing).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v rsvg-convert >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Instalando pacotes: librsvg2-bin"
  $sudo apt-get install -y -qq --no-install-recommends librsvg2-bin >/dev/null
fi
for size in 16 22 24 32 48 64 128 256; do
  dir="packaging/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  rsvg-convert -w "$size" -h "$size" packaging/icons/hicolor/scalable/apps/kv480-terminal.svg -o "$dir/kv480-terminal.png"
done
