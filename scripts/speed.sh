#!/usr/bin/env bash
# The host-path speed table: OpenCV's point and blend (../shared/peers/run.sh)
# and our registry effects through the host path (bench/host_path_bench), at
# 1 and 8 workers, run one after the other so that both see the same machine,
# printed as Mpixels/s and as ratios to OpenCV.
#
#   bash scripts/speed.sh        (builds the dev preset's benchmark first)
set -euo pipefail
cd "$(dirname "$0")/.."
peers=${PEERS:-../shared/peers/run.sh}
cmake --preset dev >/dev/null
cmake --build --preset dev --target host_path_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash "$peers" >"$tmp/peers.tsv"
build/dev/bench/host_path_bench --benchmark_min_time=1 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_out="$tmp/ours.json" --benchmark_out_format=json >/dev/null 2>&1
/usr/bin/python3 - "$tmp/peers.tsv" "$tmp/ours.json" <<'PY'
import json, sys
peer = {}
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    if len(f) >= 6 and f[0] == "opencv" and f[2] == "u8":
        peer[(f[1], int(f[3]))] = float(f[5])
ours = json.load(open(sys.argv[2]))["benchmarks"]
print("%-46s %7s %10s %10s %7s" % ("effect", "workers", "Mpix/s", "OpenCV", "ratio"))
for b in ours:
    if b.get("aggregate_name") != "median":
        continue
    workers = int(b["name"].split("workers:")[1].split("/")[0])
    label = b.get("label", "")
    op = "blend" if "Multiply" in label else "point"
    # OpenCV's figure at the same worker count, or at its nearest below.
    ref = max((t for (o, t) in peer if o == op and t <= workers), default=None)
    p = peer.get((op, ref), float("nan"))
    m = b["Mpixels/s"]
    print("%-46s %7d %10.0f %10.0f %7.2f  (%s)" % (label, workers, m, p, m / p, op))
PY
