"""report --compare OLD NEW."""

import contextlib
import io
import os
import shutil
import tempfile
import unittest

from helpers import FIXTURE, write_stat
from report_lib import cli, compare_runs


def no_plots():
    return None, "no matplotlib here"


class Folders:
    """Two copies of the fixture, OLD and NEW, in a temporary folder."""

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.old = os.path.join(self._tmp.name, "old")
        self.new = os.path.join(self._tmp.name, "new")
        shutil.copytree(FIXTURE, self.old)
        shutil.copytree(FIXTURE, self.new)
        return self

    def __exit__(self, *exc):
        self._tmp.cleanup()

    def run(self):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = cli.main(["--compare", self.old, self.new], pyplot_loader=no_plots)
        with open(os.path.join(self.new, compare_runs.COMPARE_NAME), encoding="utf-8") as f:
            return code, f.read(), out.getvalue(), err.getvalue()


class ExactLines(unittest.TestCase):
    def test_identical_folders(self):
        with Folders() as f:
            code, text, out, err = f.run()
            comparison = compare_runs.compare_folders(f.old, f.new)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.strip(), os.path.join(f.new, "compare.md"))
        self.assertIn("agrees exactly", text)
        self.assertNotIn("DIFFER", text)
        self.assertEqual(len(comparison.speed), 9)
        for c in comparison.speed:
            self.assertEqual(c.ratio, 1.0)
            self.assertIn(c.verdict, ("within the spread", "no spread (one line)"))

    def test_a_changed_false_positive_line_is_loud(self):
        with Folders() as f:
            path = os.path.join(f.new, "fp_twinBit.stat")
            with open(path, encoding="utf-8") as fp:
                text = fp.read()
            with open(path, "w", encoding="utf-8") as fp:
                fp.write(text.replace("23003\t2000\t2\t0.058000", "23003\t2000\t2\t0.058001"))
            code, text, _, err = f.run()
        self.assertEqual(code, 1)
        self.assertIn("POINTS DIFFER", text)
        self.assertIn("fp_twinBit.stat: m = 23003, n = 2000, k = 2: OLD 0.058000, NEW 0.058001",
                      text)
        self.assertIn("1 false-positive or memory-access points differ", err)


class NothingToCompare(unittest.TestCase):
    """An empty folder, or no point in common: a warning and exit 1, never
    "agrees exactly"."""

    BF = ["23003\t2000\t4\t0.007400"]
    ONEMEM = ["23003\t2000\t4\t0.012800"]
    CASES = [
        # what, OLD's and NEW's fp_*.stat lines by file (None: the fixture), the reason
        ("NEW an empty folder", None, {}, "NEW has no usable statistics line"),
        ("OLD an empty folder", {}, None, "OLD has no usable statistics line"),
        ("both empty", {}, {}, "OLD and NEW have no usable statistics line"),
        ("only bad lines in NEW", None, {"fp_BF.stat": ["abc", "1\t2"]},
         "NEW has no usable statistics line"),
        ("no point in common", {"fp_BF.stat": BF}, {"fp_onemem.stat": ONEMEM},
         "the two folders have no point in common"),
    ]

    def test_table(self):
        for what, old, new, reason in self.CASES:
            with self.subTest(what), Folders() as f:
                for folder, files in ((f.old, old), (f.new, new)):
                    if files is None:
                        continue
                    shutil.rmtree(folder)
                    os.mkdir(folder)
                    for name, lines in files.items():
                        write_stat(folder, name, lines)
                code, text, out, err = f.run()
                self.assertEqual(code, 1)
                self.assertEqual(err, f"report: warning: nothing to compare between {f.old} and "
                                      f"{f.new}: {reason}; see {out.strip()}\n")
                self.assertIn(f"**Nothing to compare: {reason}.**", text)
                self.assertNotIn("agrees exactly", text)


class Throughput(unittest.TestCase):
    OLD = [29e6, 30e6, 31e6, 30.5e6, 29.5e6, 30e6, 30.2e6, 29.8e6]

    def compare(self, factor):
        with tempfile.TemporaryDirectory() as tmp:
            for name, scale in (("old", 1.0), ("new", factor)):
                os.mkdir(os.path.join(tmp, name))
                write_stat(os.path.join(tmp, name), "query_speed_BF.stat",
                           [f"23003\t2000\t4\t0.001\t{q * scale:.3f}" for q in self.OLD])
            comparison = compare_runs.compare_folders(os.path.join(tmp, "old"),
                                                      os.path.join(tmp, "new"))
        self.assertEqual(len(comparison.speed), 1)
        return comparison.speed[0]

    def test_verdict_against_the_spread(self):
        # IQR 0.8 Mq/s over 8 lines: each notch 1.58 * 0.8 / sqrt(8) = 0.45 Mq/s
        for factor, verdict in ((1.0, "within the spread"), (1.01, "within the spread"),
                                (1.05, "faster"), (0.9, "slower")):
            with self.subTest(factor=factor):
                change = self.compare(factor)
                self.assertAlmostEqual(change.ratio, factor)
                self.assertEqual(change.verdict, verdict)


class Shares(unittest.TestCase):
    def test_only_all_points_read_as_100_percent(self):
        # 236 of 237 within 10 % rounded to the nearest would read "100 %".
        for count, total, text in ((236, 237, "99.5 %"), (237, 237, "100 %"), (0, 9, "0 %"),
                                   (123, 237, "51.8 %"), (1, 3, "33.3 %")):
            with self.subTest(count=count, total=total):
                self.assertEqual(compare_runs._share(count, total), text)


if __name__ == "__main__":
    unittest.main()
