"""tools/skip_reasons, as tools/run_tests runs it after the tests: every
skipped test of CTest's log with the reason it printed, nothing else."""

import os
import subprocess
import tempfile
import unittest

SKIP_REASONS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "skip_reasons")

SEPARATOR = "-" * 58 + "\n"


def gtest_block(number, name, body, verdict):
    """One test of LastTest.log as CTest writes it for a GoogleTest case."""
    return (f"{number}/9 Testing: {name}\n{number}/9 Test: {name}\n"
            f'Command: "/b/t" "--gtest_filter={name}"\nOutput:\n{SEPARATOR}'
            f"[ RUN      ] {name}\n{body}<end of output>\nTest time =   0.01 sec\n{SEPARATOR}"
            f"{verdict}\n{SEPARATOR}\n")


SKIPPED = "Test Pass Reason:\nSkip regular expression found in output. Regex=[\\[  SKIPPED \\]]"
PASSED = "Test Passed."

LOG = (
    gtest_block(1, "Clock.Chain",
                "/src/t.cpp:30: Skipped\nno cycle counter: ENOENT\n[  SKIPPED ] Clock.Chain (0 ms)\n", SKIPPED)
    + gtest_block(2, "Files.Hostile",
                  "/src/h.cpp:9: Skipped\nas root; skipped:\n  fifo\n  device\n[  SKIPPED ] Files.Hostile (1 ms)\n",
                  SKIPPED)
    # A passing test that prints the word: not a skip.
    + gtest_block(3, "Lines.Skipped", "a cut-off line is Skipped\n[       OK ] Lines.Skipped (0 ms)\n", PASSED)
    + gtest_block(4, "Quiet.Skip", "[  SKIPPED ] Quiet.Skip (0 ms)\n", SKIPPED)
    + "5/9 Testing: report_tests\n5/9 Test: report_tests\nOutput:\n" + SEPARATOR
    + "test_a (test_plots.Plots.test_a) ... skipped 'matplotlib is not installed'\n"
    + "test_b (test_plots.Plots.test_b) ... ok\n<end of output>\n" + SEPARATOR + PASSED + "\n"
)


def skip_reasons(log_text):
    with tempfile.TemporaryDirectory() as build:
        if log_text is not None:
            os.makedirs(os.path.join(build, "Testing", "Temporary"))
            with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), "w",
                      encoding="utf-8") as f:
                f.write(log_text)
        done = subprocess.run([SKIP_REASONS, build], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines(), done.stderr


class SkipReasons(unittest.TestCase):
    def test_each_skipped_test_with_its_reason(self):
        code, lines, err = skip_reasons(LOG)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(lines, [
            "== skipped tests and why (4):",
            "  Clock.Chain: no cycle counter: ENOENT",
            "  Files.Hostile: as root; skipped: fifo device",
            "  Quiet.Skip: (no reason printed)",
            "  report_tests > test_a (test_plots.Plots.test_a): 'matplotlib is not installed'",
        ])

    def test_nothing_skipped_or_no_log_prints_nothing(self):
        passed_only = gtest_block(1, "A.B", "[       OK ] A.B (0 ms)\n", PASSED)
        for log in (passed_only, "", None):
            with self.subTest(log=log):
                self.assertEqual(skip_reasons(log), (0, [], ""))


if __name__ == "__main__":
    unittest.main()
