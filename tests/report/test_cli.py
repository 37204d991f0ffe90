"""The command line: options, exit codes, one-line errors."""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest

from helpers import write_stat
from report_lib import cli, pyplot_loader
from unprivileged import run_unprivileged

LAUNCHER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "report")
GOOD = ["23003\t2000\t4\t0.007446"]


def no_plots():
    return None, "no matplotlib here"


def run_main(argv):
    """(exit code, stdout, stderr) of the report in this process."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = cli.main(argv, pyplot_loader=no_plots)
        except SystemExit as done:
            code = done.code
    return code, out.getvalue(), err.getvalue()


class Options(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.results = os.path.join(self.tmp, "results")
        os.mkdir(self.results)
        write_stat(self.results, "fp_BF.stat", GOOD)
        self.a_file = os.path.join(self.tmp, "a_file")
        write_stat(self.tmp, "a_file", [])

    def test_help_version_and_usage_errors(self):
        usage_error = "Try 'report --help'.\n"
        cases = [
            # argv, exit code, stdout starts with, the one stderr line ends with
            (["--help"], 0, "usage: report", None),
            (["-h"], 0, "usage: report", None),
            (["--version"], 0, "report (filter_bench) ", None),
            (["--bogus"], 2, "", "report: unrecognized arguments: --bogus. " + usage_error),
            ([self.results, "extra"], 2, "", usage_error),
            (["--output"], 2, "", "argument -o/--output: expected one argument. " + usage_error),
            ([os.path.join(self.tmp, "missing")], 2, "",
             f"report: {os.path.join(self.tmp, 'missing')}: no such folder\n"),
            ([self.a_file], 2, "", f"report: {self.a_file}: not a folder\n"),
            (["--output", self.a_file, self.results], 2, "", f"report: {self.a_file}: not a folder\n"),
        ]
        for argv, code, out_start, err_end in cases:
            with self.subTest(argv=argv):
                got_code, out, err = run_main(argv)
                self.assertEqual(got_code, code)
                self.assertTrue(out.startswith(out_start), out)
                if err_end is None:
                    self.assertEqual(err, "")
                else:
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertTrue(err.endswith(err_end), err)
        self.assertFalse(os.path.exists(os.path.join(self.results, "report.md")))

    def test_version_is_the_projects(self):
        with open(os.path.join(cli.ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
            project = next(line for line in f if line.startswith("project("))
        code, out, err = run_main(["--version"])
        self.assertEqual((code, err), (0, ""))
        number = out.removeprefix("report (filter_bench) ").strip()
        self.assertRegex(number, r"^\d+(\.\d+)+$")
        self.assertIn(f" VERSION {number} ", project)
        # a tree without the file says so, with no made-up number
        self.assertEqual(cli.version(self.tmp),
                         f"report (filter_bench) unknown ({self.tmp}/CMakeLists.txt: "
                         "No such file or directory)")

    def test_output_folder(self):
        output = os.path.join(self.tmp, "made", "here")
        code, out, err = run_main(["--output", output, self.results])
        self.assertEqual((code, out), (0, os.path.join(output, "report.md") + "\n"))
        self.assertEqual(sorted(os.listdir(self.results)), ["fp_BF.stat"])
        with open(os.path.join(output, "report.md"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f"Statistics files of `{self.results}`", text)
        self.assertIn("| bf | 23003 | 2000 | 4 | 0.007446 [0.007387–0.007506] |", text)

    def test_report_md_that_is_a_directory(self):
        os.mkdir(os.path.join(self.results, "report.md"))
        code, out, err = run_main([self.results])
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, f"report: {self.results}/report.md: cannot write: Is a directory\n")

    @unittest.skipIf(pyplot_loader.import_pyplot() is None, "matplotlib is not installed")
    def test_a_plot_that_cannot_be_written(self):
        os.mkdir(os.path.join(self.results, "k_sweep_fp.png"))
        err = io.StringIO()
        path = cli.make_report(self.results, pyplot_loader.import_pyplot(), log=err)
        self.assertEqual(err.getvalue(),
                         f"report: warning: {self.results}/k_sweep_fp.png: cannot write: Is a "
                         "directory; report.md goes without the plots\n")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("**No plots:** ", text)
        self.assertNotIn("![", text)

    def test_folder_without_statistics_lines(self):
        os.unlink(os.path.join(self.results, "fp_BF.stat"))
        write_stat(self.results, "fp_onemem.stat", [])
        code, out, err = run_main([self.results])
        self.assertEqual(code, 0)
        self.assertIn(f"report: warning: {self.results}: no statistics lines", err)
        with open(out.strip(), encoding="utf-8") as f:
            self.assertIn(f"{self.results}: no statistics lines", f.read())

    def test_read_only_and_unreadable_folders(self):
        os.chmod(self.tmp, 0o755)
        cases = [
            (0o555, "cannot write into the folder: Permission denied"),
            (0o311, "cannot read the folder: Permission denied"),
        ]
        for mode, why in cases:
            with self.subTest(mode=oct(mode)):
                os.chmod(self.results, mode)
                try:
                    (code, out, err), _ = run_unprivileged(self, self.results, run_main,
                                                           [self.results])
                finally:
                    os.chmod(self.results, 0o755)
                self.assertEqual((code, out), (1, ""))
                self.assertEqual(err, f"report: {self.results}: {why}\n")


class Launcher(unittest.TestCase):
    def test_errors_come_without_a_traceback(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "report.md"))
            done = subprocess.run([sys.executable, LAUNCHER, folder], capture_output=True,
                                  text=True, timeout=300)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.splitlines()[-1],
                         f"report: {folder}/report.md: cannot write: Is a directory")
        self.assertNotIn("Traceback", done.stderr)

    def test_help_on_stdout(self):
        done = subprocess.run([sys.executable, LAUNCHER, "--help"], capture_output=True,
                              text=True, timeout=300)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertIn("--output DIR", done.stdout)


if __name__ == "__main__":
    unittest.main()
