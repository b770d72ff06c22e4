#!/usr/bin/env bash
# Sets up the machine, builds and starts KV-480 Terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec ./build/kv480-terminal "$@"
