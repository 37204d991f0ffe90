"""points.csv: one row per variant, sweep and point."""

import csv
import io
import os
import unittest

from helpers import FixtureCopy
from report_lib import cli, points_csv


class PointsCsv(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with FixtureCopy() as folder:
            cli.make_report(folder, None, "no plots", log=io.StringIO())
            with open(os.path.join(folder, points_csv.CSV_NAME), encoding="utf-8", newline="") as f:
                cls.header = next(csv.reader(f))
                f.seek(0)
                cls.rows = list(csv.DictReader(f))

    def row(self, variant, sweep):
        found = [r for r in self.rows if (r["variant"], r["sweep"]) == (variant, sweep)]
        self.assertEqual(len(found), 1, (variant, sweep))
        return found[0]

    def test_one_row_per_point_of_a_sweep(self):
        self.assertEqual(tuple(self.header), points_csv.COLUMNS)
        # three sweeps of three variants; the line of no sweep is left out
        self.assertEqual(sorted((r["sweep"], r["variant"]) for r in self.rows),
                         sorted((s, v) for s in "kmn" for v in ("bf", "onemem", "twinbit")))

    def test_values(self):
        cases = [
            # variant, sweep, {column: expected}; numbers compared as floats
            ("onemem", "k", {"m": 23003, "n": 2000, "k": 4, "x": 4, "fp_measured": 0.0128,
                             "fp_flagged": 0, "accesses_per_query": 1.0,
                             "qps_median": 50e6, "qps_q1": 30e6, "qps_q3": 55e6,
                             "qps_min": 10e6, "qps_max": 60e6, "speed_lines": 3,
                             "qps_too_noisy": 1}),
            ("onemem", "m", {"fp_measured": 0.06, "fp_flagged": 1}),     # 1.6 x its model
            ("twinbit", "k", {"k": 2, "x": 4, "accesses_per_query": 1.7, "qps_cv": 0.0,
                              "qps_too_noisy": 0}),
            ("bf", "k", {"fp_measured": 0.0075, "fp_lines": 2, "accesses_per_query": 2.7}),
        ]
        for variant, sweep, expected in cases:
            row = self.row(variant, sweep)
            for column, value in expected.items():
                with self.subTest(variant=variant, sweep=sweep, column=column):
                    self.assertAlmostEqual(float(row[column]), value, places=9)

    def test_band_brackets_the_model_ratio(self):
        for r in self.rows:
            with self.subTest(variant=r["variant"], sweep=r["sweep"]):
                low, high, ratio = (float(r[c]) for c in ("fp_band_low", "fp_band_high", "fp_ratio"))
                self.assertLess(low, 1.0)
                self.assertGreater(high, 1.0)
                self.assertEqual(int(r["fp_flagged"]), int(not low <= ratio <= high))
                self.assertAlmostEqual(float(r["fp_measured"]) / float(r["fp_model"]), ratio)


if __name__ == "__main__":
    unittest.main()
