#!/usr/bin/env python3
"""scripts/failed_tests.py on the JUnit report of a real ctest run: a small
project whose tests fail as GoogleTest cases do (a message, then more
output), crash without a word, or pass and skip."""

import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "failed_tests.py"

# Each test a shell line. "late": a GoogleTest failure and a trace, then the
# long tear-down a test's environment prints. "logged": a message that
# carries a program's log, then its trace. "crash": output, then a signal.
PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.20)
    project(failing NONE)
    enable_testing()
    add_test(NAME passes COMMAND sh -c "echo all fine")
    add_test(NAME skips COMMAND sh -c "echo 'a.cpp:3: Skipped'; echo no display; echo '[  SKIPPED ] S.T'")
    set_tests_properties(skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
    add_test(NAME late COMMAND sh -c "echo '[ RUN      ] Late.Case'; echo 'case.cpp:52: Failure'; echo 'Value of: shown'; echo '  Actual: \\"Ann more\\"'; echo 'Google Test trace:'; echo 'case.cpp:40: 2'; echo '[  FAILED  ] Late.Case (30 ms)'; for i in $(seq 1 60); do echo teardown $i; done; exit 1")
    add_test(NAME logged COMMAND sh -c "echo 'log.cpp:9: Failure'; echo 'shows: nothing'; for i in $(seq 1 100); do echo program log $i; done; echo 'Google Test trace:'; echo 'log.cpp:4: 3'; echo '[  FAILED  ] Log.Case (5 ms)'; exit 1")
    add_test(NAME crash COMMAND sh -c "for i in $(seq 1 40); do echo step $i; done; kill -SEGV $$")
    """)


class FailedTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.dir.name)
        (root / "CMakeLists.txt").write_text(PROJECT)
        subprocess.run(["cmake", "-S", root, "-B", root / "build"], check=True, capture_output=True)
        junit = root / "build" / "junit.xml"
        subprocess.run(["ctest", "--test-dir", root / "build", "--output-junit", junit], capture_output=True)
        run = subprocess.run([sys.executable, SCRIPT, junit], check=True, capture_output=True, text=True)
        cls.lines = run.stdout.splitlines()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def shown(self, name):
        """What is printed of one test, its heading first."""
        starts = [at for at, line in enumerate(self.lines) if line.startswith("== ")]
        for first, end in zip(starts, starts[1:] + [len(self.lines)]):
            if self.lines[first].startswith(f"== {name} ("):
                return self.lines[first:end]
        self.fail(f"{name} not shown in:\n" + "\n".join(self.lines))

    def test_only_the_failed_tests_are_shown_in_the_run_order(self):
        headings = [line.split(" (")[0] for line in self.lines if line.startswith("== ")]
        self.assertEqual(headings, ["== late", "== logged", "== crash"])

    def test_each_shows_its_message_first_then_its_last_lines(self):
        cases = [
            # name, lines right after the heading, the last line, lines shown
            ("late", ["  case.cpp:52: Failure", "  Value of: shown", '    Actual: "Ann more"', "  Google Test trace:",
                      "  case.cpp:40: 2", "  ..."], "  teardown 60", 1 + 6 + 30),
            ("logged", ["  log.cpp:9: Failure", "  shows: nothing", "  program log 1"], "  [  FAILED  ] Log.Case (5 ms)",
             1 + 20 + 1 + 2 + 1 + 30),
            ("crash", ["  step 11"], "  step 40", 1 + 30),
        ]
        for name, first, last, count in cases:
            with self.subTest(name):
                shown = self.shown(name)
                self.assertEqual(shown[1:1 + len(first)], first)
                self.assertEqual(shown[-1], last)
                self.assertEqual(len(shown), count, "\n".join(shown))

    def test_a_message_is_not_shown_twice_and_a_long_one_is_cut(self):
        late = self.shown("late")
        self.assertEqual(sum(line == "  case.cpp:52: Failure" for line in late), 1)
        logged = self.shown("logged")
        cut = logged.index("  [82 more lines of this message]")
        self.assertEqual(logged[cut + 1:cut + 3], ["  Google Test trace:", "  log.cpp:4: 3"], "its trace, after the cut")
        self.assertNotIn("  program log 19", logged)
        self.assertIn("  program log 100", logged)


if __name__ == "__main__":
    unittest.main()
