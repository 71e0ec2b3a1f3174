#!/usr/bin/env python3
"""Generates the stamp collections shipped in config/stamps: film stains,
dust specks and hairs, drawn procedurally as greyscale mattes (0 clear, 255
full coverage) and stored run-length encoded in one GMI stamp file per
collection. Deterministic: the same files come out on every run.

    python3 scripts/make_stamps.py [config-folder]
"""
import math
import os
import random
import struct
import sys

ESCAPE = 254


def rle(samples):
    out = bytearray([ESCAPE])
    i = 0
    n = len(samples)
    while i < n:
        v = samples[i]
        j = i
        while j < n and j - i < 255 and samples[j] == v:
            j += 1
        run = j - i
        if run >= 4 or v == ESCAPE:
            out += bytes([ESCAPE, run, v])
        else:
            out += bytes([v]) * run
        i = j
    return bytes(out)


def gmi(stamps):
    data = bytearray(b"GMIF" + bytes([1]) + bytes(11))
    for w, h, samples in stamps:
        body = rle(samples)
        data += struct.pack("<bHHHHI", 1, w, h, 100, 100, len(body)) + body
    return bytes(data)


def clamp8(v):
    return max(0, min(255, int(v * 255.0 + 0.5)))


def smooth(e0, e1, x):
    t = max(0.0, min(1.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def stain(rng):
    """A soft blob with a wobbly rim, a darker ring at the edge where the
    liquid dried, and a few satellite droplets."""
    size = rng.randint(48, 120)
    w = h = size
    cx = cy = size / 2.0
    radius = size * 0.36
    harmonics = [(k, rng.uniform(0.02, 0.12) / k ** 0.5, rng.uniform(0, 2 * math.pi)) for k in range(2, 9)]
    drops = [(rng.uniform(0.1, 0.9) * w, rng.uniform(0.1, 0.9) * h, rng.uniform(1.5, size * 0.06)) for _ in range(rng.randint(0, 5))]
    density = rng.uniform(0.35, 0.8)
    samples = []
    for y in range(h):
        for x in range(w):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            r = math.hypot(dx, dy)
            a = math.atan2(dy, dx)
            rim = radius * (1 + sum(amp * math.sin(k * a + ph) for k, amp, ph in harmonics))
            inside = 1.0 - smooth(rim - 2.0, rim + 1.0, r)
            ring = math.exp(-((r - rim + 2.5) / 2.0) ** 2)
            v = inside * (density + (1 - density) * ring)
            for px, py, pr in drops:
                v = max(v, 1.0 - smooth(pr - 1.0, pr + 1.0, math.hypot(x + 0.5 - px, y + 0.5 - py)))
            samples.append(clamp8(v))
    return w, h, samples


def speck(rng):
    """A dust speck: a small irregular dot, sometimes a short fibre."""
    if rng.random() < 0.25:
        return fibre(rng, rng.randint(14, 30), 0.6, 1.2)
    size = rng.randint(5, 16)
    w = h = size
    cx = cy = size / 2.0
    radius = size * rng.uniform(0.22, 0.4)
    harmonics = [(k, rng.uniform(0.05, 0.3) / k, rng.uniform(0, 2 * math.pi)) for k in range(2, 5)]
    samples = []
    for y in range(h):
        for x in range(w):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            rim = radius * (1 + sum(amp * math.sin(k * math.atan2(dy, dx) + ph) for k, amp, ph in harmonics))
            samples.append(clamp8(1.0 - smooth(rim - 0.8, rim + 0.8, math.hypot(dx, dy))))
    return w, h, samples


def fibre(rng, length, width_lo, width_hi):
    """A thin curved line: a random walk of the direction, drawn with a soft
    pen of varying width."""
    points = []
    x, y = 0.0, 0.0
    angle = rng.uniform(0, 2 * math.pi)
    turn = 0.0
    for _ in range(length * 2):
        points.append((x, y))
        turn = turn * 0.9 + rng.gauss(0, 0.03)
        angle += turn
        x += 0.5 * math.cos(angle)
        y += 0.5 * math.sin(angle)
    pen = rng.uniform(width_lo, width_hi)
    margin = int(math.ceil(pen + 2))
    minx = min(p[0] for p in points) - margin
    miny = min(p[1] for p in points) - margin
    w = int(math.ceil(max(p[0] for p in points) - minx + margin))
    h = int(math.ceil(max(p[1] for p in points) - miny + margin))
    cover = [0.0] * (w * h)
    n = len(points)
    for i, (px, py) in enumerate(points):
        taper = min(1.0, 4.0 * min(i, n - 1 - i) / n + 0.3)
        r = pen * taper
        ix, iy = px - minx, py - miny
        for yy in range(int(iy - r - 1), int(iy + r + 2)):
            for xx in range(int(ix - r - 1), int(ix + r + 2)):
                if 0 <= xx < w and 0 <= yy < h:
                    d = math.hypot(xx + 0.5 - ix, yy + 0.5 - iy)
                    c = 1.0 - smooth(r - 0.7, r + 0.7, d)
                    k = yy * w + xx
                    if c > cover[k]:
                        cover[k] = c
    return w, h, [clamp8(c) for c in cover]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "config")
    rng = random.Random(20261214)
    collections = {
        "film-stains": [stain(rng) for _ in range(14)],
        "dust": [speck(rng) for _ in range(48)],
        "hairs": [fibre(rng, rng.randint(60, 200), 0.7, 1.6) for _ in range(16)],
    }
    for name, stamps in collections.items():
        folder = os.path.join(root, "stamps", name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".gmi"), "wb") as f:
            f.write(gmi(stamps))


if __name__ == "__main__":
    main()
