"""fuzz/vzhost_tiff_seeds.py run on a copy of the tracked seed corpus, as the
README's command runs it on the checkout, leaves every seed as it was, byte
for byte, though tiffcp's LERC and WebP copies are not made alike from run
to run."""
import os
import shutil
import subprocess
import sys
import unittest

import stubs

CORPUS = os.path.join(stubs.SOURCE_DIR, "fuzz", "corpus", "vzhost_tiff")


class TiffSeedsTest(stubs.ScratchTest):
    def test_the_tracked_seeds_stay_as_they_are(self):
        corpus = self.path("vzhost_tiff")
        shutil.copytree(CORPUS, corpus)
        for run in range(2):
            with self.subTest(run=run):
                r = subprocess.run([sys.executable, os.path.join(stubs.SOURCE_DIR, "fuzz", "vzhost_tiff_seeds.py"),
                                    corpus], cwd=self.scratch, stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True, timeout=600)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertRegex(r.stdout, r"^\d+ seeds in ")
                now, tracked = stubs.tree(corpus), stubs.tree(CORPUS)
                self.assertEqual(sorted(now), sorted(tracked))
                self.assertEqual([name for name in sorted(now) if now[name] != tracked[name]], [])


if __name__ == "__main__":
    unittest.main()
