"""What the tests of the scripts share: a scratch folder of the test's own
under $TMPDIR, and stand-in programs that write down how they were called.

The tests take the checkout from $VZ_SOURCE_DIR (CTest sets it) and write
only under their scratch folder, which goes when the test ends."""
import os
import shutil
import stat
import tempfile
import unittest

SOURCE_DIR = os.environ.get("VZ_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class ScratchTest(unittest.TestCase):
    """A test case with a fresh folder of its own (self.scratch)."""

    def setUp(self):
        self.scratch = os.path.realpath(tempfile.mkdtemp(prefix=type(self).__name__ + "-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)


def write_file(path, text, executable=False):
    """Writes text to path, making its folders; executable makes it a program."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def write_stub(path, name, log, body=""):
    """A shell program at path that appends a line to the file log, "name",
    its working folder and its arguments, separated by tabs, then runs body."""
    write_file(path, "#!/bin/sh\n"
               "{ printf '%%s\\t%%s' %s \"$(pwd)\"; for a in \"$@\"; do printf '\\t%%s' \"$a\"; done; echo; } >> '%s'\n"
               "%s\n" % (name, log, body), executable=True)


def read_calls(log):
    """The calls a stub wrote down: lists of name, working folder, arguments."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [line.rstrip("\n").split("\t") for line in f]


def tree(folder):
    """Every file and folder under folder, by relative path, with the bytes of the files."""
    out = {}
    for top, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(top, d), folder)] = None
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                out[os.path.relpath(os.path.join(top, name), folder)] = f.read()
    return out
