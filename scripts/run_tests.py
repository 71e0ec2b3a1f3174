#!/usr/bin/env python3
"""Runs every test program of one or more builds, each program as one process.

The tests a build holds, with their working folders and environments, come
from CTest (`ctest --show-only=json-v1`). The GoogleTest cases of one program
are run together, by one process of that program with all its cases in
order, so that a case that leaves process-wide state behind breaks the cases
after it instead of passing alone; the programs run in parallel with each
other. Other CTest entries (the fuzz corpus replays, the scripts' tests) run as they are.

A program split into shards (--shards PROGRAM=N) runs as N processes. Each
shard gets a list of the program's cases (--gtest_filter) so that the shards
take about the same time by the cases' times in the last run
(<results>/case-seconds.json); cases without a time count as the mean one.
Without any times the cases are dealt out in turn, as GoogleTest's own
sharding does.

Each program gets a fresh temporary folder of its own (TMPDIR, TEST_TMPDIR,
HOME), removed when it passes; a program that leaves anything in its TMPDIR
fails. Run as root where mount namespaces can be made, each program has a
/tmp of its own too, and fails when it leaves anything there. --env
NAME=VALUE sets a variable for every program over what CTest gives it (e.g.
VZ_SOURCE_DIR, the source tree the tests read their data from). Its GoogleTest
XML is kept in
<results>/<program>.xml, where <results> is <build>/test-results unless
--results names another folder. The failing tests are printed with their
output; a program that crashes or hangs is reported as failed with the tail of
its output. The last line is "N passed, M failed"; the exit status is 1 when
anything failed.

    run_tests.py [options] BUILD[:PROGRAM,...] ...

BUILD is a build folder; after a colon, the only programs to run from it
(e.g. build/plain:evaluator_tests,kernels_tests).
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

# intercept_tls_get_addr=0: the sanitizer runtime of g++ 12 takes a block of
# dynamic TLS that happens to lie at a certain offset in its page for one with
# an old glibc's header, reads a range from the words before it, and its leak
# check then crashes at exit ("Tracer caught signal 11"), whether or not
# anything leaked, depending only on where the allocator put the block.
SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}
OUTPUT_LINES = 400  # lines of a failing program's output that are printed


class Job:
    """One process to run: a GoogleTest program, or one plain CTest entry."""

    def __init__(self, build, label, command, cwd, env, tests, gtest, will_fail=False):
        self.build = build
        self.label = label          # e.g. "evaluator_tests" or "fuzz_replay.lut"
        self.command = command
        self.cwd = cwd
        self.env = env              # changes to the environment: name -> value or None
        self.tests = tests          # CTest names of the cases this process runs
        self.gtest = gtest
        self.will_fail = will_fail
        self.passed = []
        self.failed = []            # (name, message)
        self.skipped = []
        self.not_run = []
        self.aliases = set()        # other names of the cases that ran
        self.problem = None         # what went wrong with the process itself
        self.output = ""
        self.seconds = 0.0
        self.shard = None           # (index, count) of a program split into shards
        self.program = label        # the label of the whole program a shard belongs to
        self.case_seconds = {}      # GoogleTest name of each case that ran -> its seconds


def ctest_entries(build):
    """CTest's tests of a build. CTest writes its log in the folder it
    lists; a build this user may not write (another user's) is listed from a
    folder of the runner's own whose test file names it."""
    def listed(folder):
        out = subprocess.run(["ctest", "--test-dir", folder, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out).get("tests", [])

    log = os.path.join(build, "Testing", "Temporary")
    if os.access(log if os.path.isdir(log) else build, os.W_OK):
        return listed(build)
    with tempfile.TemporaryDirectory(prefix="vztests-ctest-") as top:
        with open(os.path.join(top, "CTestTestfile.cmake"), "w") as f:
            f.write('subdirs("%s")\n' % build.replace('"', '\\"'))
        return listed(top)


def props_of(entry):
    return {p["name"]: p["value"] for p in entry.get("properties", [])}


def env_changes(props):
    """The environment a CTest entry asks for, as name -> value (None: unset)."""
    env = {}
    for item in props.get("ENVIRONMENT", []):
        name, _, value = item.partition("=")
        env[name] = value
    for item in props.get("ENVIRONMENT_MODIFICATION", []):
        name, _, rest = item.partition("=")
        op, _, value = rest.partition(":")
        old = env.get(name, os.environ.get(name))
        if op == "reset":
            env[name] = os.environ.get(name)
        elif op == "set":
            env[name] = value
        elif op == "unset":
            env[name] = None
        elif op == "string_append":
            env[name] = (old or "") + value
        elif op == "string_prepend":
            env[name] = value + (old or "")
        elif op == "path_list_append":
            env[name] = (old + os.pathsep if old else "") + value
        elif op == "path_list_prepend":
            env[name] = value + (os.pathsep + old if old else "")
        elif op in ("cmake_list_append", "cmake_list_prepend"):
            parts = [p for p in (old or "").split(";") if p]
            parts = parts + [value] if op == "cmake_list_append" else [value] + parts
            env[name] = ";".join(parts)
    return env


def jobs_of(build, only, shards):
    """The processes that run a build's tests (only the named programs when
    only is given); a program named in shards runs as that many processes,
    each taking its share of the cases by GoogleTest's sharding."""
    groups = {}
    plain = []
    seen_programs = set()
    for entry in ctest_entries(build):
        props = props_of(entry)
        command = entry.get("command") or []
        name = entry["name"]
        if name.endswith("_NOT_BUILT"):
            program = name[: -len("_NOT_BUILT")]
            if only is None or program in only:
                seen_programs.add(program)
                plain.append(Job(build, program, None, build, {}, [name], False))
            continue
        if props.get("DISABLED") or not command:
            continue
        cwd = props.get("WORKING_DIRECTORY") or os.path.dirname(command[0]) or build
        env = env_changes(props)
        program = os.path.basename(command[0])
        if any(a.startswith("--gtest_filter=") for a in command[1:]):
            if only is not None and program not in only:
                continue
            seen_programs.add(program)
            rest = [a for a in command[1:]
                    if not a.startswith("--gtest_filter=") and a != "--gtest_also_run_disabled_tests"]
            key = (command[0], tuple(rest), cwd, tuple(sorted(env.items(), key=str)))
            if key not in groups:
                groups[key] = Job(build, program, [command[0]] + rest, cwd, env, [], True)
            groups[key].tests.append(name)
        else:
            if only is not None and name not in only and program not in only:
                continue
            seen_programs.add(program)
            seen_programs.add(name)
            plain.append(Job(build, name, command, cwd, env, [name], False,
                             will_fail=bool(props.get("WILL_FAIL"))))
    jobs = list(groups.values())
    # Two groups of one program (differing in folder or environment) get
    # labels of their own.
    labels = {}
    for job in jobs:
        labels.setdefault(job.label, []).append(job)
    for label, same in labels.items():
        if len(same) > 1:
            for i, job in enumerate(same):
                job.label = f"{label}#{i + 1}"
    split = []
    for job in jobs:
        count = shards.get(job.label, 1)
        for index in range(count):
            part = Job(build, job.label if count == 1 else f"{job.label}[{index + 1}of{count}]",
                       job.command, job.cwd, dict(job.env), job.tests, True)
            part.program = job.label
            if count > 1:
                part.shard = (index, count)
            split.append(part)
    jobs = split + plain
    if only is not None:
        for program in sorted(only - seen_programs):
            missing = Job(build, program, None, build, {}, [program], False)
            missing.problem = "no such test program in this build"
            jobs.append(missing)
    return jobs


def list_cases(job):
    """The GoogleTest names of a program's cases (--gtest_list_tests), or
    None when the program does not list them."""
    env = dict(os.environ)
    for name, value in job.env.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    try:
        out = subprocess.run(job.command + ["--gtest_list_tests"], cwd=job.cwd, env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=300).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    cases, suite = [], None
    for line in out.splitlines():
        text = line.split("#", 1)[0].rstrip()
        if not text:
            continue
        if not line.startswith(" "):
            suite = text if text.endswith(".") else None
        elif suite:
            cases.append(suite + text.strip())
    return cases or None


def share_cases(parts, seconds):
    """Gives each shard of one program its list of cases (--gtest_filter):
    by the cases' last times, longest first to the shard with the least so
    far; cases without a time count as the mean of the others. Without any
    times, or when the program cannot list its cases, GoogleTest's own
    sharding deals them out in turn."""
    count = len(parts)
    cases = list_cases(parts[0])
    known = [seconds[c] for c in cases or [] if c in seconds]
    if not cases or not known:
        for part in parts:
            part.env.update(GTEST_TOTAL_SHARDS=str(count), GTEST_SHARD_INDEX=str(part.shard[0]))
        return
    cases = [c for c in cases if "DISABLED_" not in c]
    mean = sum(known) / len(known)
    cost = {c: seconds.get(c, mean) for c in cases}
    loads = [0.0] * count
    shares = [[] for _ in range(count)]
    for case in sorted(cases, key=lambda c: (-cost[c], c)):
        k = loads.index(min(loads))
        shares[k].append(case)
        loads[k] += cost[case]
    for part, share, load in zip(parts, shares, loads):
        part.command = part.command + ["--gtest_filter=" + (":".join(share) or "-*")]
        part.expected_seconds = load


def kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def read_tail(path, lines):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    rows = text.splitlines()
    if len(rows) > lines:
        rows = [f"... ({len(rows) - lines} lines above left out; whole output in {path})"] + rows[-lines:]
    return "\n".join(rows)


def read_xml(job, path):
    """Fills the job's results from its GoogleTest XML; False when there is
    no readable XML."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return False
    for suite in root.iter("testsuite"):
        for case in suite.iter("testcase"):
            name = f'{case.get("classname")}.{case.get("name")}'
            try:
                job.case_seconds[name] = float(case.get("time") or 0)
            except ValueError:
                pass
            # CTest names a value-parameterised case by its value where
            # GoogleTest numbers it.
            if case.get("value_param") is not None and "/" in case.get("name"):
                job.aliases.add(re.sub(r"/\d+$", "/" + case.get("value_param"), name))
            failures = case.findall("failure") + case.findall("error")
            if failures:
                job.failed.append((name, "\n".join((f.get("message") or "") for f in failures)))
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                job.skipped.append(name)
            elif case.get("status") == "notrun" or case.get("result") == "suppressed":
                continue
            else:
                job.passed.append(name)
    return True


def read_log(job, text):
    """Fills the job's results from GoogleTest's console output (when the
    program died before it wrote its XML)."""
    started, finished = [], set()
    for line in text.splitlines():
        m = re.match(r"\[ RUN      \] (\S+)", line)
        if m:
            started.append(m.group(1))
            continue
        m = re.match(r"\[       OK \] (\S+)", line)
        if m:
            job.passed.append(m.group(1))
            finished.add(m.group(1))
            continue
        m = re.match(r"\[  FAILED  \] (\S+) \(", line)
        if m and m.group(1) not in finished:
            job.failed.append((m.group(1), ""))
            finished.add(m.group(1))
            continue
        m = re.match(r"\[  SKIPPED \] (\S+) \(", line)
        if m and m.group(1) not in finished:
            job.skipped.append(m.group(1))
            finished.add(m.group(1))
    for name in started:
        if name not in finished:
            job.failed.append((name, "the program ended inside this test"))
            finished.add(name)


def is_below(path, folder):
    """Whether path (its real path) is folder or lies below it."""
    path = os.path.realpath(path)
    return path == folder or path.startswith(folder + "/")


_private_tmp_works = None
_private_tmp_lock = threading.Lock()


def private_tmp_works():
    """Whether a program can be given a /tmp of its own here: as root, where
    unshare can make a mount namespace and mount a folder over /tmp in it."""
    global _private_tmp_works
    with _private_tmp_lock:
        if _private_tmp_works is None:
            _private_tmp_works = probe_private_tmp()
    return _private_tmp_works


def probe_private_tmp():
    """Tries it once: a folder mounted over /tmp in a namespace of its own."""
    works = False
    if os.geteuid() == 0 and shutil.which("unshare") and shutil.which("mount"):
        probe = tempfile.mkdtemp(prefix="vztests-probe-")
        try:
            open(os.path.join(probe, "seen"), "w").close()
            works = subprocess.run(
                ["unshare", "-m", "--", "sh", "-c", 'mount --rbind "$1" /tmp && test -e /tmp/seen',
                 "sh", probe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, timeout=60).returncode == 0
        except (OSError, subprocess.SubprocessError):
            pass
        finally:
            shutil.rmtree(probe, ignore_errors=True)
    return works


def with_private_tmp(job, command, work, results):
    """The command that runs `command` in a mount namespace of its own, with
    the folder <work>/slash-tmp (mode 1777, as /tmp) mounted over /tmp, so
    that what the program writes to the machine's /tmp lands there; the work
    folder stays at its own name inside (bound at the same place below the
    new /tmp), so its TMPDIR and HOME do not move. Answers the command and
    that folder, or the command as it is and None where the program cannot
    have a /tmp of its own (not root, no namespaces, or the program, its
    build or its sources lie in /tmp)."""
    if not private_tmp_works():
        return command, None
    sources = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if any(is_below(p, "/tmp") for p in (sources, job.build, job.cwd, results, command[0])):
        return command, None
    work = os.path.realpath(work)
    own = os.path.join(work, "slash-tmp")
    os.mkdir(own)
    os.chmod(own, 0o1777)
    if not is_below(work, "/tmp"):
        script = 'mount --rbind "$1" /tmp && shift && exec "$@"'
        return ["unshare", "-m", "--", "sh", "-c", script, "sh", own] + command, own
    # The folders from /tmp down to the work folder, as they are there.
    inside, real = own, "/tmp"
    for part in os.path.relpath(work, "/tmp").split("/"):
        inside, real = os.path.join(inside, part), os.path.join(real, part)
        os.mkdir(inside)
        st = os.stat(real)
        os.chown(inside, st.st_uid, st.st_gid)
        os.chmod(inside, st.st_mode & 0o7777)
    script = 'mount --bind "$1" "$2" && mount --rbind "$3" /tmp && shift 3 && exec "$@"'
    return ["unshare", "-m", "--", "sh", "-c", script, "sh", work, inside, own] + command, own


def left_behind(job, tmpdir, own_tmp):
    """Fails a program that left anything in its temporary folder, when it
    passed otherwise (a failed test keeps its files there to look at), or
    wrote anything into the machine's /tmp, when it ran with a /tmp of its
    own (own_tmp, from with_private_tmp): other than the way to its work
    folder, whatever is there it made."""
    problems = []
    if not job.failed and not job.problem and not job.not_run:
        try:
            names = sorted(os.listdir(tmpdir))
        except OSError:
            names = []
        if names:
            problems.append("left in its temporary folder: " + ", ".join(names))
    if own_tmp is not None:
        work = os.path.dirname(own_tmp)
        way = os.path.relpath(work, "/tmp").split("/") if is_below(work, "/tmp") else []
        names, folder, shown = [], own_tmp, "/tmp/"
        while True:
            step = way.pop(0) if way else None
            try:
                names += [shown + n for n in sorted(os.listdir(folder)) if n != step]
            except OSError:
                pass
            if step is None or not way:
                break
            folder, shown = os.path.join(folder, step), shown + step + "/"
        if names:
            problems.append("left in the machine's /tmp: " + ", ".join(names))
    if problems:
        job.problem = "; ".join(([job.problem] if job.problem else []) + problems)


def run_job(job, scratch, results, extra_args, timeout):
    start = time.monotonic()
    if job.command is None:
        job.problem = job.problem or "the program was not built"
        job.failed = [(t, job.problem) for t in job.tests]
        return job
    work = tempfile.mkdtemp(prefix=re.sub(r"[^\w.-]", "_", job.label) + "-", dir=scratch)
    env = dict(os.environ)
    for name, value in SANITIZER_ENV.items():
        env.setdefault(name, value)
    for name, value in job.env.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    tmp = os.path.join(work, "tmp")
    home = os.path.join(work, "home")
    os.makedirs(tmp)
    os.makedirs(home)
    # Open to search as /tmp is, for the tests that act as another user in a
    # folder of their own.
    for folder in (work, tmp):
        os.chmod(folder, 0o755)
    env["TMPDIR"] = env["TEST_TMPDIR"] = tmp
    env["HOME"] = home
    command = list(job.command)
    xml = None
    if job.gtest:
        xml = os.path.join(results, re.sub(r"[^\w.-]", "_", job.label) + ".xml")
        if os.path.exists(xml):
            os.remove(xml)
        command += [f"--gtest_output=xml:{xml}"] + extra_args
    command, own_tmp = with_private_tmp(job, command, work, results)
    log = os.path.join(work, "output.txt")
    with open(log, "wb") as out:
        try:
            proc = subprocess.Popen(command, cwd=job.cwd, env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        except OSError as e:
            job.problem = f"could not start: {e}"
            job.failed = [(t, job.problem) for t in job.tests]
            return job
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill_group(proc)
            proc.wait()
            code = None
        # Whatever the program left running in its group goes with it.
        kill_group(proc)
    job.seconds = time.monotonic() - start
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    if job.gtest:
        have_xml = code is not None and read_xml(job, xml)
        if not have_xml:
            read_log(job, text)
        ran = set(job.passed) | set(job.skipped) | {n for n, _ in job.failed}
        missing = len(job.tests) - len(ran)
        if missing > 0 and job.shard is None:
            unknown = [t for t in job.tests if t not in ran and t not in job.aliases]
            job.not_run = (unknown + ["(unnamed)"] * missing)[:missing]
        if code is None:
            job.problem = f"did not finish within {timeout} seconds"
        elif code < 0:
            job.problem = f"killed by signal {-code}"
        elif code != 0 and not job.failed:
            job.problem = f"exited with status {code} after its tests"
        elif not have_xml:
            job.problem = f"exited with status {code} without writing its results"
    else:
        ok = code == 0 if not job.will_fail else code not in (0, None)
        if code is None:
            job.problem = f"did not finish within {timeout} seconds"
        elif code < 0 and not job.will_fail:
            job.problem = f"killed by signal {-code}"
        if ok and job.problem is None:
            job.passed = list(job.tests)
        else:
            job.failed = [(t, job.problem or f"exited with status {code}") for t in job.tests]
    left_behind(job, env["TMPDIR"], own_tmp)
    if job.failed or job.problem or job.not_run:
        job.output = read_tail(log, OUTPUT_LINES)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return job


def failed_count(job):
    n = len(job.failed) + len(job.not_run)
    if job.problem and n == 0:
        n = 1
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("builds", nargs="+", metavar="BUILD[:PROGRAM,...]")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 4,
                    help="programs run at once (default: the number of processors)")
    ap.add_argument("--timeout", type=float, default=float(os.environ.get("VZ_TEST_TIMEOUT", 1200)),
                    help="seconds one program may take (default 1200, or $VZ_TEST_TIMEOUT)")
    ap.add_argument("--shuffle", type=int, metavar="SEED",
                    help="run each program's tests in a shuffled order (--gtest_random_seed=SEED)")
    ap.add_argument("--shards", action="append", default=[], metavar="PROGRAM=N",
                    help="run PROGRAM as N processes, each with its share of the cases")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                    help="set NAME for every program, over its CTest environment")
    ap.add_argument("--results", metavar="DIR",
                    help="where the XML and the times go (default: <build>/test-results)")
    ap.add_argument("-v", "--verbose", action="store_true", help="print every test's name and result")
    args = ap.parse_args()

    extra = []
    if args.shuffle is not None:
        extra = ["--gtest_shuffle", f"--gtest_random_seed={args.shuffle}"]

    overrides = {}
    for item in args.env:
        name, eq, value = item.partition("=")
        if not name or not eq:
            print(f"--env {item}: give NAME=VALUE", file=sys.stderr)
            return 2
        overrides[name] = value

    shards = {}
    for item in args.shards:
        program, _, count = item.partition("=")
        shards[program] = max(1, int(count))
    jobs = []
    for spec in args.builds:
        build, _, names = spec.partition(":")
        if not os.path.isdir(build):
            print(f"{build}: no such build folder", file=sys.stderr)
            return 2
        build = os.path.abspath(build)
        only = set(n for n in names.split(",") if n) if names else None
        jobs += jobs_of(build, only, shards)
    for job in jobs:
        job.env.update(overrides)
    if not jobs:
        print("no tests found", file=sys.stderr)
        print("0 passed, 1 failed")
        return 1

    def results_of(build):
        if args.results:
            return os.path.join(os.path.abspath(args.results), re.sub(r"[^\w.-]", "_", os.path.relpath(build)))
        return os.path.join(build, "test-results")

    # The last run's times: of each process, and of each case of a program.
    times, case_seconds = {}, {}
    for build in {j.build for j in jobs}:
        try:
            with open(os.path.join(results_of(build), "seconds.json")) as f:
                times.update({(build, k): v for k, v in json.load(f).items()})
        except (OSError, ValueError):
            pass
        try:
            with open(os.path.join(results_of(build), "case-seconds.json")) as f:
                case_seconds[build] = json.load(f)
        except (OSError, ValueError):
            case_seconds[build] = {}
    sharded = {}
    for j in jobs:
        if j.shard is not None and j.command is not None:
            sharded.setdefault((j.build, j.program), []).append(j)
    for (build, program), parts in sharded.items():
        share_cases(parts, case_seconds[build].get(program, {}))
    # Longest first, by the last run's times, else by the number of tests.
    jobs.sort(key=lambda j: (-getattr(j, "expected_seconds", times.get((j.build, j.label), 0.0)),
                             -len(j.tests)))

    scratch = tempfile.mkdtemp(prefix="vztests-")
    os.chmod(scratch, 0o755)
    lock = threading.Lock()
    done = [0]
    short = {b: os.path.relpath(b) for b in {j.build for j in jobs}}
    many_builds = len(short) > 1

    def one(job):
        results = results_of(job.build)
        os.makedirs(results, exist_ok=True)
        run_job(job, scratch, results, extra if job.gtest else [], args.timeout)
        with lock:
            done[0] += 1
            failed = failed_count(job)
            state = "FAIL" if failed else "ok"
            where = f"{short[job.build]}: " if many_builds else ""
            print(f"[{done[0]:3d}/{len(jobs)}] {state:4s} {where}{job.label}: {len(job.passed)} passed"
                  + (f", {failed} failed" if failed else "")
                  + (f", {len(job.skipped)} skipped" if job.skipped else "")
                  + f" ({job.seconds:.1f} s)", flush=True)
        return job

    start = time.monotonic()
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        finished = list(pool.map(one, jobs))

    # The shards of a program together must have run every case it holds.
    groups = {}
    for j in finished:
        if j.shard is not None and j.command is not None:
            groups.setdefault((j.build, j.program), []).append(j)
    for parts in groups.values():
        if any(j.problem for j in parts):
            continue
        ran, known = set(), set()
        for j in parts:
            ran |= set(j.passed) | set(j.skipped) | {n for n, _ in j.failed}
            known |= j.aliases
        # CTest and GoogleTest name some parameterised cases apart, so the
        # count decides and the names only say which.
        count = len(parts[0].tests) - len(ran)
        if count > 0:
            unknown = [t for t in parts[0].tests if t not in ran and t not in known]
            parts[0].not_run = (unknown + ["(unnamed)"] * count)[:count]

    for build in {j.build for j in finished}:
        seconds = {j.label: round(j.seconds, 1) for j in finished if j.build == build and j.seconds}
        # A program's times are those of this run (all its cases ran, in one
        # process or in its shards); programs that did not run keep theirs.
        cases = dict(case_seconds[build])
        ran = {j.program for j in finished if j.build == build and j.case_seconds}
        for program in ran:
            cases[program] = {}
        for j in finished:
            if j.build == build and j.case_seconds:
                cases[j.program].update({n: round(t, 2) for n, t in j.case_seconds.items()})
        try:
            with open(os.path.join(results_of(build), "seconds.json"), "w") as f:
                json.dump(seconds, f, indent=1, sort_keys=True)
            with open(os.path.join(results_of(build), "case-seconds.json"), "w") as f:
                json.dump(cases, f, indent=1, sort_keys=True)
        except OSError:
            pass

    passed = sum(len(j.passed) for j in finished)
    failed = sum(failed_count(j) for j in finished)
    skipped = sum(len(j.skipped) for j in finished)
    bad = [j for j in finished if failed_count(j)]
    if args.verbose:
        for j in finished:
            for n in j.passed:
                print(f"  passed  {j.label}  {n}")
            for n in j.skipped:
                print(f"  skipped {j.label}  {n}")
    for j in bad:
        where = f" ({short[j.build]})" if many_builds else ""
        print(f"\n==== {j.label}{where}: " + (j.problem or "failing tests"))
        print("command: " + " ".join(j.command or []) + f"\n  in {j.cwd}")
        for name, message in j.failed:
            print(f"FAILED {name}" + (f"\n{message.rstrip()}" if message else ""))
        if j.not_run:
            print(f"NOT RUN ({len(j.not_run)}): " + " ".join(j.not_run[:20])
                  + (" ..." if len(j.not_run) > 20 else ""))
        if j.output:
            print(f"---- output of {j.label}")
            print(j.output)
    if not bad:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        print(f"\nThe failing programs' folders are kept in {scratch}")
    print(f"\n{len(finished)} processes in {time.monotonic() - start:.0f} s"
          + (f"; {skipped} tests skipped" if skipped else ""))
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
