"""tools/run_benchmark's command line: errors before anything runs."""

import os
import subprocess
import tempfile
import unittest

RUN_BENCHMARK = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "run_benchmark")
TRY = "Try 'run_benchmark --help'."


def run(*args):
    done = subprocess.run([RUN_BENCHMARK, *args], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


class UsageErrors(unittest.TestCase):
    CASES = [
        # arguments after --results, the error's text before "Try ..."
        (["--frobnicate"], "--frobnicate: unknown option."),
        (["-x"], "-x: unknown option."),
        (["--rounds=0"], "--rounds: '0' is not a whole number from 1 to 1000."),
        (["--rounds", "1001"], "--rounds: '1001' is not a whole number from 1 to 1000."),
        (["-r", "two"], "--rounds: 'two' is not a whole number from 1 to 1000."),
        (["-r"], "-r: needs a number."),
        (["--rounds"], "--rounds: needs a number."),
        (["BF"], "BF: unknown variant (one of: bf onemem twinbit)."),
        (["bf", "--", "-r3"], "-r3: unknown variant (one of: bf onemem twinbit)."),
    ]

    def test_one_line_on_stderr_and_nothing_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            results = os.path.join(tmp, "results")
            for args, why in self.CASES:
                with self.subTest(args=args):
                    code, out, err = run(f"--results={results}", *args)
                    self.assertEqual(code, 2)
                    self.assertEqual(out, "")
                    self.assertEqual(err, f"run_benchmark: {why} {TRY}\n")
                    self.assertFalse(os.path.exists(results))

    def test_a_results_folder_whose_parent_holds_another_key_file(self):
        # filter_bench would read ../all.bytes from there: refused before building.
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "all.bytes"), "w", encoding="utf-8") as f:
                f.write("1 2 3\n")
            results = os.path.join(tmp, "results")
            code, out, err = run("--results", results, "--rounds=1")
            self.assertEqual((code, out), (1, ""))
            self.assertTrue(err.startswith(f"run_benchmark: {results}: filter_bench would read "
                                           f"{os.path.join(tmp, 'all.bytes')}"), err)
            self.assertEqual(err.count("\n"), 1)
            self.assertFalse(os.path.exists(results))

    def test_help_on_stdout(self):
        for flag in ("-h", "--help"):
            with self.subTest(flag=flag):
                code, out, err = run("--rounds=3", flag, "--frobnicate")
                self.assertEqual((code, err), (0, ""))
                self.assertTrue(out.startswith("Usage: run_benchmark [OPTION]... [VARIANT]...\n"))
                self.assertIn("--rounds=N", out)


if __name__ == "__main__":
    unittest.main()
