import unittest

from report_lib.statfiles import Record
from report_lib.sweeps import SWEEPS, Sweep, check_table, sweep_of


def record(variant, m, n, k):
    return Record(variant, "fp", m, n, k, {"rate": 0.01}, "f.stat", 1, "")


# A sweep the driver does not ship: k = 2, 5, 8 at m = 4099, n = 700.
WIDE_K = Sweep("kw", "k", 2, 3, 8, m=4099, n=700)


class SweepTable(unittest.TestCase):
    def test_a_new_sweep_is_one_row(self):
        table = SWEEPS + (WIDE_K,)
        check_table(table)
        cases = [
            # variant, m, n, k -> sweep, swept value
            ("bf", 4099, 700, 5, "kw", 5),
            ("twinbit", 4099, 700, 2, "kw", 5),    # twinbit prints k // 2
            ("twinbit", 4099, 700, 1, "kw", 2),
            ("bf", 4099, 700, 4, None, None),      # k of no value of the series
            ("bf", 23003, 2000, 8, "k", 8),        # the shipped rows keep their lines
        ]
        for variant, m, n, k, name, x in cases:
            with self.subTest(variant=variant, m=m, n=n, k=k):
                sweep = sweep_of(record(variant, m, n, k), table)
                self.assertEqual(sweep.name if sweep else None, name)
                if sweep:
                    self.assertEqual(sweep.x(record(variant, m, n, k)), x)
        self.assertIsNone(sweep_of(record("bf", 4099, 700, 5)), "not in the shipped table")

    def test_lines_off_the_series_fit_no_sweep(self):
        cases = [
            ("bf", 32003, 4000, 7),      # m sweep's n, not its k
            ("bf", 32004, 4000, 6),      # between two values of m
            ("bf", 44803 + 640, 4000, 6),  # past the last
            ("twinbit", 22003, 1000, 8),   # the sweep's k, not the k twinbit prints
            ("bf", 23003, 2000, 5),      # odd k
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertIsNone(sweep_of(record(*case)))

    def test_rows_that_share_a_point_or_lack_a_value_are_refused(self):
        bad = [
            (Sweep("k2", "k", 16, 2, 20, m=23003, n=2000),),  # k = 16 is the k sweep's last point
            (Sweep("m2", "m", 40000, 3, 45000, n=4000, k=6),),  # meets m = 44803 (40000 + 3 * 1601)
            (Sweep("n2", "n", 1000, 5, 3000, m=23003, k=4),),  # n = 2000 is a point of the k sweep
            (Sweep("x", "n", 1000, 5, 3000, m=23003),),        # no k
            (Sweep("x", "n", 1000, 0, 3000, m=23003, k=4),),   # no step
            (Sweep("k", "k", 2, 2, 2, m=1, n=1),),             # name taken
        ]
        for extra in bad:
            with self.subTest(extra=extra[0]):
                with self.assertRaises(ValueError):
                    check_table(SWEEPS + extra)

    def test_settings_for_titles(self):
        self.assertEqual([s.setting for s in SWEEPS], [
            "m = 23003 bits, n = 2000 keys",
            "n = 4000 keys, k = 6 (twinbit 3 words)",
            "m = 22003 bits, k = 8 (twinbit 4 words)",
        ])


if __name__ == "__main__":
    unittest.main()
