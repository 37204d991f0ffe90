"""The front page's field at equal memory, built from a fixture (30 rows of a
real scale_equal.csv: 8 and 20 bits per key, five designs, every regime),
the 95 % interval of a false-positive rate, the flag of a rate outside its
model's band, and "fastest" only beyond the spreads."""

import csv
import io
import os
import shutil
import tempfile
import unittest
from types import SimpleNamespace

from report_lib import claims, cli, findings, fp_interval

FIELD_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "field_run")
CLEAN_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clean_run")


class FieldRun:
    """A results folder of the clean run's statistics lines and the fixture's
    scale_equal.csv, its rows passed through change(row) first."""

    def __init__(self, change=None):
        self.change = change

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self._tmp.name, "results")
        shutil.copytree(CLEAN_RUN, self.path)
        with open(os.path.join(FIELD_RUN, "scale_equal.csv"), newline="", encoding="utf-8") as f:
            reader = csv.DictReader(f)
            head, rows = reader.fieldnames, list(reader)
        if self.change:
            for r in rows:
                self.change(r)
        with open(os.path.join(self.path, "scale_equal.csv"), "w", newline="", encoding="utf-8") as f:
            writer = csv.DictWriter(f, fieldnames=head)
            writer.writeheader()
            writer.writerows(rows)
        return self.path

    def __exit__(self, *exc):
        self._tmp.cleanup()


def report_text(folder):
    path = cli.make_report(folder, None, "no plots", log=io.StringIO())
    with open(path, encoding="utf-8") as f:
        return f.read()


class FrontPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with FieldRun() as folder:
            cls.text = report_text(folder)

    def section(self, start, end):
        return self.text[self.text.index(start):self.text.index(end, self.text.index(start))]

    def test_the_field_follows_the_findings_and_the_run_record_before_the_detail(self):
        order = [self.text.index(h) for h in ("## Findings", "No run record", "## The field at equal memory",
                                              "### 8 bits per key", "### 20 bits per key", "## Summary")]
        self.assertEqual(order, sorted(order))

    def test_a_row_gives_k_bits_fp_interval_insert_and_each_regime_with_spread_and_floor(self):
        table = self.section("### 8 bits per key", "### 20 bits per key")
        self.assertIn("FP over 1,000,000 absent keys each, [95 % interval: Wilson]", self.text)
        self.assertIn("| **bf** | 6 | 8.00 | 0.0218 [0.0216–0.0221] | 0.0216 | 74.1 | 287 (194–294) ×4.17 hash "
                      "| 134 (134–138) ×11.68 hash | 209 (138–211) ×6.05 hash | 51.4 (51.1–51.7) ×1.73 memory "
                      "| 19.0 (18.9–19.4) ×1.86 memory | 35.3 (35.2–35.6) ×1.77 memory |", table)
        # a peer that sizes itself, without a batched call
        self.assertIn("| **libbloom** | 6 (own) | 8.00 | 0.0216 [0.0213–0.0219] |", table)
        self.assertIn("| no batched call | no batched call | no batched call |", table)

    def test_non_dominated_designs_in_bold_and_in_the_findings(self):
        table = self.section("### 20 bits per key", "Statistics files of")
        # onemem at 20 bits per key: beaten per key by sbbf_xxh3 (faster, lower FP) and batched by bf
        self.assertIn("| onemem | 7 |", table)
        self.assertIn("per key: libbloom, sbbf_xxh3; batched: bf, sbbf_xxh3.", table)
        line = next(line for line in findings.findings(self.points())
                    if line.startswith("The field at equal memory, batched"))
        self.assertIn("20 bits/key sbbf_xxh3 (14.7 ns, FP 0.000413 ±10 %), bf (89.8 ns, FP 6.40e-05 ±28 %)", line)

    def points(self):
        from report_lib import pipeline
        with FieldRun() as folder:
            return pipeline.of_folder(folder)

    def test_leveldb_outside_its_band_is_flagged_where_shown_with_its_reason(self):
        table = self.section("### 8 bits per key", "### 20 bits per key")
        self.assertIn("| **leveldb** | 5 (own) | 8.00 | ⚠ 0.0289 [0.0286–0.0293] | 0.0255 |", table)
        self.assertIn("⚠ leveldb: measured 0.0289 [0.0286–0.0293] is 1.13× its model 0.0255", table)
        self.assertIn("its probing", table.replace("LevelDB's probing", "its probing"))
        # at 20 bits per key its rate lies on its 32-bit hash floor, within the band: no flag
        self.assertIn("| leveldb | 13 (own) | 20.00 | 0.00417 [0.00405–0.00430] |",
                      self.section("### 20 bits per key", "Statistics files of"))

    def test_a_rate_moved_onto_its_model_loses_the_flag_and_one_moved_off_gains_it(self):
        def leveldb_on_model(r):
            if r["variant"] == "leveldb":
                r["fp_rate"] = r["fp_model"]

        def bf_off_model(r):
            if r["variant"] == "bf" and r["bits_per_key"].startswith("8"):
                r["fp_rate"] = str(float(r["fp_model"]) * 1.15)

        for change, flagged in ((leveldb_on_model, []), (bf_off_model, ["bf", "leveldb"])):
            with self.subTest(change.__name__), FieldRun(change) as folder:
                text = report_text(folder)
                notes = sorted(line.split(":")[0][2:] for line in text.splitlines()
                               if line.startswith("⚠ ") and "its model" in line)
                self.assertEqual(notes, flagged)
                self.assertEqual(text.count("Why is not known"), flagged.count("bf"))


class Interval(unittest.TestCase):
    def test_wilson_on_small_cases(self):
        for positives, keys, low, high in ((5, 10, 0.2366, 0.7634), (0, 10, 0.0, 0.2775),
                                           (10, 10, 0.7225, 1.0), (80, 1_000_000, 6.43e-5, 9.96e-5)):
            with self.subTest(positives=positives, keys=keys):
                got = fp_interval.wilson(positives, keys)
                self.assertAlmostEqual(got[0], low, delta=low * 1e-3 + 1e-4 * (low == 0))
                self.assertAlmostEqual(got[1], high, delta=high * 1e-3)

    def test_the_rows_own_interval_else_wilson_from_rate_and_keys(self):
        own = {"fp_rate": "0.0100", "fp_keys": "1000000", "fp_low": "0.0090", "fp_high": "0.0112",
               "fp_false_positives": "10000", "fp_interval": "filter seeds"}
        rate = fp_interval.of_row(own)
        self.assertEqual((rate.low, rate.high, rate.positives, rate.method), (0.009, 0.0112, 10000, "filter seeds"))
        wilson = fp_interval.wilson(10000, 1000000)
        for cells in ({"fp_rate": "0.0100", "fp_keys": "1000000"},
                      dict(own, fp_low="0.0105"),                      # an interval that misses its rate
                      dict(own, fp_high="")):
            with self.subTest(cells=cells):
                rate = fp_interval.of_row(cells)
                self.assertEqual((rate.low, rate.high, rate.method), wilson + ("Wilson",))
        for cells in ({"fp_rate": "0.01"}, {"fp_rate": "", "fp_keys": "1000"}, {"fp_rate": "1.5", "fp_keys": "9"}):
            with self.subTest(cells=cells):
                self.assertIsNone(fp_interval.of_row(cells))


class Flag(unittest.TestCase):
    def test_outside_the_band_of_four_sd_and_two_percent(self):
        # model 0.01 over 10^6 absent keys, a build scatter of 1 % assumed (a peer):
        # the band is 0.01 ± (4 · hypot(1e-4, 9.95e-5) + 2e-4) = 0.00924–0.01076
        for measured, outside in ((0.0100, False), (0.0107, False), (0.0093, False),
                                  (0.0108, True), (0.0092, True), (0.02, True)):
            with self.subTest(measured=measured):
                agreement = fp_interval.against_model(fp_interval.of_counts(measured, 1_000_000), 0.01)
                self.assertEqual(agreement.outside, outside)
        self.assertIsNone(fp_interval.against_model(fp_interval.of_counts(0.01, 1000), None))


def point(x, ns, low=None, high=None, fp=0.01, lines=8):
    """A sweep point of ns per query, its quartiles low-high (ns)."""
    qps = 1e9 / ns
    q1, q3 = (1e9 / high, 1e9 / low) if low else (None, None)
    return SimpleNamespace(x=x, qps=qps, qps_q1=q1, qps_q3=q3, speed_lines=lines if low else 1,
                           fp=fp, cpq=None)


class FastestBeyondTheSpread(unittest.TestCase):
    def test_only_where_the_ranges_do_not_overlap(self):
        t = claims.Timing
        for timings, name, clear in (
                ({"a": t(10, 9, 11), "b": t(12, 11.5, 13)}, "a", True),
                ({"a": t(10, 9, 12), "b": t(12, 11.5, 13)}, "a", False),     # a's slowest round reaches b's fastest
                ({"a": t(10, None, None), "b": t(20, 19, 21)}, "a", False),  # no spread: not judged
                ({"a": t(10, 9, 11), "b": t(12, 11.5, 13), "c": t(10.5, 10, 11)}, "a", False)):
            with self.subTest(timings=timings):
                call = claims.fastest(timings)
                self.assertEqual((call.name, call.clear), (name, clear))

    def test_a_sweep_counts_its_fastest_beyond_the_quartiles_with_its_fp_beside(self):
        per_variant = {"bf": [point(1, 50, 49, 51, fp=0.01), point(2, 50, 49, 51, fp=0.01),
                              point(3, 50, 40, 60, fp=0.01)],
                       "twinbit": [point(1, 40, 39, 41, fp=0.2), point(2, 40, 39, 41, fp=0.3),
                                   point(3, 40, 39, 41, fp=0.4)]}
        text = findings._speed_part(per_variant)
        # at x = 3 bf's quartiles reach twinbit's: no variant there
        self.assertIn("twinbit is the fastest beyond the spread (quartiles of the lines) at 2 of 3 points, "
                      "no variant at 1, at FP 0.2–0.3 (20–30× bf's)", text)


if __name__ == "__main__":
    unittest.main()
