#!/usr/bin/env python3
"""mutate_test.py -- tools/mutate.py on a small project of its own: what the chosen tests pass is run against the whole suite."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

MUTATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mutate.py")

# A program whose sum only the end-to-end test checks, and whose spare function no test checks.
CALC = """\
#include <cstring>
int Add(int a, int b) { return a + b + 0; }
int Spare(int a) { return a > 100 ? 1 : 0; }
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "add") == 0) return Add(2, 3) == 5 ? 0 : 1;
    return Spare(0) >= 0 ? 0 : 1;
}
"""
CMAKE = """\
cmake_minimum_required(VERSION 3.16)
project(calc CXX)
add_executable(calc calc.cpp)
enable_testing()
add_test(NAME UnitTest.Runs COMMAND calc run)
add_test(NAME EndToEndSerialTest.Adds COMMAND calc add)
"""


class MutateTest(unittest.TestCase):
    def setUp(self):
        for tool in ("git", "cmake", "ninja", "c++"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        self.dir = tempfile.mkdtemp(prefix="mutate-test-")
        self.tree = os.path.join(self.dir, "tree")
        os.makedirs(self.tree)
        for name, text in (("calc.cpp", CALC), ("CMakeLists.txt", CMAKE), ("map.txt", "calc.cpp: ^UnitTest\\.\n")):
            with open(os.path.join(self.tree, name), "w") as f:
                f.write(text)
        subprocess.run(["git", "init", "-q", self.tree], check=True)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def mutate(self, *args):
        out = subprocess.run([sys.executable, MUTATE, "--targets", "calc", "--map", "map.txt",
                              "--build", os.path.join(self.dir, "none"), *args, "calc.cpp"],
                             cwd=self.tree, capture_output=True, text=True, timeout=600)
        return out.stdout + out.stderr

    def numbers(self, listing, before, kind):
        """The numbers --list gives the mutants of the line holding before, of the kind."""
        found = []
        for number, line_kind, removed in re.findall(r"#(\d+) calc\.cpp:\d+ \[(\w[\w-]*)\]\n    - (.*)", listing):
            if before in removed and line_kind == kind:
                found.append(number)
        return found

    def test_a_survivor_of_the_chosen_tests_is_run_against_the_whole_suite(self):
        listing = self.mutate("--list")
        self.assertIn("calc.cpp: ^UnitTest\\.", listing)
        caught_late = self.numbers(listing, "a + b + 0", "constant")
        survivors = self.numbers(listing, "a > 100", "operator")
        self.assertTrue(caught_late and survivors, listing)
        # Two workers, each with a copy of the tree and a build of its own.
        out = self.mutate("--workers", "2", "--work-dir", os.path.join(self.dir, "work"), "--jobs", "2",
                          "--only", ",".join(caught_late + survivors))
        verdicts = dict(re.findall(r"\] #(\d+) calc\.cpp:\d+ [\w-]+: (.+)", out))
        for number in caught_late:
            self.assertEqual(verdicts.get(number), "killed by the whole suite", out)
        for number in survivors:
            self.assertEqual(verdicts.get(number), "survived", out)
        self.assertIn("Caught only by the whole suite:", out)
        # The tree mutated is the workers' copy: the sources stay as they were.
        with open(os.path.join(self.tree, "calc.cpp")) as f:
            self.assertEqual(f.read(), CALC)


if __name__ == "__main__":
    unittest.main()
