"""report.md as written without matplotlib, and the command line."""

import contextlib
import io
import json
import os
import re
import tempfile
import unittest

from helpers import FixtureCopy, write_stat
from report_lib import cli


def make_report(folder, plots_missing="matplotlib is missing"):
    log = io.StringIO()
    path = cli.make_report(folder, None, plots_missing, log=log)
    with open(path, encoding="utf-8") as f:
        return path, f.read(), log.getvalue()


def table_row(text, *cells):
    """The table line starting with the given cells, or None; a rate's
    bracketed 95 % interval is left out of the match."""
    start = "| " + " | ".join(cells) + " |"
    return next((line for line in text.splitlines()
                 if re.sub(r" \[[^]|]*\]", "", line).startswith(start)), None)


class TablesWithoutPlots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with FixtureCopy() as folder:
            cls.path, cls.text, cls.log = make_report(folder)
            cls.files = sorted(os.listdir(folder))

    def test_written_into_the_folder_without_images(self):
        self.assertEqual(os.path.basename(self.path), "report.md")
        self.assertIn("report.md", self.files)
        self.assertFalse([f for f in self.files if f.endswith(".png")])
        self.assertNotIn("![", self.text)
        self.assertIn("matplotlib is missing", self.text)

    def test_a_section_per_sweep(self):
        for heading in ("## k sweep", "## m sweep", "## n sweep"):
            self.assertIn(heading, self.text)

    def test_table_rows(self):
        # variant, m, n, k, measured, model (from the reference values), then
        # the cells after measured/model and its band: bits per key, factor,
        # Mq/s (lines, ≈ when too noisy), ns per query, quartiles, CV, cycles per query (none
        # without clock.tsv), accesses
        cases = [
            (("bf", "23003", "2000", "4", "0.007500", "0.007446"),
             "| 11.50 | 1.63 | 30.00 (2) ≈ | 33.3 | 25.00–35.00 | 33 % | – | 2.700 |"),
            (("onemem", "23003", "2000", "4", "0.012800", "0.012824"),
             "| 11.52 | 1.83 | 50.00 (3) ≈ | 20.0 | 30.00–55.00 | 54 % | – | 1 (by construction) |"),
            (("twinbit", "23003", "2000", "2", "0.058000", "0.058052"),
             "| 11.52 | 2.80 | 50.00 (2) | 20.0 | 50.00–50.00 | 0 % | – | 1.700 |"),
        ]
        for cells, tail in cases:
            with self.subTest(variant=cells[0]):
                row = table_row(self.text, *cells)
                self.assertIsNotNone(row, cells)
                self.assertTrue(row.endswith(tail), row)

    def test_points_outside_the_band_are_marked(self):
        # onemem measured 0.06 at m = 32003, n = 4000, k = 6, about 1.6 x its model.
        flagged = table_row(self.text, "onemem", "32003", "4000", "6")
        self.assertIn("⚠ **1.6", flagged)
        for cells in (("bf", "23003", "2000", "4"), ("twinbit", "23003", "2000", "2")):
            with self.subTest(cells=cells):
                self.assertNotIn("⚠", table_row(self.text, *cells))
        self.assertIn("onemem at m = 32003, n = 4000, k = 6: 1.6", self.text)

    def test_twinbit_class_effect_is_explained(self):
        self.assertIn("g = gcd(W, 64) = 8", self.text)
        self.assertIn("7 of 63 offsets", self.text)
        self.assertIn("g = gcd(W, 64) = 1", self.text)   # the m sweep

    def test_warnings_and_lines_of_no_sweep(self):
        for text in (self.text, self.log):
            self.assertIn("fp_twinBit.stat, line 5", text)
            self.assertIn("key file changed", text)
        self.assertIn("## Lines that fit no sweep", self.text)
        self.assertIn("| query_speed_BF.stat | 4 | `30000\t3000\t5\t0.001500\t40000000.000` |",
                      self.text)


class SettingOfEachSweep(unittest.TestCase):
    """Each sweep section says where its filters sit and what is timed."""

    CASES = [
        # caches of the run record (None: no record), what the k sweep says
        (None, "(the cache sizes are unknown (no run record))"),
        ({"L1d": "32K", "L2": "1024K"}, "(the largest 2.81 KiB, fits L1d of 32 KiB)"),
        ({"L1d": "2K", "L2": "1024K"}, "(the largest 2.81 KiB, fits L2 of 1 MiB)"),
        ({"L1d": "1K"}, "(the largest 2.81 KiB, 2.81× L1d of 1 KiB)"),
    ]

    def test_table(self):
        for record, where in self.CASES:
            with self.subTest(caches=record), FixtureCopy() as folder:
                if record is not None:
                    with open(os.path.join(folder, "run_info.json"), "w", encoding="utf-8") as f:
                        json.dump({"format": 1, "jobs": [{"machine": {"caches": record}}]}, f)
                _, text, _ = make_report(folder)
                k_sweep = text[text.index("## k sweep"):text.index("## m sweep")]
                self.assertIn("Setting: one filter per point holding bf 2.81 KiB, onemem "
                              f"2.81 KiB, twinbit 2.81 KiB {where}, built from the first n keys",
                              k_sweep)
                self.assertIn("10 passes over the first 2n keys, half inserted and half absent "
                              "(50/50), 20·n = 40000 queries a line", k_sweep)
                self.assertIn("filter_bench does not time the inserts.", k_sweep)
                self.assertIn("| Mq/s median (lines) | ns/query |", k_sweep)


class ManyLinesOfNoSweep(unittest.TestCase):
    def test_the_first_hundred_are_listed_and_the_rest_counted(self):
        with tempfile.TemporaryDirectory() as folder:
            write_stat(folder, "query_speed_BF.stat",
                       [f"{30000 + i}\t3000\t5\t0.001500\t40000000.000" for i in range(150)])
            write_stat(folder, "fp_onemem.stat", [f"{30000 + i}\t3000\t5\t0.010000" for i in range(7)])
            _, text, _ = make_report(folder)
        section = text.split("## Lines that fit no sweep", 1)[1].split("\n## ", 1)[0]
        rows = [line for line in section.splitlines() if line.startswith("| ") and "`" in line]
        self.assertEqual(len(rows), 100)
        self.assertEqual(rows[0], "| fp_onemem.stat | 1 | `30000\t3000\t5\t0.010000` |")
        self.assertEqual(rows[-1], "| query_speed_BF.stat | 93 | "
                                   "`30092\t3000\t5\t0.001500\t40000000.000` |")
        self.assertIn("57 more lines fit no sweep, not listed: 57 in query_speed_BF.stat.", section)


class EmptyAndPartialFolders(unittest.TestCase):
    def test_empty_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            _, text, log = make_report(folder)
        self.assertEqual(text.count("No lines of this sweep."), 3)
        self.assertEqual(log, f"report: warning: {folder}: no statistics lines "
                              "(no .stat file of filter_bench with a line in it)\n")

    def test_one_sweep_only(self):
        with tempfile.TemporaryDirectory() as folder:
            write_stat(folder, "fp_BF.stat", ["23003\t2000\t4\t0.007446"])
            _, text, _ = make_report(folder)
        self.assertEqual(text.count("No lines of this sweep."), 2)
        self.assertIsNotNone(table_row(text, "bf", "23003", "2000", "4", "0.007446"))
        self.assertIn("| query_speed_BF.stat | none | 0 |", text)


class CommandLine(unittest.TestCase):
    def run_main(self, argv):
        out = io.StringIO()
        loader = lambda: (None, "no matplotlib here")  # noqa: E731
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            code = cli.main(argv, pyplot_loader=loader)
        return code, out.getvalue()

    def test_prints_the_path_of_report_md(self):
        with FixtureCopy() as folder:
            code, out = self.run_main([folder])
            self.assertEqual(code, 0)
            self.assertEqual(out.strip(), os.path.join(folder, "report.md"))
            self.assertTrue(os.path.isfile(out.strip()))

    def test_not_a_folder(self):
        with tempfile.TemporaryDirectory() as parent:
            code, out = self.run_main([os.path.join(parent, "missing")])
        self.assertEqual((code, out), (2, ""))


if __name__ == "__main__":
    unittest.main()
