"""scripts/tiff_sweep.py: the sweep of samples/coffee.ppm through this
build's vzhost (as both builds) passes, with the copies tiffcp cannot write
whole listed apart; and whether the sweep passes, fails, stops at an error
or is interrupted, its folder under $TMPDIR goes (unless --keep names one)."""
import os
import re
import shutil
import subprocess
import sys
import unittest

import stubs

SWEEP = os.path.join(stubs.SOURCE_DIR, "scripts", "tiff_sweep.py")
SUMMARY = re.compile(r"^161 copies: \d+ read alike by all three, (\d+) failed, \d+ that tiffcp does not write whole$")


class TiffSweepTest(stubs.ScratchTest):
    def setUp(self):
        super().setUp()
        self.tmp = self.path("tmp")
        os.makedirs(self.tmp)
        # A picture of 8 x 6 pixels.
        self.picture = self.path("small.ppm")
        with open(self.picture, "wb") as f:
            f.write(b"P6\n8 6\n255\n" + bytes((x * 30 + y * 7 + c * 80) % 256
                                               for y in range(6) for x in range(8) for c in range(3)))

    def sweep(self, args, **env):
        return subprocess.run([sys.executable, SWEEP] + args, cwd=self.scratch,
                              env=dict(os.environ, TMPDIR=self.tmp, **env),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1000)

    def test_coffee_reads_alike(self):
        vzhost = os.environ["VZHOST"]
        # vzhost's configuration folder holds the shipped settings: the
        # checkout's config/, its default, holds what use left there.
        config = self.path("config")
        os.makedirs(config)
        shutil.copyfile(os.path.join(stubs.SOURCE_DIR, "config", "q_config.text"), os.path.join(config, "q_config.text"))
        r = self.sweep(["--old", vzhost, "--new", vzhost, os.path.join(stubs.SOURCE_DIR, "samples", "coffee.ppm")],
                       DODADIVA_DOROD_ADO=config)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        self.assertRegex(lines[-1], SUMMARY)
        self.assertEqual([l for l in lines if l.startswith("failed")], [])
        # tiffcp leaves JBIG tiles empty, saying so, and ends with status 0.
        for side in (16, 256, 1024):
            self.assertIn("unwritten  coffee-bilevel.jbig.tiles%d: tiffcp: " % side, r.stdout)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_the_folder_goes_at_every_end(self):
        false = shutil.which("false")
        # Sends the sweep (its parent) a signal, as an interrupt would.
        signals = self.path("signal")
        stubs.write_file(signals, '#!/bin/sh\nkill -"$SWEEP_SIGNAL" "$PPID"\nexit 1\n', executable=True)
        # arguments, signal, status, words of the output
        cases = [
            (["--old", false, "--new", false, self.picture], "", 1, "161 copies: 0 read alike by all three, "),
            (["--old", false, "--new", false, self.path("missing.ppm")], "", 1, "missing.ppm"),
            (["--jobs", "1", "--old", signals, "--new", false, self.picture], "INT", 130, "interrupted"),
            (["--jobs", "1", "--old", signals, "--new", false, self.picture], "TERM", 143, ""),
        ]
        for args, number, status, words in cases:
            with self.subTest(args=args[-3:], signal=number):
                r = self.sweep(args, SWEEP_SIGNAL=number)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(words, r.stdout + r.stderr)
                self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
