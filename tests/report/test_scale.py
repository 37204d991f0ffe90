"""The filter_scale section: tables, the onemem/bf crossing and the plots."""

import csv
import io
import os
import tempfile
import unittest

from report_lib import cli, models
from report_lib.pyplot_loader import import_pyplot

COLUMNS = ["mode", "variant", "timing", "m", "n", "k", "filters", "filter_bytes", "total_bytes",
           "bits_per_key", "pos_ns", "neg_ns", "mixed_ns", "pos_accesses", "neg_accesses",
           "pos_l1d_misses", "neg_l1d_misses", "false_negatives", "fp_rate", "fp_keys",
           "below_hash_floor", "hash_ns", "l1d_bytes", "l2_bytes", "l3_bytes", "load_1min",
           "counters_missing", "repetitions", "repetition_ms", "cpu", "insert_ns_per_key",
           "pos_spread", "neg_spread", "mixed_spread"]


def row(mode, variant, m, pos, neg, timing="independent", k=6, fp="0.01", l1d="3.5"):
    n = m // 10
    return {"mode": mode, "variant": variant, "timing": timing, "m": m, "n": n, "k": k,
            "filters": 1, "filter_bytes": m // 8, "total_bytes": m // 8, "bits_per_key": 10,
            "pos_ns": pos, "neg_ns": neg, "mixed_ns": (pos + neg) / 2 if pos != "" else "", "pos_accesses": 6,
            "neg_accesses": 1.8, "pos_l1d_misses": l1d, "neg_l1d_misses": "unavailable",
            "false_negatives": 0, "fp_rate": fp, "fp_keys": 1000000, "below_hash_floor": "",
            "hash_ns": 10, "l1d_bytes": 32768, "l2_bytes": 1 << 20, "l3_bytes": 32 << 20,
            "load_1min": 2.5, "counters_missing": "llc_misses: no such event",
            "repetitions": 5, "repetition_ms": 10, "cpu": "Test CPU",
            "insert_ns_per_key": "" if timing == "none" else m / 1e5,
            "pos_spread": 0.02, "neg_spread": 0.02, "mixed_spread": 0.02}


def write(folder, name, rows):
    with open(os.path.join(folder, name), "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=COLUMNS)
        writer.writeheader()
        writer.writerows(rows)


class ScaleSection(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.folder = self._tmp.name
        # onemem is slower at 2^16 bits and faster from 2^20 on.
        write(self.folder, "scale_sizes.csv", [
            row("sizes", "bf", 1 << 16, 60, 30), row("sizes", "onemem", 1 << 16, 70, 35),
            row("sizes", "bf", 1 << 20, 90, 40), row("sizes", "onemem", 1 << 20, 80, 45),
            row("sizes", "bf", 1 << 24, 300, 120), row("sizes", "onemem", 1 << 24, 150, 130),
            row("sizes", "bf", 1 << 24, 400, 200, timing="dependent"),
        ])
        write(self.folder, "scale_fp.csv", [row("fp", "bf", 1 << 20, "", "", timing="none",
                                                 fp="0.0085")])
        self.report = os.path.join(self.folder, "report.md")

    def tearDown(self):
        self._tmp.cleanup()

    def text(self):
        with open(self.report, encoding="utf-8") as f:
            return f.read()

    def make_report(self, plt=None, folder=None):
        """The report of a folder of filter_scale files only; the names of the
        section's PNGs."""
        folder = folder or self.folder
        before = set(os.listdir(folder))
        cli.make_report(folder, plt, None if plt else "no plots", log=io.StringIO())
        return sorted(n for n in set(os.listdir(folder)) - before if n.startswith("scale_"))

    def test_tables_crossing_and_model(self):
        self.make_report()
        text = self.text()
        self.assertTrue(text.startswith("# filter_bench results\n"))
        self.assertIn("## Past the caches (filter_scale)", text)
        # no size past L3: the largest gets the table, one row per design, regimes across
        self.assertIn("### One filter of m = 16,777,216 bits (2 MiB, fits L3 of 32 MiB)", text)
        self.assertIn("| bf | 6 | ⚠ 0.0100 [0.00981–0.0102] | 167.8 | 300 (294–306) | "
                      "120 (118–122) | 400 (392–408) | 200 (196–204) | 6.00 / 1.80 "
                      "| 3.50 / – |", text)
        # 1.19x bf's model over 10^6 absent keys: flagged where it is shown, without a known reason
        self.assertIn("⚠ bf: measured 0.0100 [0.00981–0.0102] is 1.19× its model", text)
        self.assertIn("Why is not known", text)
        # faster only beyond the 2 % spreads of both cells
        self.assertIn("positive from 128 KiB on", text)
        self.assertIn("negative at no size", text)
        self.assertIn("llc_misses: no such event", text)
        self.assertIn("Test CPU, L1d 32 KiB, L2 1 MiB, L3 32 MiB", text)
        model = models.bloom_rate(1 << 20, (1 << 20) // 10, 6)
        self.assertIn(f"| {0.0085 / model:.3f} |", text)
        self.assertNotIn("![", text)  # no pyplot, no plots

    def test_a_regime_the_report_does_not_know_is_shown(self):
        # A regime filter_scale adds reaches the tables through its rows alone.
        write(self.folder, "scale_sizes.csv", [
            row("sizes", "bf", 1 << 24, 300, 120), row("sizes", "onemem", 1 << 24, 150, 130),
            row("sizes", "bf", 1 << 24, 41, 21, timing="strided"),
            row("sizes", "onemem", 1 << 24, 31, 17, timing="strided"),
        ])
        self.make_report()
        text = self.text()
        self.assertIn("| independent: positive ns | independent: negative ns | "
                      "strided: positive ns | strided: negative ns |", text)
        self.assertIn("| 41.0 (40.2–41.8) |", text)

    def test_nothing_without_files(self):
        with tempfile.TemporaryDirectory() as empty:
            self.assertEqual(self.make_report(folder=empty), [])
            with open(os.path.join(empty, "report.md"), encoding="utf-8") as f:
                text = f.read()
            self.assertIn("# filter_bench results", text)
            self.assertNotIn("filter_scale", text)

    def test_plots(self):
        plt = import_pyplot()
        if plt is None:
            self.skipTest("matplotlib is missing")
        written = self.make_report(plt)
        self.assertEqual(written, ["scale_fp.png", "scale_misses.png", "scale_ns_per_query.png"])
        for name in written:
            self.assertGreater(os.path.getsize(os.path.join(self.folder, name)), 1000)
            self.assertIn(f"]({name})", self.text())

    def test_equal_memory_figure(self):
        """The equal-memory rows give their own figure, LevelDB's among them."""
        plt = import_pyplot()
        if plt is None:
            self.skipTest("matplotlib is missing")
        write(self.folder, "scale_equal.csv", [
            row("equal", variant, m, pos, neg)
            for m, pos, neg in ((1 << 26, 120, 100), (1 << 27, 130, 110))
            for variant in ("bf", "leveldb", "sbbf_xxh3")])
        written = self.make_report(plt)
        self.assertIn("scale_field.png", written)
        for name in written:
            self.assertGreater(os.path.getsize(os.path.join(self.folder, name)), 1000)
            self.assertIn(f"]({name})", self.text())

    def test_rows_with_empty_or_broken_numbers_are_left_out_of_the_plots(self):
        plt = import_pyplot()
        if plt is None:
            self.skipTest("matplotlib is missing")
        for column, value in (("filter_bytes", ""), ("filter_bytes", "many"), ("pos_ns", ""),
                              ("neg_ns", "nan?"), ("m", ""), ("m", "2^20")):
            with self.subTest(column=column, value=value), tempfile.TemporaryDirectory() as folder:
                broken = row("sizes", "onemem", 1 << 18, 75, 40)
                broken[column] = value
                write(folder, "scale_sizes.csv", [row("sizes", "bf", 1 << 16, 60, 30),
                                                  row("sizes", "onemem", 1 << 16, 70, 35), broken])
                written = self.make_report(plt, folder)
                self.assertIn("scale_ns_per_query.png", written)


if __name__ == "__main__":
    unittest.main()
