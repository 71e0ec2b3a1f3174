#!/usr/bin/env python3
"""Makes the seed corpus of the vzhost_tiff fuzz target: small TIFF files of
every compression, in strips and in tiles.

    python3 fuzz/vzhost_tiff_seeds.py OUTPUT_FOLDER

Pictures of a few pixels (grey, RGB, RGBA, 16 bits, float, bilevel) are
written uncompressed and copied by tiffcp with each compression it writes,
in strips of a few rows and in tiles of 16 x 16 (JBIG in one strip too),
and a few in the FillOrder of first bit lowest. For every compression
(including those tiffcp cannot write) there is also a file of one strip
and one tile of made-up data: of a picture of 9 x 7 pixels, which the
decoder reads, and of one of 16000 x 16000, which the checks refuse.

A seed already in the folder is kept when libtiff reads the same from it as
from the new copy (the same tags and samples, or the same complaints), so
that a codec whose bytes differ from run to run, or from one libtiff to the
next, leaves the folder as it was."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def tiff(w, h, bps, spp, photometric, payload, compression=1, tiled=False, fmt=1, alpha=False, count=None,
         planar=1):
    """A little-endian TIFF file of one strip (or one tile of the whole
    picture) holding payload."""
    entries = [(256, 4, w), (257, 4, h), (258, 3, bps), (259, 3, compression), (262, 3, photometric),
               (277, 3, spp)]
    if planar != 1:
        entries.append((284, 3, planar))
    if alpha:
        entries.append((338, 3, 2))
    if fmt != 1:
        entries.append((339, 3, fmt))
    n = len(entries) + (4 if tiled else 3)
    offset = 8 + 2 + 12 * n + 4
    count = len(payload) if count is None else count
    if tiled:
        entries += [(322, 4, w), (323, 4, h), (324, 4, offset), (325, 4, count)]
    else:
        entries += [(273, 4, offset), (278, 4, h), (279, 4, count)]
    entries.sort()
    out = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, kind, value in entries:
        value = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + value
    return out + struct.pack("<I", 0) + payload


# tiffcp's LERC and WebP writers put bytes of memory nothing wrote into some
# files; with MALLOC_PERTURB_, glibc fills every new and freed block with
# one value, so those bytes are the same from run to run.
TIFFCP_ENV = dict(os.environ, MALLOC_PERTURB_="85")


def tiffcp(args, out):
    """Runs tiffcp with args, writing out; whether it succeeded."""
    return subprocess.run(["tiffcp"] + args + [out], capture_output=True, env=TIFFCP_ENV).returncode == 0


def what_libtiff_reads(path):
    """The tags and samples tiffinfo -d prints of a file, but where its
    directory lies, and what libtiff complains of as it reads it; run in
    the file's folder, so that the complaints name it alike wherever it is."""
    run = subprocess.run(["tiffinfo", "-d", os.path.basename(path)], cwd=os.path.dirname(path) or ".",
                         capture_output=True)
    lines = [line for line in run.stdout.splitlines() if not line.startswith(b"TIFF Directory at offset")]
    return run.returncode, lines, run.stderr


def settle(made, out):
    """Puts the file made at out, unless out holds the same bytes already, or
    libtiff reads the same from it. made has out's name in another folder."""
    if os.path.exists(out):
        with open(made, "rb") as a, open(out, "rb") as b:
            if a.read() == b.read() or what_libtiff_reads(out) == what_libtiff_reads(made):
                return
    shutil.copyfile(made, out)


def drop(path):
    """Removes a seed tiffcp could not make (when it is there)."""
    if os.path.exists(path):
        os.unlink(path)


def noise(n, seed):
    x, out = seed, bytearray()
    for _ in range(n):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append(x >> 24)
    return bytes(out)


def ramp(w, h, spp, bytes_per_sample):
    out = bytearray()
    for y in range(h):
        for x in range(w):
            for s in range(spp):
                v = (x * 37 + y * 11 + s * 60) % 256
                if bytes_per_sample == 1:
                    out.append(v)
                elif bytes_per_sample == 2:
                    out += struct.pack("<H", v * 257)
                else:
                    out += struct.pack("<f", v / 255.0)
    return bytes(out)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    w, h = 24, 20
    bilevel = bytes((0xF0 if (y // 4) % 2 else 0x0F) for y in range(h) for _ in range((w + 7) // 8))
    bases = {
        "grey8": tiff(w, h, 8, 1, 1, ramp(w, h, 1, 1)),
        "rgb8": tiff(w, h, 8, 3, 2, ramp(w, h, 3, 1)),
        "rgba8": tiff(w, h, 8, 4, 2, ramp(w, h, 4, 1), alpha=True),
        "rgb16": tiff(w, h, 16, 3, 2, ramp(w, h, 3, 2)),
        "greyf": tiff(w, h, 32, 1, 1, ramp(w, h, 1, 4), fmt=3),
        "bilevel": tiff(w, h, 1, 1, 0, bilevel),
    }
    # compression option of tiffcp: the pictures it is used for.
    writes = {
        "none": ["grey8", "rgba8"],
        "packbits": ["grey8", "rgb8"],
        "lzw": ["rgb8", "rgb16"],
        "lzw:2": ["rgba8"],
        "zip": ["grey8", "rgb8"],
        "zip:3": ["greyf"],
        "lzma": ["rgb8"],
        "zstd": ["rgb16", "greyf"],
        "webp": ["rgb8", "rgba8"],
        "webp:p100": ["rgb8", "rgba8"],
        "jpeg": ["rgb8", "grey8"],
        "jpeg:r": ["rgb8"],
        "lerc": ["greyf", "grey8"],
        "lerc:s1": ["greyf"],
        "g3": ["bilevel"],
        "g3:2d:fill": ["bilevel"],
        "g4": ["bilevel"],
        "jbig": ["bilevel"],
    }
    made = 0
    with tempfile.TemporaryDirectory() as tmp:
        os.mkdir(os.path.join(tmp, "new"))
        for name, data in bases.items():
            with open(os.path.join(tmp, name + ".tif"), "wb") as f:
                f.write(data)
        for how, names in writes.items():
            for name in names:
                for layout, args in (("strips", ["-r", "8"]), ("tiles", ["-t", "-w", "16", "-l", "16"]),
                                     ("planes", ["-p", "separate", "-r", "8"])):
                    if layout == "planes" and name in ("grey8", "greyf", "bilevel"):
                        continue
                    seed = "%s_%s_%s.tif" % (how.replace(":", "_"), name, layout)
                    out, new = os.path.join(folder, seed), os.path.join(tmp, "new", seed)
                    if not tiffcp(["-c", how] + args + [os.path.join(tmp, name + ".tif")], new) \
                            or os.path.getsize(new) > 4096:
                        drop(out)
                        continue
                    settle(new, out)
                    made += 1
        # JBIG in one strip (the only layout its decoder reads), and the
        # codecs whose stored bytes libtiff turns over for their decoder
        # by the FillOrder, in either order.
        for name, base, args in (("jbig_bilevel_strip", "bilevel", ["-c", "jbig", "-r", str(h)]),
                                 ("jbig_lsb2msb_bilevel_strip", "bilevel",
                                  ["-f", "lsb2msb", "-c", "jbig", "-r", str(h)]),
                                 ("zip_lsb2msb_grey8_strips", "grey8", ["-f", "lsb2msb", "-c", "zip", "-r", "8"]),
                                 ("webp_lsb2msb_rgb8_tiles", "rgb8",
                                  ["-f", "lsb2msb", "-c", "webp", "-t", "-w", "16", "-l", "16"])):
            out, new = os.path.join(folder, name + ".tif"), os.path.join(tmp, "new", name + ".tif")
            if not tiffcp(args + [os.path.join(tmp, base + ".tif")], new):
                drop(out)
                continue
            settle(new, out)
            made += 1
    # Made-up data of every compression libtiff knows.
    layouts = {1: (8, 1, 1), 2: (1, 1, 0), 3: (1, 1, 0), 4: (1, 1, 0), 32771: (1, 1, 0), 34661: (1, 1, 0),
               32766: (2, 1, 1), 32809: (4, 1, 1), 34676: (16, 1, 32844), 34677: (16, 3, 32845),
               6: (8, 3, 6), 7: (8, 3, 2), 34712: (8, 3, 2), 50001: (8, 3, 2), 32946: (8, 3, 2),
               34887: (8, 1, 1)}
    for compression in (1, 2, 3, 4, 5, 6, 7, 8, 32771, 32773, 32766, 32809, 32946, 34661, 34676, 34677, 34712,
                        34887, 34925, 50000, 50001):
        bps, spp, photometric = layouts.get(compression, (8, 1, 1))
        for tiled in (False, True):
            for kind, (cw, ch, stored) in (("small", (9, 7, 60)), ("claim", (16000, 16000, 100))):
                data = tiff(cw, ch, bps, spp, photometric, noise(stored, compression), compression=compression,
                            tiled=tiled)
                name = "made_%d_%s_%s.tif" % (compression, "tile" if tiled else "strip", kind)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
                made += 1
    print("%d seeds in %s" % (made, folder))


if __name__ == "__main__":
    main()
