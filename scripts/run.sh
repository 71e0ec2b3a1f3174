#!/usr/bin/env bash
# Builds the optimised tree and runs the main job through the command-line host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
exec build/dev/tools/vzhost "$@"
