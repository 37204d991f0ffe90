"""filter_scale's CSVs of two folders compared cell by cell."""

import os
import tempfile
import unittest

from report_lib import scale_compare, scale_csv
from test_scale_regimes import sizes_rows, write


class Compare(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.old = os.path.join(self._tmp.name, "old")
        self.new = os.path.join(self._tmp.name, "new")
        for folder in (self.old, self.new):
            os.mkdir(folder)
            write(folder, "scale_sizes.csv", sizes_rows())

    def tearDown(self):
        self._tmp.cleanup()

    def tables(self):
        """The rows of OLD and NEW as the report reads them."""
        return scale_csv.read_tables(self.old), scale_csv.read_tables(self.new)

    def test_identical_folders_agree_in_every_cell(self):
        cells, only_one, fp = scale_compare.compare_cells(*self.tables())
        self.assertEqual(len(cells), 6 * 3)
        self.assertTrue(all(c.ratio == 1.0 and c.verdict == "within the spread" for c in cells))
        self.assertEqual((only_one, fp), ([], []))
        text = "\n".join(scale_compare.compare_lines(*self.tables()))
        self.assertIn("18 of 18 (100.0 %) within 10 %", text)

    def test_one_changed_cell_is_named_with_its_verdict(self):
        rows = sizes_rows()
        rows[2]["pos_ns"] = 1000  # bf independent at 2^30: 800 -> 1000, spread 4 %
        write(self.new, "scale_sizes.csv", rows)
        cells, _, _ = scale_compare.compare_cells(*self.tables())
        changed = [c for c in cells if c.ratio != 1.0]
        self.assertEqual(len(changed), 1)
        self.assertEqual(changed[0].verdict, "slower")
        self.assertEqual((changed[0].key[1], changed[0].key[3], changed[0].mix), ("bf", "1073741824", "pos"))
        text = "\n".join(scale_compare.compare_lines(*self.tables()))
        self.assertIn("17 of 18 (94.4 %) within 10 %", text)
        self.assertIn("| scale_sizes.csv sizes bf independent m = 1073741824, k = 6, pos | 800.0 (4 %) | "
                      "1000.0 (4 %) | 1.250 | **slower** |", text)

    def test_a_wide_spread_explains_the_change(self):
        rows = sizes_rows()
        rows[2]["pos_ns"], rows[2]["pos_spread"] = 1000, 0.5
        write(self.new, "scale_sizes.csv", rows)
        cells, _, _ = scale_compare.compare_cells(*self.tables())
        self.assertEqual([c.verdict for c in cells if c.ratio != 1.0], ["within the spread"])

    def test_rows_of_one_folder_and_changed_rates_are_listed(self):
        rows = sizes_rows()
        rows[0]["fp_rate"] = 0.5
        write(self.new, "scale_sizes.csv", rows[:-1])
        _, only_one, fp = scale_compare.compare_cells(*self.tables())
        self.assertEqual(len(only_one), 1)
        self.assertIn("only in OLD", only_one[0])
        self.assertEqual(len(fp), 1)

    def test_the_floors_moved_between_the_runs_are_shown(self):
        rows = sizes_rows()
        for r in rows:
            r["hash_ns"] = 16.5  # was 11: the machine ran slower
            if r["m"] == 1 << 30:
                r["read_independent_ns"] = 12.6  # was 14
        write(self.new, "scale_sizes.csv", rows)
        moves = {what: b / a for what, a, b in scale_compare.floor_moves(*self.tables())}
        self.assertAlmostEqual(moves["scale_sizes.csv lookup2 per key"], 1.5)
        self.assertAlmostEqual(moves["scale_sizes.csv independent read, array of 128 MiB"], 0.9)
        self.assertAlmostEqual(moves["scale_sizes.csv independent read, array of 128 KiB"], 1.0)
        text = "\n".join(scale_compare.compare_lines(*self.tables()))
        self.assertIn("moved by NEW/OLD 0.90–1.50", text)
        self.assertIn("| scale_sizes.csv lookup2 per key | 11.00 | 16.50 | 1.500 |", text)

    def test_no_scale_files_no_section(self):
        for folder in (self.old, self.new):
            os.remove(os.path.join(folder, "scale_sizes.csv"))
        self.assertEqual(scale_compare.compare_lines(*self.tables()), [])


if __name__ == "__main__":
    unittest.main()
