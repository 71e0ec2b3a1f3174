"""scripts/run.sh in a made-up checkout: deps.sh, the demo's second script,
cmake and vzhost are stand-ins that write down where and how they ran.
Called with arguments from another folder, the script builds in the
checkout and runs vzhost in the caller's folder; without arguments it
renders the demo into the checkout's out/."""
import os
import shutil
import subprocess
import unittest

import stubs

# vzhost's stand-in reads each --input file and writes its --out file, as
# the real one would, relative to its working folder.
VZHOST_BODY = r"""
while [ $# -gt 0 ]; do
  case "$1" in
    --input) cat "${2#*=}" >/dev/null || exit 1; shift ;;
    --out) echo rendered >"$2" || exit 1; shift ;;
  esac
  shift
done
"""


class RunShTest(stubs.ScratchTest):
    def setUp(self):
        super().setUp()
        self.checkout = self.path("checkout")
        self.log = self.path("calls.txt")
        self.bin = self.path("bin")
        os.makedirs(os.path.join(self.checkout, "scripts"))
        shutil.copy(os.path.join(stubs.SOURCE_DIR, "scripts", "run.sh"), os.path.join(self.checkout, "scripts"))
        stubs.write_stub(os.path.join(self.checkout, "scripts", "deps.sh"), "deps", self.log)
        stubs.write_stub(os.path.join(self.checkout, "scripts", "trails_demo.sh"), "trails", self.log)
        stubs.write_stub(os.path.join(self.checkout, "build", "dev", "tools", "vzhost"), "vzhost", self.log,
                         VZHOST_BODY)
        stubs.write_stub(os.path.join(self.bin, "cmake"), "cmake", self.log, 'exit "${CMAKE_STATUS:-0}"')
        self.work = self.path("work")
        os.makedirs(self.work)

    def run_script(self, script, args, env=None):
        full = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""), **(env or {}))
        return subprocess.run(["bash", script] + args, cwd=self.work, env=full, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)

    def test_arguments_run_vzhost_in_the_callers_folder(self):
        args = ["--node", "Q_ColorOps", "--input", "Source=a.ppm", "--out", "res.ppm"]
        for how, script in (("absolute", os.path.join(self.checkout, "scripts", "run.sh")),
                            ("relative", os.path.join("..", "checkout", "scripts", "run.sh"))):
            with self.subTest(how):
                for name in os.listdir(self.work):
                    os.unlink(os.path.join(self.work, name))
                if os.path.exists(self.log):
                    os.unlink(self.log)
                stubs.write_file(os.path.join(self.work, "a.ppm"), "P6 1 1 255\n\0\0\0")
                before = stubs.tree(self.checkout)
                r = self.run_script(script, args)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(self.work, "res.ppm")) as f:
                    self.assertEqual(f.read(), "rendered\n")
                self.assertEqual(stubs.tree(self.checkout), before, "the checkout changed")
                calls = stubs.read_calls(self.log)
                self.assertEqual([c[:2] for c in calls],
                                 [["deps", self.checkout], ["cmake", self.checkout], ["cmake", self.checkout],
                                  ["vzhost", self.work]])
                self.assertEqual(calls[-1][2:], args)

    def test_without_arguments_the_demo_writes_into_the_checkout(self):
        for name in ("astronaut.ppm", "coffee.ppm"):
            stubs.write_file(os.path.join(self.checkout, "samples", name), "P6 1 1 255\n\0\0\0")
        r = self.run_script(os.path.join(self.checkout, "scripts", "run.sh"), [])
        self.assertEqual(r.returncode, 0, r.stderr)
        calls = stubs.read_calls(self.log)
        self.assertEqual([c[:2] for c in calls],
                         [["deps", self.checkout], ["cmake", self.checkout], ["cmake", self.checkout],
                          ["vzhost", self.checkout], ["vzhost", self.checkout], ["trails", self.checkout]])
        self.assertEqual(sorted(os.listdir(os.path.join(self.checkout, "out"))),
                         ["astronaut_coffee_wipe.ppm", "astronaut_hue.ppm"])
        self.assertEqual(os.listdir(self.work), [])

    def test_a_failed_build_runs_nothing(self):
        r = self.run_script(os.path.join(self.checkout, "scripts", "run.sh"), ["--list"], {"CMAKE_STATUS": "3"})
        self.assertEqual(r.returncode, 3)
        self.assertNotIn("vzhost", [c[0] for c in stubs.read_calls(self.log)])


if __name__ == "__main__":
    unittest.main()
