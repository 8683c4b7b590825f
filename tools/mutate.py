#!/usr/bin/env python3
"""Operator mutation testing: makes small faults in C++ sources, builds and runs the tests on each.

Usage: tools/mutate.py [--sample N] [--seed S] [--list] [--only IDS] [--filter F] [--build DIR]
                       [--targets T...] [--timeout SEC] [--jobs J] files...

Mutants: a comparison negated or made strict/non-strict, && and || swapped, an integer constant
moved by one, an if's condition made false (its body removed), an early return removed, a call
statement dropped. Comments, string and character literals and preprocessor lines are left alone.
Each mutant is written over its file, built and tested, and the file is always put back.
A mutant that does not build is stillborn; one the tests pass with survived. The tests matching
the gtest filter run through ctest, each in a process of its own, under Xvfb when there is no
DISPLAY; build and test output goes to <build>/mutate-logs/.
Paths are taken relative to the root of the git work tree the command runs in.
"""
import argparse
import os
import random
import re
import signal
import subprocess
import sys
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


def run(cmd, log, timeout=None):
    """Runs cmd with its output to log; returns the exit status, or None on a timeout."""
    with open(log, "ab") as out:
        out.write(("$ " + " ".join(cmd) + "\n").encode())
        out.flush()
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("files", nargs="+")
    ap.add_argument("--sample", type=int, help="test at most N mutants, drawn at random")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--list", action="store_true", help="print the mutants and stop")
    ap.add_argument("--only", help="comma-separated mutant numbers (as --list prints them)")
    ap.add_argument("--filter", default="-*Serial*", help="gtest filter (default: %(default)s)")
    ap.add_argument("--build", default="build", help="build directory (default: %(default)s)")
    ap.add_argument("--targets", nargs="+", default=["game_tests", "game"])
    ap.add_argument("--timeout", type=float, help="seconds per test run (default: 3x the clean run + 60)")
    ap.add_argument("--jobs", type=int, default=4, help="build jobs (default: %(default)s)")
    ap.add_argument("--test-jobs", type=int, default=2, help="tests run at once (default: %(default)s)")
    args = ap.parse_args()

    root = repo_root()
    os.chdir(root)
    build = os.path.abspath(args.build)
    logs = os.path.join(build, "mutate-logs")
    os.makedirs(logs, exist_ok=True)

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
    if args.sample and args.sample < len(numbered):
        numbered = sorted(random.Random(args.seed).sample(numbered, args.sample), key=lambda p: p[0])
    if args.list:
        for k, mu in numbered:
            print(f"#{k} {mu.describe()}")
        print(f"{len(numbered)} of {len(pool)} mutants")
        return 0

    build_cmd = ["cmake", "--build", build, "-j", str(args.jobs), "--target"] + args.targets
    open(os.path.join(logs, "clean.log"), "w").close()
    if run(build_cmd, os.path.join(logs, "clean.log")) != 0:
        print(f"the unmutated tree does not build: see {logs}/clean.log")
        return 2
    # Each test in a process of its own, as ctest runs them: several share one process badly.
    listed = subprocess.run([os.path.join(build, "game_tests"), "--gtest_list_tests",
                             "--gtest_filter=" + args.filter], capture_output=True, text=True).stdout
    names, suite = [], ""
    for line in listed.splitlines():
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        else:
            names.append(suite + line.split("#")[0].strip())
    if not names:
        print(f"no test matches {args.filter}")
        return 2
    test = ["ctest", "--test-dir", build, "-j", str(args.test_jobs), "--stop-on-failure", "--timeout", "300",
            "-R", "^(" + "|".join(re.escape(n) for n in names) + ")$"]
    if not os.environ.get("DISPLAY"):
        test = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -noreset"] + test

    def build_and_test(log, timeout):
        if run(build_cmd, log) != 0:
            return "stillborn"
        status = run(test, log, timeout)
        with open(log, errors="replace") as f:
            hung = "***Timeout" in f.read()
        return "timed out" if status is None or hung else "survived" if status == 0 else "killed"

    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    clean_log = os.path.join(logs, "clean.log")
    began = time.monotonic()
    if build_and_test(clean_log, None) != "survived":
        print(f"the unmutated tree does not pass its tests: see {clean_log}")
        return 2
    timeout = args.timeout or 3 * (time.monotonic() - began) + 60

    results = {}
    try:
        for done, (k, mu) in enumerate(numbered, 1):
            log = os.path.join(logs, f"{k}-{mu.path.replace('/', '_')}-{mu.line}.log")
            open(log, "w").close()
            with open(mu.path, encoding="utf-8") as f:
                original = f.read()
            try:
                with open(mu.path, "w", encoding="utf-8") as f:
                    f.write(mu.mutated)
                verdict = build_and_test(log, timeout)
            finally:
                with open(mu.path, "w", encoding="utf-8") as f:
                    f.write(original)
            results[k] = (mu, verdict)
            print(f"[{done}/{len(numbered)}] #{k} {mu.path}:{mu.line} {mu.kind}: {verdict}", flush=True)
    except KeyboardInterrupt:
        print("interrupted; the sources are restored")
    finally:
        subprocess.run(build_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    survivors = [(k, mu) for k, (mu, v) in results.items() if v == "survived"]
    if survivors:
        print("\nSurvivors:")
        for k, mu in survivors:
            print(f"#{k} {mu.describe()}")
    kinds = ["killed", "survived", "stillborn", "timed out"]
    print("\nSummary:")
    for path in dict.fromkeys(mu.path for mu, _ in results.values()):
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
