"""filter_scale's CSVs of two folders compared cell by cell."""

import contextlib
import csv
import io
import json
import os
import tempfile
import unittest

from helpers import write_stat
from report_lib import cli, scale_compare, scale_csv
from test_scale_regimes import COLUMNS, row, sizes_rows, write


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
                      "1000.0 (4 %) | 1.250 | 1.250 | **slower** |", text)

    def test_a_wide_spread_explains_the_change(self):
        rows = sizes_rows()
        rows[2]["pos_ns"], rows[2]["pos_spread"] = 1000, 0.5
        write(self.new, "scale_sizes.csv", rows)
        cells, _, _ = scale_compare.compare_cells(*self.tables())
        self.assertEqual([c.verdict for c in cells if c.ratio != 1.0], ["within the spread"])

    def test_a_change_two_quiet_runs_show_is_not_called(self):
        for new_ns, verdict in ((872, "within the spread"), (888, "slower"), (728, "within the spread"),
                                (712, "faster")):
            with self.subTest(new_ns=new_ns):
                rows = sizes_rows()
                rows[2]["pos_ns"] = new_ns  # was 800, spread 4 % in both
                write(self.new, "scale_sizes.csv", rows)
                cells, _, _ = scale_compare.compare_cells(*self.tables())
                self.assertEqual([c.verdict for c in cells if c.ratio != 1.0], [verdict])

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


DESIGNS = ("bf", "onemem", "twinbit", "libbloom")
SETTING_COLUMNS = COLUMNS + ["seed", "huge_pages_allowed", "repetitions", "repetition_ms", "pinning",
                             "cpu", "l3_bytes", "noisy"]


def designs_rows(factor=lambda variant: 1.0, floors=1.0, **settings):
    """Four designs at two sizes, two timings: 48 cells. factor(variant)
    scales a design's times, floors the floors timed beside them."""
    out = []
    for variant in DESIGNS:
        for m, pos, neg in ((1 << 20, 90, 40), (1 << 30, 800, 300)):
            for timing in ("independent", "dependent"):
                r = row(variant, m, timing, pos * factor(variant), neg * factor(variant))
                for column in ("read_independent_ns", "read_dependent_ns", "hash_ns", "hash_bulk_ns"):
                    r[column] *= floors
                r.update({"seed": "42", "huge_pages_allowed": "yes", "repetitions": 5,
                          "repetition_ms": 10, "pinning": "cpu 14", "cpu": "Test CPU",
                          "l3_bytes": 33554432, "noisy": "no"}, **settings)
                out.append(r)
    return out


def write_rows(folder, rows, name="scale_sizes.csv", columns=SETTING_COLUMNS):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=columns)
        writer.writeheader()
        writer.writerows(rows)


class MachineAndCode(unittest.TestCase):
    """A whole-mode shift is the machine's; one design changed is that
    design's; both at once: the design's change over the shift."""

    def compare(self, new_rows, old_rows=None):
        with tempfile.TemporaryDirectory() as tmp:
            old, new = os.path.join(tmp, "old"), os.path.join(tmp, "new")
            write_rows(old, old_rows or designs_rows())
            write_rows(new, new_rows)
            tables = scale_csv.read_tables(old), scale_csv.read_tables(new)
        cells = scale_compare.compare_cells(*tables)[0]
        verdicts = {}
        for c in cells:
            verdicts.setdefault(c.key[1], set()).add(c.verdict)
        return cells, verdicts, "\n".join(scale_compare.compare_lines(*tables))

    def test_table(self):
        all_slower = lambda v: 1.3   # noqa: E731
        onemem_slower = lambda v: 1.3 if v == "onemem" else 1.0   # noqa: E731
        both = lambda v: 1.2 * (1.3 if v == "onemem" else 1.0)   # noqa: E731
        within = {"within the spread"}
        cases = [
            # what, NEW's rows, the shift, its reading, verdicts by design, raw calls
            ("the whole mode 1.3x slower, its floors too", designs_rows(all_slower, 1.3), "1.300",
             "the machine, or a change shared by every design; the floors moved alike",
             dict.fromkeys(DESIGNS, within), 48),
            ("the whole mode 1.3x slower, its floors not", designs_rows(all_slower), "1.300",
             "the machine, or a change shared by every design; the floors did not move as far",
             dict.fromkeys(DESIGNS, within), 48),
            ("onemem 1.3x slower", designs_rows(onemem_slower), "1.000", "no shift (within 5 %)",
             dict(dict.fromkeys(DESIGNS, within), onemem={"slower"}), 12),
            ("the machine 1.2x and onemem 1.3x more", designs_rows(both, 1.2), "1.200",
             "the machine, or a change shared by every design; the floors moved alike",
             dict(dict.fromkeys(DESIGNS, within), onemem={"slower"}), 48),
        ]
        for what, rows, shift, reading, verdicts, raw in cases:
            with self.subTest(what):
                cells, got, text = self.compare(rows)
                self.assertEqual(got, verdicts)
                self.assertIn(f"| scale_sizes.csv sizes | 48 (4) | {shift} | {shift}–{shift} (4) | ", text)
                self.assertIn(f" | {reading} |", text)
                called = sum(v != within for v in verdicts.values()) * 12
                self.assertIn(f"Faster or slower over the shift: {called}; by the raw ratio it "
                              f"would be {raw}.", text)
                if called:
                    self.assertIn("noisy cells included), the largest share first: onemem dependent 6 of 6; "
                                  "onemem independent 6 of 6.", text)
                else:
                    self.assertNotIn("the largest share first", text)

    def test_sizes_the_machine_moves_unlike_each_other(self):
        # The large size 1.6x slower for every design (a neighbour on the
        # memory bus), the small one not; onemem 1.3x more at both.
        def rows(changed):
            out = designs_rows()
            for r in out:
                f = (1.6 if r["m"] == 1 << 30 else 1.0) * (1.3 if changed and r["variant"] == "onemem" else 1.0)
                r["pos_ns"] *= f
                r["neg_ns"] *= f
                r["mixed_ns"] *= f
            return out
        for changed in (False, True):
            with self.subTest(changed=changed):
                _, verdicts, text = self.compare(rows(changed))
                expected = dict.fromkeys(DESIGNS, {"within the spread"})
                if changed:
                    expected["onemem"] = {"slower"}
                self.assertEqual(verdicts, expected)
                self.assertIn("| 1.000–1.600 (4) |", text)

    def test_noisy_cells_are_not_called(self):
        onemem_slower = lambda v: 1.3 if v == "onemem" else 1.0   # noqa: E731
        for column_value, verdict in (("yes", "noisy"), ("no", "slower"), ("", "slower")):
            with self.subTest(noisy=column_value):
                rows = designs_rows(onemem_slower)
                for r in rows:
                    r["noisy"] = column_value if r["variant"] == "onemem" else "no"
                _, verdicts, text = self.compare(rows)
                self.assertEqual(verdicts["onemem"], {verdict})
                self.assertEqual(verdicts["bf"], {"within the spread"})
                self.assertIn("the largest share first: onemem dependent 6 of 6", text)
                if verdict == "noisy":
                    self.assertIn("12 marked noisy by a run", text)
                    self.assertIn("| 1.300 | 1.300 | noisy |", text)

    def test_one_design_has_no_shift(self):
        rows = [r for r in designs_rows(lambda v: 1.3) if r["variant"] == "bf"]
        cells, verdicts, text = self.compare(rows, [r for r in designs_rows() if r["variant"] == "bf"])
        self.assertEqual(verdicts, {"bf": {"slower"}})
        self.assertIn("| scale_sizes.csv sizes | 12 (1) | 1.300 | 1.000–1.000 (4) | 1.000 | one design: its change "
                      "cannot be told from the machine's |", text)


class Settings(unittest.TestCase):
    """Every setting that differs is listed; false-positive rates of other
    seeds are no sign of a change of code."""

    def compare(self, new_settings, fp_rate=None, record=None):
        with tempfile.TemporaryDirectory() as tmp:
            old, new = os.path.join(tmp, "old"), os.path.join(tmp, "new")
            write_rows(old, designs_rows())
            rows = designs_rows(**new_settings)
            if fp_rate is not None:
                rows[0]["fp_rate"] = fp_rate
            write_rows(new, rows)
            for folder, commit in (record or {}).items():
                with open(os.path.join(tmp, folder, "run_info.json"), "w", encoding="utf-8") as f:
                    json.dump({"format": 1, "jobs": [{"commit": commit, "dirty": False}]}, f)
            out, err = io.StringIO(), io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                code = cli.main(["--compare", old, new], pyplot_loader=lambda: (None, "no plots"))
            with open(os.path.join(new, "compare.md"), encoding="utf-8") as f:
                return code, err.getvalue(), f.read()

    def test_the_settings_that_differ(self):
        code, err, text = self.compare(
            {"seed": "7", "huge_pages_allowed": "no", "repetitions": 9, "repetition_ms": 20,
             "pinning": "not pinned", "cpu": "Other CPU"},
            record={"old": "0123456789abcdef", "new": "fedcba9876543210"})
        section = text[text.index("## filter_scale"):]
        self.assertLess(section.index("**Settings that differ between OLD and NEW**"),
                        section.index("timed cells"))
        for line in ("| seed (the keys) | 42 | 7 |", "| huge pages allowed | yes | no |",
                     "| repetitions | 5 | 9 |", "| repetition ms | 10 | 20 |",
                     "| pinning | cpu 14 | not pinned |", "| processor | Test CPU | Other CPU |",
                     "| commit | 0123456789ab | fedcba987654 |"):
            self.assertIn(line, section)
        self.assertNotIn("| L3 bytes |", section)
        # no statistics lines in either folder, but the cells were compared
        self.assertEqual((code, err), (0, ""))
        self.assertIn("No statistics line to compare: OLD and NEW have no usable statistics line.",
                      text)
        self.assertNotIn("Nothing to compare", text)

    def test_the_same_settings(self):
        code, err, text = self.compare({})
        self.assertEqual(code, 0, err)
        self.assertIn("Settings: the same in both folders (seed (the keys), huge pages allowed", text)

    def test_false_positive_rates_and_the_seed(self):
        cases = [
            ({"seed": "7"}, "False-positive rates that differ: 1, as they must: the seeds differ "
                            "(OLD 42, NEW 7), so the keys do; no sign of a change of code."),
            ({}, "**False-positive rates that differ** (the same seed, so the same keys: they "
                 "should not; a filter, a hash or the keys changed):"),
        ]
        for settings, expected in cases:
            with self.subTest(settings=settings):
                code, err, text = self.compare(settings, fp_rate=0.5)
                self.assertIn(expected, text)
                self.assertEqual(text.count("False-positive rates that differ"), 1)

    def test_statistics_lines_of_one_folder_only_still_exit_1(self):
        with tempfile.TemporaryDirectory() as tmp:
            old, new = os.path.join(tmp, "old"), os.path.join(tmp, "new")
            for folder in (old, new):
                os.mkdir(folder)
            write_stat(old, "fp_BF.stat", ["23003\t2000\t4\t0.007400"])
            out, err = io.StringIO(), io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                code = cli.main(["--compare", old, new], pyplot_loader=lambda: (None, "no plots"))
        self.assertEqual(code, 1)
        self.assertIn("nothing to compare", err.getvalue())


if __name__ == "__main__":
    unittest.main()
