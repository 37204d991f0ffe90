import unittest

from helpers import FixtureCopy
from report_lib import aggregate, statfiles
from report_lib.statfiles import Record
from report_lib.sweeps import sweep_of


def record(variant, m, n, k):
    return Record(variant, "fp", m, n, k, {"rate": 0.01}, "f.stat", 1, "")


class SweepOfLine(unittest.TestCase):
    CASES = [
        # variant, m, n, k -> sweep, swept value
        ("bf", 23003, 2000, 4, "k", 4),
        ("bf", 23003, 2000, 16, "k", 16),
        ("twinbit", 23003, 2000, 2, "k", 4),     # twinbit prints k/2
        ("twinbit", 23003, 2000, 8, "k", 16),
        ("onemem", 32003, 4000, 6, "m", 32003),
        ("twinbit", 44803, 4000, 3, "m", 44803),
        ("bf", 22003, 1000, 8, "n", 1000),
        ("twinbit", 22003, 2000, 4, "n", 2000),
        ("bf", 23003, 2020, 4, None, None),      # n of no sweep
        ("bf", 30000, 3000, 5, None, None),
    ]

    def test_table(self):
        for variant, m, n, k, name, x in self.CASES:
            with self.subTest(variant=variant, m=m, n=n, k=k):
                sweep = sweep_of(record(variant, m, n, k))
                self.assertEqual(sweep.name if sweep else None, name)
                if sweep:
                    self.assertEqual(sweep.x(record(variant, m, n, k)), x)


class FixtureGrouping(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with FixtureCopy() as folder:
            records, _, _ = statfiles.read_results(folder)
        cls.results = aggregate.build(records)

    def point(self, sweep, variant, x):
        found = [p for p in self.results.sweep_points(sweep)[variant] if p.x == x]
        self.assertEqual(len(found), 1, f"{sweep} {variant} {x}")
        return found[0]

    def test_each_sweep_keeps_its_lines(self):
        expected = {"k": (4, 2000), "m": (32003, 4000), "n": (1000, 1000)}
        for sweep, (x, n) in expected.items():
            for variant in ("bf", "onemem", "twinbit"):
                with self.subTest(sweep=sweep, variant=variant):
                    points = self.results.sweep_points(sweep)[variant]
                    self.assertEqual([(p.x, p.n) for p in points], [(x, n)])

    def test_throughput_is_the_median_of_the_runs(self):
        cases = [
            ("k", "bf", 4, 30e6, 2, 20e6, 40e6),        # two runs
            ("n", "bf", 1000, 37.5e6, 2, 25e6, 50e6),
            ("k", "onemem", 4, 50e6, 3, 10e6, 60e6),    # three runs: median, not mean
            ("m", "twinbit", 32003, 50e6, 2, 50e6, 50e6),
        ]
        for sweep, variant, x, median, runs, low, high in cases:
            with self.subTest(sweep=sweep, variant=variant):
                p = self.point(sweep, variant, x)
                self.assertAlmostEqual(p.qps, median)
                self.assertEqual((p.speed_lines, p.qps_min, p.qps_max), (runs, low, high))

    def test_repeated_lines_and_latest_value(self):
        bf_k = self.point("k", "bf", 4)
        self.assertEqual((bf_k.fp, bf_k.fp_lines), (0.0075, 2))   # latest of 0.0074, 0.0075
        twin_m = self.point("m", "twinbit", 32003)
        self.assertEqual((twin_m.fp, twin_m.fp_lines), (0.022, 1))  # the bad line is gone
        self.assertAlmostEqual(bf_k.accesses, 2.7)
        self.assertAlmostEqual(self.point("k", "twinbit", 4).accesses, 1.7)
        self.assertIsNone(self.point("k", "onemem", 4).accesses)

    def test_changed_value_is_noted_once(self):
        self.assertEqual(len(self.results.notes), 1)
        note = self.results.notes[0]
        for part in ("fp_BF.stat", "m = 23003, n = 2000, k = 4", "line 1: 0.007400",
                     "line 4: 0.007500", "key file changed"):
            self.assertIn(part, note)

    def test_line_of_no_sweep_is_kept(self):
        self.assertEqual([(r.file, r.line_no) for r in self.results.unassigned],
                         [("query_speed_BF.stat", 4)])


if __name__ == "__main__":
    unittest.main()
