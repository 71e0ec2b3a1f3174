#!/usr/bin/env bash
# Builds the optimised tree and runs the main job through the command-line
# host: with no arguments, renders the demo into out/ of the checkout;
# otherwise passes the arguments to vzhost, run in the folder this script was
# called from, so that relative paths (inputs, --out, a sequence's pattern,
# $DODADIVA_DOROD_ADO) mean there what they mean to vzhost itself.
set -euo pipefail
checkout=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
(
  cd "$checkout"
  scripts/deps.sh
  cmake --preset dev >/dev/null
  cmake --build --preset dev
)
if (($#)); then
  exec "$checkout/build/dev/tools/vzhost" "$@"
fi
cd "$checkout"
mkdir -p out
# The demo: two effects of the plug-in module, rendered by vzhost on the
# shipped photographs. The astronaut with its hues turned half way round the
# colour wheel, and a soft line wipe from the astronaut to the coffee cup,
# stopped half way.
build/dev/tools/vzhost --node Q_ColorOps --effect Hue_Sat_Bright \
  --input Source=samples/astronaut.ppm --set hue_shift=.5 --out out/astronaut_hue.ppm
echo "wrote out/astronaut_hue.ppm"
build/dev/tools/vzhost --node Q_WipeLine --input From=samples/astronaut.ppm --input To=samples/coffee.ppm \
  --set mix_percent=50 --set edge_softness=40 --set border_width=6 --out out/astronaut_coffee_wipe.ppm
echo "wrote out/astronaut_coffee_wipe.ppm"
scripts/trails_demo.sh
