"""filter_scale's rows timed from threads (scale_threads.csv): where a
design stops scaling, the findings, the section and its picture, and two
runs compared cell by cell, each thread count a cell of its own."""

import csv
import io
import os
import tempfile
import unittest

from report_lib import cli, findings, pipeline, scale_compare, scale_csv, scale_threads
from report_lib.pyplot_loader import import_pyplot

COLUMNS = ["mode", "variant", "timing", "threads", "m", "n", "k", "filters", "filter_bytes", "total_bytes",
           "bits_per_key", "batched_call", "pos_ns", "neg_ns", "mixed_ns", "pos_spread", "neg_spread",
           "mixed_spread", "pos_thread_ns", "pos_thread_spread", "pos_accesses", "pos_over_floor", "pos_binds",
           "pos_over_bandwidth_floor", "neg_over_bandwidth_floor", "false_negatives", "random_read_ns",
           "stream_line_ns", "stream_gb_s", "hash_ns", "cpu", "l1d_bytes", "l2_bytes", "l3_bytes", "seed",
           "load_1min", "repetitions", "repetition_ms"]

M = 1 << 29
# Aggregate ns per positive batched query by thread count: bf gains 1.22x
# from 8 to 15 threads (less than half of 15/8), onemem 1.73x.
BATCHED = {"bf": {1: 75, 2: 38, 4: 19.5, 8: 11, 15: 9}, "onemem": {1: 20, 2: 10, 4: 5, 8: 2.6, 15: 1.5}}
READ = {1: 8.0, 2: 4.0, 4: 2.0, 8: 1.1, 15: 1.0}


def row(variant, timing, threads, pos, mode="sizes", m=M, filters=1):
    accesses = 6 if variant == "bf" else 1
    return {"mode": mode, "variant": variant, "timing": timing, "threads": threads, "m": m, "n": m // 10,
            "k": 6, "filters": filters, "filter_bytes": m // 8, "total_bytes": m // 8 * filters,
            "bits_per_key": 10, "batched_call": "query_batch" if timing == "batched" else "",
            "pos_ns": pos, "neg_ns": pos / 2, "mixed_ns": "", "pos_spread": 0.03, "neg_spread": 0.03,
            "mixed_spread": "", "pos_thread_ns": pos * threads, "pos_thread_spread": 0.05,
            "pos_accesses": accesses, "pos_over_floor": 1.1, "pos_binds": "bandwidth",
            "pos_over_bandwidth_floor": pos / (accesses * READ[threads]),
            "neg_over_bandwidth_floor": 2.0, "false_negatives": 0, "random_read_ns": READ[threads],
            "stream_line_ns": 0.5, "stream_gb_s": 128, "hash_ns": 10, "cpu": "Test CPU", "l1d_bytes": 32768,
            "l2_bytes": 1 << 19, "l3_bytes": 16 << 20, "seed": 7, "load_1min": 0.4, "repetitions": 5,
            "repetition_ms": 10}


def threads_rows():
    rows = [row(v, "batched", t, ns) for v, by in BATCHED.items() for t, ns in by.items()]
    rows += [row(v, "independent", t, 200 / t) for v in BATCHED for t in (1, 15)]
    rows.append(row("libbloom", "batched", 1, 0))
    rows[-1].update({f"{mix}_{c}": "no_batched_call" for mix in ("pos", "neg", "mixed") for c in ("ns", "spread")})
    rows += [row(v, "batched", t, 300 / t, mode="many_uniform", m=23003, filters=1000)
             for v in BATCHED for t in (1, 15)]
    return rows


def write(folder, name, rows):
    with open(os.path.join(folder, name), "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=COLUMNS)
        writer.writeheader()
        writer.writerows(rows)


class Scaling(unittest.TestCase):
    def test_a_design_stops_where_a_step_gains_less_than_half_its_threads(self):
        def points(ns):
            return [(t, {"pos_ns": v}) for t, v in zip((1, 2, 4, 8, 15), ns)]
        # in proportion all the way
        self.assertIsNone(scale_threads.stops_at(points((10, 5, 2.5, 1.25, 0.67))))
        # 4 -> 8 threads: 1.25x
        a, b, gain = scale_threads.stops_at(points((10, 5, 2.5, 2.0, 1.9)))
        self.assertEqual((a, b), (4, 8))
        self.assertAlmostEqual(gain, 1.25)
        # 1 -> 2 gains 1.54x, more than half of the doubling: on; 2 -> 4 gains 1.3x: it stops there
        a, b, gain = scale_threads.stops_at(points((10, 6.5, 5, 4, 3)))
        self.assertEqual((a, b), (2, 4))
        self.assertAlmostEqual(gain, 1.3)
        self.assertIsNone(scale_threads.stops_at(points((10, 3))), "a step with a time missing is not judged")


class Section(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.folder = self._tmp.name
        write(self.folder, "scale_threads.csv", threads_rows())

    def tearDown(self):
        self._tmp.cleanup()

    def rows(self):
        return scale_csv.read_tables(self.folder)["threads"]

    def test_findings(self):
        text = " ".join(scale_threads.findings(self.rows()))
        self.assertIn("From threads at m = 2^29 bits (64 MiB), 1 to 15 threads", text)
        # 9 / (6 x 1.0), 1.5 / (1 x 1.0)
        self.assertIn("batched, positive / negative queries over their bandwidth floor (accesses × one "
                      "random read at 15 threads): bf 1.50 / 2.00 (bandwidth binds); onemem 1.50 / 2.00", text)
        self.assertIn("onemem/bf, positive batched queries: 0.27 at 1 thread, 0.17 at 15.", text)
        self.assertIn("onemem/bf, positive independent queries: 1.00 at 1 thread, 1.00 at 15.", text)
        self.assertIn("positive batched queries (a step that gains less than half its added threads' "
                      "share): bf stops at 8 (8 → 15 threads: 1.22×); onemem to 15.", text)
        line = scale_threads.headline(self.rows())
        self.assertIn("onemem 1.50× its bandwidth floor (one random read per query), bf 1.50× its (6 reads); "
                      "onemem/bf 0.27 at 1 thread, 0.17 at 15 (load 0.4–0.4).", line)

    def test_the_report_has_the_section_the_picture_and_the_headline(self):
        plt = import_pyplot()
        cli.make_report(self.folder, plt, None if plt else "no plots", log=io.StringIO())
        with open(os.path.join(self.folder, "report.md"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("### All cores (filter_scale --threads)", text)
        self.assertIn("| bf | batched | 15 | 111.1 | 9.00 / 4.50 | 135.0 | 1.10 bandwidth | 1.50 / 2.00 | "
                      "0.05 |", text)
        self.assertIn("| libbloom | batched | 1 | no batched call |", text)
        self.assertIn("#### Many filters", text)
        self.assertIn("| onemem | batched | 15 | 50.0 | 20.00 / 10.00 |", text)
        self.assertIn("1: 8.00 ns per random read, 128.0 GB/s in streams", text)
        points = pipeline.of_folder(self.folder)
        self.assertTrue(any("bf 1.50× its (6 reads)" in line for line in findings.findings(points)))
        if plt is None:
            self.assertNotIn(scale_threads.PICTURE, text)
            return
        self.assertIn(f"]({scale_threads.PICTURE})", text)
        self.assertGreater(os.path.getsize(os.path.join(self.folder, scale_threads.PICTURE)), 1000)

    def test_no_rows_no_section(self):
        self.assertEqual(scale_threads.lines([]), [])
        self.assertIsNone(scale_threads.headline([]))


class Compare(unittest.TestCase):
    def test_each_thread_count_is_a_cell_of_its_own(self):
        with tempfile.TemporaryDirectory() as tmp:
            folders = [os.path.join(tmp, name) for name in ("old", "new")]
            for folder in folders:
                os.mkdir(folder)
            write(folders[0], "scale_threads.csv", threads_rows())
            changed = threads_rows()
            changed[4]["pos_ns"] = 2.25   # bf batched at 15 threads: 9 -> 2.25 ns
            write(folders[1], "scale_threads.csv", changed)
            warnings = []
            old, new = scale_csv.read_tables(folders[0], warnings), scale_csv.read_tables(folders[1], warnings)
            self.assertEqual(warnings, [], "50/50 columns empty, as filter_scale writes them")
            cells, only_one, _ = scale_compare.compare_cells(old, new)
            timed = [r for r in threads_rows() if r["pos_ns"] != "no_batched_call"]
            self.assertEqual(len(cells), 2 * len(timed))
            self.assertEqual(only_one, [])
            moved = [c for c in cells if c.ratio != 1.0]
            self.assertEqual([(c.key[1], c.key[7], c.mix) for c in moved], [("bf", "15", "pos")])
            self.assertIn("15 threads, pos", moved[0].label())
            # the cells of one thread count are judged against their own shift
            self.assertEqual(moved[0].group, ("scale_threads.csv", "sizes", "15 threads"))


if __name__ == "__main__":
    unittest.main()
