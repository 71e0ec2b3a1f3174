#!/usr/bin/env bash
# The feedback demo: vzhost makes a 10-frame line wipe from the astronaut to
# the coffee cup (out/trails/wipe0001.ppm ...), then renders Trails and
# Feedback over that sequence, frame by frame, so the wipe leaves fading
# trails (out/trails/trails0001.ppm ..., out/trails/feedback0001.ppm ...).
# Expects the dev build (scripts/run.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
vzhost=build/dev/tools/vzhost
mkdir -p out/trails
"$vzhost" --node Q_WipeLine --input From=samples/astronaut.ppm --input To=samples/coffee.ppm \
  --set mix_percent=time*10 --set edge_softness=10 --frames 1-10 --out out/trails/wipe%04d.ppm
"$vzhost" --node Q_Feedback --effect Trails --input Source=out/trails/wipe%04d.ppm \
  --set prev_brightness=.9 --frames 1-10 --out out/trails/trails%04d.ppm
"$vzhost" --node Q_Feedback --effect Feedback --input Source=out/trails/wipe%04d.ppm \
  --frames 1-10 --out out/trails/feedback%04d.ppm
echo "wrote out/trails/wipe, trails and feedback frames 0001 to 0010"
