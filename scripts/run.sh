#!/usr/bin/env bash
# Builds the optimised tree and runs the main job through the command-line
# host: with no arguments, renders the demo into out/; otherwise passes the
# arguments to vzhost.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
if (($#)); then
  exec build/dev/tools/vzhost "$@"
fi
mkdir -p out
# Until the effect module is built, the demo runs the host's copy module.
build/dev/tools/vzhost --plugin build/dev/tools/testmodule/vzcopy.so --node Q_Copy \
  --input In=samples/astronaut.ppm --out out/astronaut.ppm
echo "wrote out/astronaut.ppm"
