"""scripts/deps.sh against stand-ins of dpkg-query (which says a chosen list
of packages is missing), apt-get, sudo and id, on a PATH that holds nothing
else but the few tools the script needs: what it runs and says as root and
as an ordinary user, with sudo and without."""
import os
import shutil
import subprocess
import unittest

import stubs

DPKG_QUERY = r"""
for p; do :; done
case " $MISSING " in *" $p "*) exit 1 ;; esac
printf 'install ok installed'
"""
APT_GET = r"""
case " $* " in *" update "*) [ -z "$UPDATE_FAILS" ] || { echo "E: $UPDATE_FAILS"; exit 100; } ;; esac
"""
INSTALL = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "--no-install-recommends"]
UPDATE = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "update"]


class DepsShTest(stubs.ScratchTest):
    def setUp(self):
        super().setUp()
        self.bash = shutil.which("bash")
        self.log = self.path("calls.txt")
        self.bin = self.path("bin")
        os.makedirs(self.bin)
        for tool in ("grep", "env", "seq", "sleep"):
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        stubs.write_stub(os.path.join(self.bin, "dpkg-query"), "dpkg-query", self.path("queries.txt"), DPKG_QUERY)
        stubs.write_stub(os.path.join(self.bin, "apt-get"), "apt-get", self.log, APT_GET)
        stubs.write_stub(os.path.join(self.bin, "id"), "id", self.path("ids.txt"), 'echo "$UID_IS"')

    def run_deps(self, uid, sudo, missing, update_fails=""):
        sudo_path = os.path.join(self.bin, "sudo")
        if sudo:
            stubs.write_stub(sudo_path, "sudo", self.log, 'exec "$@"')
        elif os.path.exists(sudo_path):
            os.unlink(sudo_path)
        if os.path.exists(self.log):
            os.unlink(self.log)
        env = {"PATH": self.bin, "HOME": self.scratch, "UID_IS": str(uid), "MISSING": " ".join(missing),
               "UPDATE_FAILS": update_fails}
        r = subprocess.run([self.bash, os.path.join(stubs.SOURCE_DIR, "scripts", "deps.sh")], cwd=self.scratch,
                           env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        return r, [c[:1] + c[2:] for c in stubs.read_calls(self.log)]

    def test_runs(self):
        # uid, sudo installed, packages missing, the update's failure;
        # status, calls (name and arguments), words the error output holds.
        cases = [
            (1000, False, [], "", 0, [], []),
            (0, False, [], "", 0, [], []),
            (1000, True, [], "", 0, [], []),
            (1000, False, ["time"], "", 1, [],
             ["missing packages: time", "root", "sudo",
              "apt-get update && apt-get install -y --no-install-recommends time\n"]),
            (1000, False, ["cmake", "time"], "", 1, [],
             ["missing packages: cmake time", "apt-get install -y --no-install-recommends cmake time\n"]),
            (0, False, ["time"], "", 0, [["apt-get"] + UPDATE[1:], INSTALL + ["time"]], []),
            (1000, True, ["cmake", "time"], "", 0,
             [["sudo", "env", "LC_ALL=C"] + UPDATE, ["apt-get"] + UPDATE[1:], ["sudo"] + INSTALL + ["cmake", "time"],
              INSTALL + ["cmake", "time"]], []),
            (1000, True, ["time"], "no network", 1,
             [["sudo", "env", "LC_ALL=C"] + UPDATE, ["apt-get"] + UPDATE[1:]],
             ["E: no network", "missing packages: time", "apt-get install -y --no-install-recommends time\n"]),
        ]
        for uid, sudo, missing, update_fails, status, calls, said in cases:
            with self.subTest(uid=uid, sudo=sudo, missing=missing, update_fails=update_fails):
                r, made = self.run_deps(uid, sudo, missing, update_fails)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(made, calls)
                for words in said:
                    self.assertIn(words, r.stderr)
                if status == 0:
                    self.assertEqual(r.stderr, "")


if __name__ == "__main__":
    unittest.main()
