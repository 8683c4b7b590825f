#!/usr/bin/env python3
"""Operator mutation testing: makes small faults in C++ sources, builds and runs the tests on each.

Usage: tools/mutate.py [--sample N] [--per-file N] [--seed S] [--list] [--only IDS] [--build DIR]
                       [--targets T...] [--map FILE] [--workers W] [--work-dir DIR] [--timeout SEC]
                       [--jobs J] [--test-jobs J] [--no-whole-suite] [--skip-clean-run] files...

Mutants: a comparison negated or made strict/non-strict, && and || swapped, an integer constant
moved by one, an if's condition made false (its body removed), an early return removed, a call
statement dropped. Comments, string and character literals and preprocessor lines are left alone.

Each mutant is written over its file, built and tested, and the file is always put back. A mutant
that does not build is stillborn. It is tested first by the tests chosen for its file: those of
the test sources that name the file's stem (ProgramCache.cpp: every suite of a test file that
mentions ProgramCache), or those a map names (tools/mutate-map.txt unless --map names another:
lines "glob: ctest-regex"; the first glob that matches the file's path wins). A mutant those tests pass with is
run against the whole ctest suite, end-to-end and serial tests among them, before it is called a
survivor; one the whole suite catches is reported "killed by the whole suite".

With --workers W above 1, each worker mutates a copy of the work tree of its own (sources as git
lists them, tracked and untracked) with a build directory of its own under --work-dir, built in
full once and then incrementally for each mutant; the mutants are shared out among the workers.
With one worker, the work tree and --build are used in place. Tests run through ctest, under Xvfb
when there is no DISPLAY or more than one worker; build and test output goes to <work-dir or
build>/mutate-logs/.
Paths are taken relative to the root of the git work tree the command runs in.
"""
import argparse
import fnmatch
import glob
import json
import os
import queue
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

KEYWORDS = {"return", "if", "while", "for", "switch", "sizeof", "delete", "throw", "case",
            "static_assert", "assert", "new", "do", "else", "catch", "alignof", "decltype",
            "typedef", "using", "goto", "co_return", "template", "operator"}


def mask(text):
    """The text with comments, literals and preprocessor lines blanked (newlines kept)."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            blank(i, j)
            i = j
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and not (i and (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.compile(r'R"([^(\s]*)\(').match(text, i)
            if not m:
                i += 1
                continue
            j = text.find(")" + m.group(1) + '"', m.end())
            j = n if j < 0 else j + len(m.group(1)) + 2
            blank(i, j)
            i = j
        elif c == '"' or (c == "'" and not (i and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i, min(j + 1, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def match_paren(m, i):
    """Index of the bracket closing the one at m[i], or -1."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    openc, close = m[i], pairs[m[i]]
    depth = 0
    for j in range(i, len(m)):
        if m[j] == openc:
            depth += 1
        elif m[j] == close:
            depth -= 1
            if depth == 0:
                return j
    return -1


def open_paren(m, j):
    """Index of the ( that the ) at m[j] closes, or -1."""
    depth = 0
    for k in range(j, -1, -1):
        depth += {")": 1, "(": -1}.get(m[k], 0)
        if depth == 0:
            return k
    return -1


def after_control(m, j):
    """Whether the ) at m[j] closes the condition of an if, for or while."""
    k = open_paren(m, j)
    return k > 0 and re.search(r"\b(if|for|while)\s*$", m[max(0, k - 12):k]) is not None


def prev_code(m, i):
    """Index of the last non-blank character before i, or -1."""
    j = i - 1
    while j >= 0 and m[j] in " \t\n":
        j -= 1
    return j


TEMPLATE_ARGS = re.compile(r"^[\w\s:,*&]*$")


def is_template_angle(m, start, op):
    line_start = m.rfind("\n", 0, start) + 1
    line_end = m.find("\n", start)
    line_end = len(m) if line_end < 0 else line_end
    if op == "<":
        before = m[line_start:start].rstrip()
        if before.endswith("operator") or not before or not (before[-1].isalnum() or before[-1] == "_"):
            return before.endswith("operator")
        close = m.find(">", start + 1, line_end)
        return close >= 0 and "&&" not in m[start + 1:close] and bool(TEMPLATE_ARGS.match(m[start + 1:close]))
    opening = m.rfind("<", line_start, start)
    if m[line_start:start].rstrip().endswith("operator") or m[start - 1:start] == "-":
        return True
    return opening >= 0 and "&&" not in m[opening + 1:start] and bool(TEMPLATE_ARGS.match(m[opening + 1:start]))


OPERATORS = re.compile(r"<=>|<<=|>>=|<<|>>|->|<=|>=|==|!=|&&|\|\||<|>")
SWAPS = {"==": ["!="], "!=": ["=="], "<": [">=", "<="], "<=": [">", "<"], ">": ["<=", ">="],
         ">=": ["<", ">"], "&&": ["||"], "||": ["&&"]}
INTEGER = re.compile(r"(?<![\w.])(?<![\d.][eE][+-])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.'])")
IF = re.compile(r"\bif\s*\(")
RETURN = re.compile(r"\breturn\b")
CALL = re.compile(r"[ \t]*((?:[A-Za-z_]\w*(?:::|\.|->))*([A-Za-z_]\w*))\s*\(")


def mutants(text):
    """Yields (start, end, replacement, kind) for one source text."""
    m = mask(text)
    for op in OPERATORS.finditer(m):
        o = op.group()
        if o in SWAPS and not ((o in "<>") and is_template_angle(m, op.start(), o)):
            for new in SWAPS[o]:
                yield op.start(), op.end(), new, "operator"
    for num in INTEGER.finditer(m):
        digits = num.group(1)
        value = int(digits, 16) if digits[:2].lower() == "0x" else int(digits)
        for new in (value + 1, value - 1):
            if new >= 0:
                shown = hex(new) if digits[:2].lower() == "0x" else str(new)
                yield num.start(1), num.end(1), shown, "constant"
    for cond in IF.finditer(m):
        open_ = cond.end() - 1
        close = match_paren(m, open_)
        if close > 0:
            inner = text[open_ + 1:close]
            yield open_ + 1, close, "false && (" + inner + ")", "if-false"
    for ret in RETURN.finditer(m):
        before = prev_code(m, ret.start())
        if before >= 0 and m[before] == "{":
            before = prev_code(m, before)
        guarded = before >= 0 and (m[before - 3:before + 1] == "else" or
                                   (m[before] == ")" and after_control(m, before)))
        end = m.find(";", ret.end())
        if guarded and end > 0 and "{" not in m[ret.end():end]:
            yield ret.start(), end + 1, ";", "return"
    for line in re.finditer(r"(?m)^.*$", m):
        call = CALL.match(m, line.start())
        if not call or {re.match(r"\w+", call.group(1)).group(), call.group(2)} & KEYWORDS:
            continue
        start = line.start() + len(call.group()) - len(call.group().lstrip())
        before = prev_code(m, start)
        if before >= 0 and m[before] not in ";{})" and m[before - 3:before + 1] != "else":
            continue
        close = match_paren(m, call.end() - 1)
        semi = close + 1
        while 0 < semi < len(m) and m[semi] in " \t\n":
            semi += 1
        if close > 0 and semi < len(m) and m[semi] == ";":
            yield start, semi + 1, ";", "call"


def squash(s):
    return " ".join(s.split())


class Mutant:
    def __init__(self, path, text, start, end, new, kind):
        self.path, self.kind = path, kind
        self.mutated = text[:start] + new + text[end:]
        self.line = text.count("\n", 0, start) + 1
        first = text.rfind("\n", 0, start) + 1
        last = text.find("\n", end)
        last = len(text) if last < 0 else last
        self.before = squash(text[first:last])
        tail = len(text) - last
        self.after = squash(self.mutated[first:len(self.mutated) - tail])

    def describe(self):
        return f"{self.path}:{self.line} [{self.kind}]\n    - {self.before}\n    + {self.after}"


def repo_root():
    out = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else os.getcwd()


def run(cmd, log, timeout=None, cwd=None):
    """Runs cmd with its output to log; returns the exit status, or None on a timeout."""
    with open(log, "ab") as out:
        out.write(("$ " + " ".join(cmd) + "\n").encode())
        out.flush()
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True, cwd=cwd)
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


SUITE = re.compile(r"^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST)\s*\(\s*(\w+)\s*,", re.M)


def read_map(path):
    """[(glob, regex)] from lines "glob: regex"; blank lines and # comments are skipped."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or ":" not in line:
                continue
            pattern, regex = line.split(":", 1)
            entries.append((pattern.strip(), regex.strip()))
    return entries


def chosen_tests(path, root, entries):
    """The ctest regex of the tests chosen for the source at path; "" for none."""
    for pattern, regex in entries:
        if fnmatch.fnmatch(path, pattern):
            return regex
    stem = os.path.splitext(os.path.basename(path))[0]
    word = re.compile(r"\b" + re.escape(stem) + r"\b")
    suites = set()
    for test in sorted(glob.glob(os.path.join(root, "tests", "*.cpp"))):
        with open(test, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if word.search(text) or os.path.basename(test).startswith(stem):
            suites.update(SUITE.findall(text))
    return "^(" + "|".join(sorted(suites)) + ")\\." if suites else ""


def copy_tree(root, dest):
    """The files of the work tree as git lists them, tracked and untracked, copied to dest."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=root,
                            capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        source, target = os.path.join(root, name), os.path.join(dest, name)
        if not os.path.lexists(source):
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.islink(source):
            os.symlink(os.readlink(source), target)
        elif os.path.isfile(source):
            shutil.copy2(source, target)


def cache_value(build, name, default):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return default


class Worker:
    """A work tree and its build directory; mutants are written over its sources."""

    def __init__(self, name, root, build, logs, args):
        self.name, self.root, self.build, self.logs, self.args = name, root, build, logs, args

    def build_cmd(self):
        return ["cmake", "--build", self.build, "-j", str(self.args.jobs), "--target"] + self.args.targets

    def ctest(self, regex=None, exclude=None):
        cmd = ["ctest", "--test-dir", self.build, "-j", str(self.args.test_jobs), "--stop-on-failure",
               "--timeout", "900"]
        if regex:
            cmd += ["-R", regex]
        if exclude:
            cmd += ["-E", exclude]
        # Workers' serial tests share no display: each run has an X server of its own.
        if not os.environ.get("DISPLAY") or self.args.workers > 1:
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -noreset"] + cmd
        return cmd

    def tests(self, log, regex, timeout, exclude=None):
        """"passed", "failed" or "timed out"."""
        status = run(self.ctest(regex, exclude), log, timeout)
        with open(log, errors="replace") as f:
            hung = "***Timeout" in f.read()
        return "timed out" if status is None or hung else "passed" if status == 0 else "failed"

    def prepare(self, source_root):
        """Copies the work tree and configures and builds it, unless it is the work tree itself."""
        log = os.path.join(self.logs, f"{self.name}-setup.log")
        open(log, "w").close()
        if self.root != source_root:
            shutil.rmtree(self.root, ignore_errors=True)
            copy_tree(source_root, self.root)
            configure = ["cmake", "-S", self.root, "-B", self.build, "-G",
                         cache_value(self.args.build, "CMAKE_GENERATOR", "Ninja"),
                         "-DCMAKE_BUILD_TYPE=" + cache_value(self.args.build, "CMAKE_BUILD_TYPE", "RelWithDebInfo")]
            if run(configure, log) != 0:
                return False
        return run(self.build_cmd(), log) == 0

    def verdict(self, mu, regex, log, timeout):
        path = os.path.join(self.root, mu.path)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(mu.mutated)
            if run(self.build_cmd(), log) != 0:
                return "stillborn"
            if regex:
                chosen = self.tests(log, regex, timeout)
                if chosen != "passed":
                    return "killed" if chosen == "failed" else chosen
            if self.args.no_whole_suite:
                return "survived"
            # The rest of the suite: the chosen tests passed already.
            whole = self.tests(log, None, timeout, exclude=regex)
            return {"passed": "survived", "failed": "killed by the whole suite"}.get(whole, whole)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    ap.add_argument("files", nargs="+")
    ap.add_argument("--sample", type=int, help="test at most N mutants, drawn at random")
    ap.add_argument("--per-file", type=int, help="test at most N mutants of each file, drawn at random")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--list", action="store_true", help="print the mutants and the tests chosen, and stop")
    ap.add_argument("--only", help="comma-separated mutant numbers (as --list prints them)")
    ap.add_argument("--build", default="build", help="build directory (default: %(default)s)")
    ap.add_argument("--targets", nargs="+", default=["game_tests", "game", "game-model-reader"])
    ap.add_argument("--map", help="file of lines \"glob: ctest-regex\" choosing the tests of a source "
                    "(default: tools/mutate-map.txt)")
    ap.add_argument("--workers", type=int, default=1, help="mutants built and tested at once (default: 1)")
    ap.add_argument("--work-dir", help="where the workers' copies go (default: /tmp/mutate-<pid>)")
    ap.add_argument("--timeout", type=float, help="seconds per test run (default: 3x the clean run + 60)")
    ap.add_argument("--jobs", type=int, default=4, help="build jobs of each worker (default: %(default)s)")
    ap.add_argument("--test-jobs", type=int, default=2, help="tests run at once by each worker (default: %(default)s)")
    ap.add_argument("--no-whole-suite", action="store_true", help="call a mutant the chosen tests pass a survivor")
    ap.add_argument("--skip-clean-run", action="store_true", help="do not run the whole suite on the unmutated tree")
    args = ap.parse_args()

    root = repo_root()
    os.chdir(root)
    args.build = os.path.abspath(args.build)
    default_map = os.path.join(root, "tools", "mutate-map.txt")
    args.map = args.map or (default_map if os.path.exists(default_map) else None)
    entries = read_map(args.map) if args.map else []

    pool = []
    for path in args.files:
        path = os.path.relpath(os.path.abspath(path), root)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        pool += [Mutant(path, text, *m) for m in mutants(text)]
    numbered = list(enumerate(pool))
    if args.only:
        wanted = {int(k) for k in args.only.split(",")}
        numbered = [(k, mu) for k, mu in numbered if k in wanted]
    rng = random.Random(args.seed)
    if args.per_file:
        kept = []
        for path in dict.fromkeys(mu.path for _, mu in numbered):
            of_file = [p for p in numbered if p[1].path == path]
            kept += rng.sample(of_file, min(args.per_file, len(of_file)))
        numbered = sorted(kept, key=lambda p: p[0])
    if args.sample and args.sample < len(numbered):
        numbered = sorted(rng.sample(numbered, args.sample), key=lambda p: p[0])
    regexes = {path: chosen_tests(path, root, entries) for path in dict.fromkeys(mu.path for _, mu in numbered)}
    if args.list:
        for path, regex in regexes.items():
            print(f"{path}: {regex or '(no tests chosen: the whole suite)'}")
        for k, mu in numbered:
            print(f"#{k} {mu.describe()}")
        print(f"{len(numbered)} of {len(pool)} mutants")
        return 0

    if args.workers > 1:
        work = os.path.abspath(args.work_dir or f"/tmp/mutate-{os.getpid()}")
        logs = os.path.join(work, "mutate-logs")
        os.makedirs(logs, exist_ok=True)
        workers = [Worker(f"w{i}", os.path.join(work, f"w{i}", "src"), os.path.join(work, f"w{i}", "build"), logs, args)
                   for i in range(args.workers)]
    else:
        logs = os.path.join(args.build, "mutate-logs")
        os.makedirs(logs, exist_ok=True)
        workers = [Worker("w0", root, args.build, logs, args)]

    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ready = [False] * len(workers)
    threads = [threading.Thread(target=lambda i=i: ready.__setitem__(i, workers[i].prepare(root)))
               for i in range(len(workers))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if not all(ready):
        print(f"the unmutated tree does not build: see {logs}/w*-setup.log")
        return 2
    timeout = args.timeout
    if not args.skip_clean_run:
        clean_log = os.path.join(logs, "clean.log")
        open(clean_log, "w").close()
        began = time.monotonic()
        if workers[0].tests(clean_log, None, None) != "passed":
            print(f"the unmutated tree does not pass its tests: see {clean_log}")
            return 2
        timeout = timeout or 3 * (time.monotonic() - began) + 60

    todo = queue.Queue()
    for item in numbered:
        todo.put(item)
    results, lock = {}, threading.Lock()

    def work(worker, done):
        try:
            take(worker)
        finally:
            done.set()

    def take(worker):
        while True:
            try:
                k, mu = todo.get_nowait()
            except queue.Empty:
                return
            log = os.path.join(logs, f"{k}-{mu.path.replace('/', '_')}-{mu.line}.log")
            open(log, "w").close()
            verdict = worker.verdict(mu, regexes[mu.path], log, timeout)
            with lock:
                results[k] = (mu, verdict)
                print(f"[{len(results)}/{len(numbered)}] #{k} {mu.path}:{mu.line} {mu.kind}: {verdict}", flush=True)

    # Waited on through events: a join that an interrupt cut short may return at once the next
    # time, while its worker still has a mutant written over its file.
    done = [threading.Event() for _ in workers]
    threads = [threading.Thread(target=work, args=(w, e), daemon=True) for w, e in zip(workers, done)]
    try:
        for t in threads:
            t.start()
        for e in done:
            while not e.wait(0.5):
                pass
    except KeyboardInterrupt:
        # Each worker puts its file back as its build or test ends; the main thread waits for that.
        while not todo.empty():
            todo.get_nowait()
        print("interrupted; waiting for the running mutants to be put back")
        for e in done:
            while not e.wait(0.5):
                pass
    finally:
        if args.workers == 1:
            subprocess.run(workers[0].build_cmd(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    survivors = sorted((k, mu) for k, (mu, v) in results.items() if v == "survived")
    if survivors:
        print("\nSurvivors:")
        for k, mu in survivors:
            print(f"#{k} {mu.describe()}")
    late = sorted((k, mu) for k, (mu, v) in results.items() if v == "killed by the whole suite")
    if late:
        print("\nCaught only by the whole suite:")
        for k, mu in late:
            print(f"#{k} {mu.describe()}")
    kinds = ["killed", "killed by the whole suite", "survived", "stillborn", "timed out"]
    print("\nSummary:")
    for path in dict.fromkeys(mu.path for _, mu in numbered):
        verdicts = [v for mu, v in results.values() if mu.path == path]
        print(f"  {path}: " + ", ".join(f"{verdicts.count(v)} {v}" for v in kinds))
    verdicts = [v for _, v in results.values()]
    print("  total: " + ", ".join(f"{verdicts.count(v)} {v}" for v in kinds))
    return 1 if survivors else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
