#!/usr/bin/env python3
"""Reads tiffcp's copies of sample pictures in every compression and layout
it writes through two vzhost builds and ImageMagick, and compares the
pixels. Each picture is made a TIFF file by ImageMagick (RGB, and grey and
bilevel copies for the codecs that take only those), then tiffcp copies it
in each compression, in strips (its default and -r 16, 256, 1024) and tiles
(16, 256, 1024 a side). A copy counts as read alike when every reader reads
it and their 8-bit samples are the same (grey taken as RGB); a lossy
codec's copy is compared with the pixels ImageMagick decodes from it (all
three decode through libtiff). A copy tiffcp cannot write whole is listed
apart: one where tiffcp fails or says an error, or where a strip or tile
holds no bytes (as tiffinfo lists them; tiffcp leaves JBIG tiles empty).

    python3 scripts/tiff_sweep.py --old OLD_VZHOST --new NEW_VZHOST \\
        [--plugin PLUGIN --node NODE] [--jobs 3] [--keep FOLDER] PICTURE.ppm...

The node (default Q_ColorOps of the default plug-in) must give its input
unchanged. Prints one line a failure and the counts; the status is 1 when
any copy tiffcp wrote failed (130 or 143 when interrupted). Without --keep, the copies are made in a
folder of $TMPDIR that is removed at the end, also when the sweep fails or
is interrupted.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

# name, tiffcp's -c option, the kind of picture it takes (rgb, grey, bilevel)
CODECS = [
    ("none", "none", "rgb"),
    ("packbits", "packbits", "rgb"),
    ("lzw", "lzw", "rgb"),
    ("lzw-predictor", "lzw:2", "rgb"),
    ("zip", "zip", "rgb"),
    ("zip-predictor", "zip:2", "rgb"),
    ("lzma", "lzma", "rgb"),
    ("zstd", "zstd", "rgb"),
    ("webp", "webp", "rgb"),
    ("webp-lossless", "webp:p100", "rgb"),
    ("jpeg", "jpeg", "rgb"),
    ("jpeg-rgb", "jpeg:r", "rgb"),
    ("jpeg-grey", "jpeg", "grey"),
    ("lerc", "lerc", "rgb"),
    ("sgilog", "sgilog", "rgb"),
    ("none-grey", "none", "grey"),
    ("zip-grey", "zip", "grey"),
    ("none-bilevel", "none", "bilevel"),
    ("packbits-bilevel", "packbits", "bilevel"),
    ("g3", "g3", "bilevel"),
    ("g3-2d", "g3:2d", "bilevel"),
    ("g4", "g4", "bilevel"),
    ("jbig", "jbig", "bilevel"),
]
LOSSY = ("jpeg", "webp", "lerc", "sgilog")

# name, tiffcp's layout options
LAYOUTS = [
    ("strips", []),
    ("rows16", ["-r", "16"]),
    ("rows256", ["-r", "256"]),
    ("rows1024", ["-r", "1024"]),
    ("tiles16", ["-t", "-w", "16", "-l", "16"]),
    ("tiles256", ["-t", "-w", "256", "-l", "256"]),
    ("tiles1024", ["-t", "-w", "1024", "-l", "1024"]),
]


def read_pnm(path):
    """The samples of a PGM or PPM file of 8 bits as RGB bytes, and its sizes."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    magic, w, h, top = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if top != 255:
        raise ValueError("maximum %d" % top)
    body = data[at:]
    if magic == b"P5":
        body = bytes(b for v in body[:w * h] for b in (v, v, v))
    return w, h, body[:w * h * 3]


def run(command, output=False):
    """The status of a command and its error output (its output instead when output is set)."""
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return r.returncode, (r.stdout if output else r.stderr).decode(errors="replace").strip()


def unwritten(tif, status, err):
    """Why tiffcp's copy is not whole, or None when it is: tiffcp failed or
    said an error (its warnings say "Warning"), or a strip or tile of the
    copy holds 0 bytes, or tiffinfo cannot list them."""
    errors = [line for line in err.splitlines() if "Warning" not in line]
    if status != 0 or not os.path.exists(tif):
        return "tiffcp: " + (errors[-1] if errors else "status %d" % status)
    status, listing = run(["tiffinfo", "-s", tif], output=True)
    # tiffinfo -s lists each strip or tile as "N: [offset, bytes]".
    sizes = [int(m.group(1)) for m in re.finditer(r"^\s*\d+: \[\s*\d+,\s*(\d+)\]", listing, re.M)]
    empty = sizes.count(0)
    if status != 0 or not sizes or empty or errors:
        what = ("tiffinfo lists %d of %d strips or tiles empty" % (empty, len(sizes)) if status == 0
                else "tiffinfo: status %d" % status)
        return "tiffcp: " + (errors[-1] + " (" + what + ")" if errors else what)
    return None


def vzhost_read(vzhost, plugin, node, tif, out):
    command = [vzhost]
    if plugin:
        command += ["--plugin", plugin]
    command += ["--node", node, "--input", ("In=" if plugin else "Source=") + tif, "--out", out]
    status, err = run(command)
    return (None if status == 0 else "status %d: %s" % (status, err.splitlines()[-1] if err else ""))


def compare(a, b):
    """The largest difference of two pictures' samples; None when their sizes differ."""
    if a[0] != b[0] or a[1] != b[1] or len(a[2]) != len(b[2]):
        return None
    return max((abs(x - y) for x, y in zip(a[2], b[2])), default=0)


def sweep_one(args, folder, source, codec, layout):
    name, option, kind = codec
    base = "%s.%s.%s" % (os.path.basename(source[kind]).rsplit(".", 1)[0], name, layout[0])
    tif = os.path.join(folder, base + ".tif")
    status, err = run(["tiffcp", "-c", option] + layout[1] + [source[kind], tif])
    why_not = unwritten(tif, status, err)
    if why_not:
        if not args.keep and os.path.exists(tif):
            os.unlink(tif)
        return base, "unwritten", why_not
    results = {}
    why = []
    for reader in ("old", "new", "im"):
        out = os.path.join(folder, "%s.%s.ppm" % (base, reader))
        if reader == "im":
            status, err = run(["/usr/bin/convert", tif, "-depth", "8", "ppm:" + out])
            failed = None if status == 0 else "status %d: %s" % (status, err.splitlines()[-1] if err else "")
        else:
            failed = vzhost_read(getattr(args, reader), args.plugin, args.node, tif, out)
        if failed:
            why.append("%s fails (%s)" % (reader, failed))
            continue
        try:
            results[reader] = read_pnm(out)
        except (OSError, ValueError) as e:
            why.append("%s output unreadable (%s)" % (reader, e))
    for reader in ("old", "new"):
        if reader in results and "im" in results:
            d = compare(results[reader], results["im"])
            if d is None:
                why.append("%s size %dx%d, ImageMagick %dx%d" % (reader, results[reader][0], results[reader][1],
                                                                results["im"][0], results["im"][1]))
            elif d != 0:
                why.append("%s differs from ImageMagick by up to %d" % (reader, d))
    if not args.keep:
        for f in os.listdir(folder):
            if f.startswith(base + "."):
                os.unlink(os.path.join(folder, f))
    return base, ("failed" if why else "alike"), "; ".join(why)


def make_sources(folder, picture):
    """ImageMagick's RGB, grey and bilevel TIFF files of a picture, by kind."""
    stem = os.path.join(folder, os.path.basename(picture).rsplit(".", 1)[0])
    source = {"rgb": stem + ".tif", "grey": stem + "-grey.tif", "bilevel": stem + "-bilevel.tif"}
    subprocess.run(["/usr/bin/convert", picture, "-depth", "8", "-compress", "none", source["rgb"]], check=True)
    subprocess.run(["/usr/bin/convert", picture, "-colorspace", "gray", "-depth", "8", "-compress", "none",
                    source["grey"]], check=True)
    subprocess.run(["/usr/bin/convert", picture, "-colorspace", "gray", "-threshold", "50%", "-depth", "1",
                    "-type", "bilevel", "-compress", "none", source["bilevel"]], check=True)
    return source


def sweep(args, folder):
    """Copies and reads every picture in every compression and layout; the status."""
    work = []
    for picture in args.pictures:
        source = make_sources(folder, picture)
        work += [(source, c, l) for c in CODECS for l in LAYOUTS]
    counts = {"alike": 0, "failed": 0, "unwritten": 0}
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
    try:
        for base, outcome, why in pool.map(lambda w: sweep_one(args, folder, *w), work):
            counts[outcome] += 1
            if outcome != "alike":
                print("%-10s %s: %s" % (outcome, base, why), flush=True)
    except BaseException:
        # Interrupted or failed: the copies not begun are dropped, and those
        # under way end before their folder goes; a second interrupt would
        # cut that short, so it is not taken.
        ignore_interrupts()
        pool.shutdown(wait=True, cancel_futures=True)
        raise
    pool.shutdown()
    print("%d copies: %d read alike by all three, %d failed, %d that tiffcp does not write whole" %
          (len(work), counts["alike"], counts["failed"], counts["unwritten"]))
    return 1 if counts["failed"] else 0


def ignore_interrupts():
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, signal.SIG_IGN)


def terminate(number, frame):
    """SIGTERM ends the sweep as an interrupt does, through its clean-up."""
    raise SystemExit(128 + number)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--old", required=True)
    p.add_argument("--new", required=True)
    p.add_argument("--plugin", default="")
    p.add_argument("--node", default="Q_ColorOps")
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--keep", default="", help="a folder to make the copies in and keep them")
    p.add_argument("pictures", nargs="+")
    args = p.parse_args()
    signal.signal(signal.SIGTERM, terminate)
    folder = args.keep or tempfile.mkdtemp(prefix="tiff_sweep_")
    try:
        os.makedirs(folder, exist_ok=True)
        return sweep(args, folder)
    except KeyboardInterrupt:
        print("tiff_sweep: interrupted", file=sys.stderr)
        return 128 + signal.SIGINT
    finally:
        if not args.keep:
            ignore_interrupts()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
