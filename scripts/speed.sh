#!/usr/bin/env bash
# The speed tables, every figure from one run so that all see the same machine:
#
#  1. the engine against OpenCV (../shared/peers/run.sh) on a 2048x1556 8-bit RGBA
#     frame, at 1 and 8 workers: registry effects through the host path
#     (bench/host_path_bench), the box blur (bench/blur_bench) and the warps
#     (bench/warp_bench), as ms, Mpixels/s and the ratio to OpenCV's peer. A
#     shared machine's speed drifts by tens of per cent from minute to minute,
#     so the table is made in a few rounds, each timing OpenCV and then the
#     engine: a ratio is the median of the rounds' ratios, each of two figures
#     taken within a minute or two of each other (the rounds' own ratios
#     follow it), and the times are the medians of the rounds';
#  2. whole-frame vzhost renders against ImageMagick's nearest operator on the
#     same frame (read, render, write), at 1 and 8 threads, as the median wall
#     time of a few runs and the ratio (ImageMagick's time / ours: above 1 is
#     faster than ImageMagick).
#
#   bash scripts/speed.sh            (builds the dev preset's benchmarks and vzhost first)
#   SPEED_TABLES=1 bash scripts/speed.sh    (only the first table)
#   SPEED_ROUNDS=1 bash scripts/speed.sh    (one round: quicker, steadier only on a quiet machine)
set -euo pipefail
cd "$(dirname "$0")/.."
peers=${PEERS:-../shared/peers/run.sh}
tables=${SPEED_TABLES:-12}
reps=${SPEED_REPS:-5}
rounds=${SPEED_ROUNDS:-3}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "speed.sh: SPEED_ROUNDS must be a whole number from 1 up" >&2; exit 2; }
cmake --preset dev >/dev/null
cmake --build --preset dev --target host_path_bench blur_bench warp_bench vzhost VazadaraVEvez >/dev/null
tmp=${SPEED_KEEP:-$(mktemp -d)}
[ -n "${SPEED_KEEP:-}" ] || trap 'rm -rf "$tmp"' EXIT
frames=${PEERS_WORK:-/dev/shm/peers-frames}
# The peers make the frames both tables read.
[[ $tables == *1* ]] || bash "$peers" >/dev/null

bench() {  # program, filter, output json
  "build/dev/bench/$1" --benchmark_filter="$2" --benchmark_min_time=1 --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_out="$3" --benchmark_out_format=json >/dev/null 2>&1
}
if [[ $tables == *1* ]]; then
  for r in $(seq "$rounds"); do
    bash "$peers" >"$tmp/peers.$r.tsv"
    bench host_path_bench . "$tmp/host.$r.json"
    bench blur_bench 'BM_box_blur_rgba/(5|100)/' "$tmp/blur.$r.json"
    bench warp_bench . "$tmp/warp.$r.json"
  done
  /usr/bin/python3 - "$tmp" "$rounds" <<'PY'
import json, os, statistics, sys
W, H = 2048, 1556
tmp, rounds = sys.argv[1], int(sys.argv[2])

def peers(path):
    peer = {}
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if len(f) >= 6 and f[0] == "opencv" and f[2] == "u8":
            peer[(f[1], int(f[3]))] = float(f[5])
    return peer

def peer_rate(peer, op, workers):
    # OpenCV's figure at the same worker count, or at its nearest below.
    ref = max((t for (o, t) in peer if o == op and t <= workers), default=None)
    return peer.get((op, ref), float("nan"))

def ours(r):
    # (label, workers, op) -> ms, from round r's benchmark files.
    rows = {}
    for kind in ("host", "blur", "warp"):
        for b in json.load(open(os.path.join(tmp, "%s.%d.json" % (kind, r))))["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"]
            ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            workers = int(b.get("workers", 0)) or int(name.split("workers:")[1].split("/")[0])
            if kind == "host":
                label = b.get("label", name)
                op = "blend" if "Multiply" in label or "Layer" in label else "point"
                label += " (host path)"
            elif kind == "blur":
                rad = int(name.split("/")[1])
                label, op = "box blur r%d" % rad, "box%d" % rad
            else:
                label = {"BM_displacement_warp_rgba": "displacement warp",
                         "BM_filtered_mipmap_warp_rgba": "filtered mipmap warp",
                         "BM_mipmap_build_rgba": "mipmap pyramid build"}[name.split("/")[0]]
                op = "remap"
            rows[(label, workers, op)] = ms
    return rows

runs = [(ours(r), peers(os.path.join(tmp, "peers.%d.tsv" % r))) for r in range(1, rounds + 1)]
print("%-52s %7s %9s %9s %9s %6s" % ("work (2048x1556 RGBA8)", "workers", "ms", "Mpix/s", "OpenCV", "ratio"))
# Every row any round timed, in the order of the first round that has it.
keys = list(dict.fromkeys(key for rows, _ in runs for key in rows))
for key in keys:
    label, workers, op = key
    ms, theirs, ratios = [], [], []
    for rows, peer in runs:
        if key not in rows:
            continue
        mpix = W * H / (rows[key] * 1e3)
        p = peer_rate(peer, op, workers)
        ms.append(rows[key])
        theirs.append(p)
        ratios.append(mpix / p)
    m = statistics.median(ms)
    each = " ".join("%.2f" % x for x in ratios) if len(ratios) > 1 else ""
    print("%-52s %7d %9.2f %9.0f %9.0f %6.2f  (%s)%s" % (label, workers, m, W * H / (m * 1e3),
          statistics.median(theirs), statistics.median(ratios), op, "  rounds: " + each if each else ""))
PY
fi

if [[ $tables == *2* ]]; then
  echo
  /usr/bin/python3 - "$frames/a_rgb.ppm" "$tmp" "$reps" <<'PY'
import os, statistics, subprocess, sys, time
src, tmp, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
vz = "build/dev/tools/vzhost"
# effect: (vzhost node, effect, extra arguments), ImageMagick operator
cases = [
    ("Blur", ("Q_Blurs", "Blur", []), ["-blur", "0x5"]),
    ("Sharpen", ("Q_Sharpen", "Sharpen", []), ["-sharpen", "0x2"]),
    ("Edge_Detect", ("Q_EdgeDetect", "Edge Detect", []), ["-edge", "1"]),
    ("Emboss", ("Q_Emboss", "Emboss", ["--input", "Bumps=" + src]), ["-emboss", "2"]),
    ("Warp_Vortex", ("Q_Warps", "Warp Vortex", []), ["-swirl", "180"]),
    ("Warp_Puddle", ("Q_Warps", "Warp Puddle", []), ["-wave", "25x150"]),
    ("Diffuse", ("Q_Diffuse", "Diffuse", []), ["-spread", "5"]),
    ("Posterize", ("Q_Posterize", "Posterize", []), ["-posterize", "4"]),
    ("Hue_Sat_Bright", ("Q_ColorOps", "Hue Sat Bright", ["--set", "hueShift=0.3"]), ["-modulate", "100,100,160"]),
    ("Blur_Motion", ("Q_BlurMotion", "Blur Motion", []), ["-motion-blur", "0x10+0"]),
]

def wall(cmd, env=None):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        times.append(time.perf_counter() - t)
    return statistics.median(times)

out_vz, out_im = os.path.join(tmp, "vz.ppm"), os.path.join(tmp, "im.ppm")
print("%-16s %7s %10s %10s %6s   %s" % ("effect (vzhost)", "threads", "ours s", "IM s", "ratio", "ImageMagick"))
for name, (node, effect, extra), im in cases:
    for threads in (1, 8):
        ours = wall([vz, "--node", node, "--effect", effect, "--input", "Source=" + src, *extra,
                     "--threads", str(threads), "--out", out_vz])
        env = dict(os.environ, MAGICK_THREAD_LIMIT=str(threads), OMP_NUM_THREADS=str(threads))
        theirs = wall(["/usr/bin/convert", src, *im, out_im], env)
        print("%-16s %7d %10.3f %10.3f %6.2f   %s" % (name, threads, ours, theirs, theirs / ours, " ".join(im)))
PY
fi
