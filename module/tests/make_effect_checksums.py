#!/usr/bin/env python3
"""Writes the table of effect checksums that effect_checksums_test.cpp holds
every render against: each effect of every node type that vzhost lists,
rendered at its defaults with the sample photographs as inputs (astronaut,
coffee, rocket, in input order), and the FNV-1a 64 hash of the PAM it writes.
Effects that do not render are left out of the table.

    python3 module/tests/make_effect_checksums.py build/dev/tools/vzhost > module/tests/data/effect_checksums.txt
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLES = [os.path.join(ROOT, "samples", n + ".ppm") for n in ("astronaut", "coffee", "rocket")]


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def split_list(text):
    return [x.strip() for x in text.split(",") if x.strip()]


def main():
    vzhost = sys.argv[1]
    listing = subprocess.run([vzhost, "--list"], capture_output=True, text=True, check=True).stdout
    print("# node\teffect\tfnv1a64 of the PAM at defaults (module/tests/make_effect_checksums.py)")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.pam")
        for line in listing.splitlines():
            if ": inputs " not in line or "; effects " not in line:
                continue
            node, rest = line.split(": inputs ", 1)
            inputs, effects = rest.split("; effects ", 1)
            inputs = [] if inputs == "none" else [i.rstrip("*") for i in split_list(inputs)]
            for effect in split_list(effects):
                if effect in ("?", "..."):
                    continue
                args = [vzhost, "--node", node, "--effect", effect.replace(" ", "_")]
                for k, name in enumerate(inputs):
                    args += ["--input", name + "=" + SAMPLES[k % len(SAMPLES)]]
                args += ["--out", out]
                if os.path.exists(out):
                    os.remove(out)
                r = subprocess.run(args, capture_output=True, text=True, timeout=120)
                if r.returncode != 0 or not os.path.exists(out) or "Error" in r.stderr:
                    print("skip %s %s: %s" % (node, effect, (r.stderr.strip().splitlines() or ["?"])[-1]),
                          file=sys.stderr)
                    continue
                with open(out, "rb") as f:
                    h = fnv1a64(f.read())
                print("%s\t%s\t%016x" % (node, effect, h))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
