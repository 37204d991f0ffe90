"""The rows drive the report: a fourth variant row over copied fixture lines,
and filter_scale's peer rows."""

import contextlib
import csv
import dataclasses
import io
import os
import shutil
import unittest
from unittest import mock

from helpers import FixtureCopy
from report_lib import (aggregate, cli, markdown, model_check, models, plots, points_csv,
                        scale_points, statfiles, variants)
from report_lib.pyplot_loader import import_pyplot

# onemem's row under another name, without accesses by construction: a
# variant whose accesses are neither counted nor known.
FOURTH = dataclasses.replace(variants.BY_NAME["onemem"], name="fourth", file_suffix="fourth",
                             summary="fourth, a copy of onemem", accesses_by_construction=None,
                             accesses_reason="")


@contextlib.contextmanager
def with_fourth_row():
    rows = variants.VARIANTS + (FOURTH,)
    files = {statfiles.stat_file_name(FOURTH, m): (FOURTH, statfiles.MEASURES[m])
             for m in FOURTH.measures}
    with mock.patch.object(variants, "VARIANTS", rows), \
            mock.patch.object(variants, "BY_NAME", {v.name: v for v in rows}), \
            mock.patch.dict(statfiles.KNOWN_FILES, files):
        yield


class FourthVariantRow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with FixtureCopy() as folder, with_fourth_row():
            for measure in ("query_speed_", "fp_"):
                shutil.copy(os.path.join(folder, f"{measure}onemem.stat"),
                            os.path.join(folder, f"{measure}fourth.stat"))
            path = cli.make_report(folder, None, "no plots", log=io.StringIO())
            with open(path, encoding="utf-8") as f:
                cls.text = f.read()
            with open(os.path.join(folder, points_csv.CSV_NAME), encoding="utf-8", newline="") as f:
                cls.rows = list(csv.DictReader(f))
            records = statfiles.read_results(folder)[0]
            cls.results = model_check.attach(aggregate.build(records))

    def csv_rows(self, variant):
        found = [r for r in self.rows if r["variant"] == variant]
        self.assertEqual(len(found), 3, variant)   # one point per sweep
        return found

    def test_accesses_only_by_construction_or_counted(self):
        cases = [("onemem", "1.0"), ("fourth", ""), ("bf", None), ("twinbit", None)]
        for variant, expected in cases:
            for r in self.csv_rows(variant):
                with self.subTest(variant=variant, sweep=r["sweep"]):
                    if expected is None:   # counted: a measured mean, not 1
                        self.assertNotIn(r["accesses_per_query"], ("", "1.0"))
                    else:
                        self.assertEqual(r["accesses_per_query"], expected)

    def test_the_fourth_row_has_its_model_and_text(self):
        onemem = {r["sweep"]: r for r in self.csv_rows("onemem")}
        for r in self.csv_rows("fourth"):
            with self.subTest(sweep=r["sweep"]):
                self.assertEqual(r["fp_ratio"], onemem[r["sweep"]]["fp_ratio"])
        # The opening counts the rows, the added one with them.
        count = markdown._count_word(len(variants.VARIANTS) + 1)
        self.assertIn(f"{count} approximate membership filters", self.text)
        self.assertIn("fourth, a copy of onemem", self.text)
        fourth = [line for line in self.text.splitlines() if line.startswith("| fourth | ")]
        onemem_lines = [line for line in self.text.splitlines() if line.startswith("| onemem | ")]
        self.assertEqual(len(fourth), 3)
        self.assertTrue(all(line.endswith("| n/a (not counted) |") for line in fourth), fourth)
        self.assertTrue(all(line.endswith("| 1 (by construction) |") for line in onemem_lines))

    def test_the_accesses_plot_leaves_the_fourth_row_out(self):
        plt = import_pyplot()
        if plt is None:
            self.skipTest("matplotlib is missing")
        with with_fourth_row():
            fig = plots._draw_accesses(plt, plots.SWEEPS[0], self.results.sweep_points("k"))
        labels = [line.get_label() for line in fig.axes[0].get_lines()]
        plt.close(fig)
        self.assertFalse([label for label in labels if label.startswith("fourth")], labels)
        self.assertIn("onemem: 1 by construction (one word per query, not counted)", labels)


class PeerRows(unittest.TestCase):
    def test_model_and_style_come_from_the_rows(self):
        cells = {"mode": "fp", "m": "4194304", "n": "1048576", "k": "6", "bits_per_key": "4.5"}
        built = scale_points.build({"fp": [dict(cells, variant=name)
                                           for name in ("libbloom", "bf", "unknown")]})
        libbloom, bf, unknown = built.tables["fp"]
        self.assertIs(libbloom.filter, variants.filter_rows()["libbloom"])
        self.assertEqual(libbloom.model, models.bloom_rate(round(4.5 * 1048576), 1048576, 6))
        self.assertEqual(bf.model, models.bloom_rate(4194304, 1048576, 6))
        self.assertIsNone(unknown.filter)
        self.assertIsNone(unknown.model)
        self.assertEqual(scale_points.filter_names(built.tables["fp"]),
                         ["bf", "libbloom", "unknown"])

    def test_a_filter_no_row_names_keeps_its_programs_model_and_a_style_no_row_has(self):
        cells = {"mode": "fp", "m": "65536", "n": "6553", "k": "6", "bits_per_key": "10"}
        built = scale_points.build({"fp": [dict(cells, variant="word_xxh3", fp_model="0.0186917"),
                                           dict(cells, variant="other", fp_model="")]})
        word, other = built.tables["fp"]
        self.assertEqual(word.model, 0.0186917)
        self.assertIsNone(other.model)
        colours = {row.colour for row in variants.filter_rows().values()}
        for name in ("word_xxh3", "other", "x"):
            colour, marker = variants.style(name)
            self.assertNotIn(colour, colours, name)
            self.assertEqual(variants.style(name), (colour, marker))
        self.assertEqual(variants.style("bf"), ("tab:blue", "o"))


if __name__ == "__main__":
    unittest.main()
