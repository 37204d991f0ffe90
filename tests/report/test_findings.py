"""The findings that open report.md: written from the run's figures, so a
run whose figures differ gives different findings."""

import contextlib
import io
import json
import os
import shutil
import tempfile
import unittest

from report_lib import caches, cli, findings, pipeline

CLEAN_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clean_run")
SCALE_HEAD = ("mode,variant,timing,m,n,k,filters,filter_bytes,total_bytes,mixed_ns,fp_rate,"
              "l1d_bytes,l2_bytes,l3_bytes,fp_keys,pos_ns,neg_ns")


def with_times(row):
    """A row of the columns before pos_ns, with the 50/50 time as the positive and negative."""
    return row + 2 * ("," + row.split(",")[9])


class CleanRunCopy:
    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self._tmp.name, "results")
        shutil.copytree(CLEAN_RUN, self.path)
        return self.path

    def __exit__(self, *exc):
        self._tmp.cleanup()


def rewrite(folder, name, change):
    """Rewrites each line of a statistics file through change(fields)."""
    path = os.path.join(folder, name)
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    with open(path, "w", encoding="utf-8") as f:
        for fields in lines:
            fields = change(fields)
            if fields:
                f.write("\t".join(fields) + "\n")


def findings_of(folder):
    return findings.findings(pipeline.of_folder(folder))


def line_of(lines, start):
    return next((line for line in lines if line.startswith(start)), None)


def k_sweep(fields):
    return fields[0] == "23003" and fields[1] == "2000"


class FromTheFigures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with CleanRunCopy() as folder:
            cls.lines = findings_of(folder)

    def test_one_line_per_sweep_naming_its_fastest_variant(self):
        # one line per point: no spread, so only the lowest median is named, with its FP
        for sweep, fastest in (("k", "twinbit has the lowest median at 7 of 7 points (one line "
                                     "per point: no spread to tell it from the others), at FP "
                                     "0.0605–0.112 (8.16–23.1× bf's)"),
                               ("m", "twinbit has the lowest median at 17 of 21 points"),
                               ("n", "twinbit has the lowest median at 26 of 51 points")):
            with self.subTest(sweep=sweep):
                line = line_of(self.lines, f"{sweep} sweep (")
                self.assertIsNotNone(line, self.lines)
                self.assertIn(fastest, line)
                self.assertIn("FP against bf's at the same m, n, k", line)
                self.assertIn("bits per key over the minimum: bf ", line)

    def test_the_residue_artefact_where_the_word_count_is_even(self):
        line = line_of(self.lines, "twinbit's word-count residue artefact")
        self.assertIn("k sweep (W = 360 words, g = gcd(W, 64) = 8 at every point)", line)
        self.assertIn("n sweep (W = 344 words, g = gcd(W, 64) = 8 at every point)", line)
        self.assertIn("the m sweep, with odd word counts (g = 1), measures the design", line)

    def test_changed_figures_change_the_findings(self):
        def onemem_three_times_faster(fields):
            if k_sweep(fields):
                fields[4] = f"{float(fields[4]) * 3:.3f}"
            return fields

        def twinbit_better(fields):
            if fields[0] == "32003":
                fields[3] = f"{float(fields[3]) / 2:.6f}"
            return fields

        cases = [
            # what changes, file, change, line, text of the changed line
            ("onemem 3x faster in the k sweep", "query_speed_onemem.stat",
             onemem_three_times_faster, "k sweep (", "onemem has the lowest median at 7 of 7 points"),
            ("twinbit's FP halved at m = 32003", "fp_twinBit.stat", twinbit_better,
             "m sweep (", "twinbit 0.51–1.08×"),
            ("no twinbit lines in the k sweep", "fp_twinBit.stat",
             lambda f: None if k_sweep(f) else f, "twinbit's word-count",
             "That applies in the n sweep (W = 344"),
        ]
        for what, name, change, start, expected in cases:
            with self.subTest(what), CleanRunCopy() as folder:
                rewrite(folder, name, change)
                lines = findings_of(folder)
                self.assertNotEqual(lines, self.lines)
                self.assertIn(expected, line_of(lines, start))

    def test_the_residue_line_of_odd_word_counts_only(self):
        with CleanRunCopy() as folder:
            rewrite(folder, "fp_twinBit.stat", lambda f: f if f[0] != "23003" and f[0] != "22003"
                    else None)
            line = line_of(findings_of(folder), "twinbit")
        self.assertIn("odd at every point of the m sweep (g = gcd(W, 64) = 1)", line)


class PastTheCaches(unittest.TestCase):
    def lines_with(self, rows, record=None):
        with CleanRunCopy() as folder:
            for name, table in rows.items():
                with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                    f.write(SCALE_HEAD + "\n" + "".join(with_times(r) + "\n" for r in table))
            if record is not None:
                with open(os.path.join(folder, "run_info.json"), "w", encoding="utf-8") as f:
                    json.dump(record, f)
            return findings_of(folder)

    def test_ranked_by_their_own_times(self):
        caches_kib = ",32768,524288,33554432,1000000"
        sizes = [f"sizes,bf,independent,67108864,1,6,1,8388608,8388608,300.0,0.0085{caches_kib}",
                 f"sizes,onemem,independent,67108864,1,6,1,8388616,8388616,150.0,0.019{caches_kib}",
                 f"sizes,bf,dependent,67108864,1,6,1,8388608,8388608,10.0,0.0085{caches_kib}"]
        line = line_of(self.lines_with({"scale_sizes.csv": sizes}), "filter_scale, one filter")
        self.assertIn("(8 MiB, fits L3 of 32 MiB)", line)
        # one round each, so no spread: the lowest median is not called the fastest
        self.assertIn("lowest median (no spread to judge by) onemem 150.0 ns (0.50× bf) at FP "
                      "0.0190 ±1.4 %; bf 300.0 ns", line)
        slower = [sizes[0], sizes[1].replace(",150.0,", ",450.0,")]
        line = line_of(self.lines_with({"scale_sizes.csv": slower}), "filter_scale, one filter")
        self.assertIn("bf 300.0 ns at FP 0.00850 ±2.1 %; onemem 450.0 ns (1.50× bf)", line)

    def test_many_filters_and_the_cache_sizes_of_the_run_record(self):
        many = ["many_uniform,bf,independent,23003,2000,8,46669,2876,134220044,700.0,0.004,,,,",
                "many_skewed,bf,independent,23003,2000,8,46669,2876,134220044,1.0,0.004,,,,"]
        record = {"format": 1, "jobs": [{"machine": {"caches": {"L1d": "32K", "L2": "512K",
                                                                "L3": "32768K"}}}]}
        lines = self.lines_with({"scale_many.csv": many}, record)
        self.assertIn("46669 filters of m = 23003 bits (together 128 MiB, 4× L3 of 32 MiB)",
                      line_of(lines, "filter_scale, 46669"))
        self.assertIn("(all in L1d)", line_of(lines, "The sweeps' filters"))


class CacheLevels(unittest.TestCase):
    SIZES = caches.sizes_of({"L1d": "32K", "L2": "1M", "L3": "32768K"})

    def test_table(self):
        for size, level in ((1, "L1d"), (32 << 10, "L1d"), ((32 << 10) + 1, "L2"),
                            (1 << 20, "L2"), (32 << 20, "L3"), ((32 << 20) + 1, "past L3")):
            with self.subTest(size=size):
                self.assertEqual(caches.level_of(size, self.SIZES), level)
        self.assertIsNone(caches.level_of(10, {}))

    def test_sizes_that_are_no_sizes(self):
        self.assertEqual(caches.sizes_of({"L1d": "32X", "L2": [], "L3": True}), {})
        self.assertEqual(caches.sizes_of([1, 2]), {})
        for size in (None, 0, -5):
            self.assertEqual(caches.fits_text(size, CacheLevels.SIZES), "size unknown")


class InTheReportAndAtTheEndOfTheJob(unittest.TestCase):
    def test_report_opens_with_the_findings_the_job_prints(self):
        with CleanRunCopy() as folder:
            out, err = io.StringIO(), io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                code = cli.main(["--findings", folder], pyplot_loader=lambda: (None, "no plots"))
            self.assertEqual((code, err.getvalue()), (0, ""))
            path = os.path.join(folder, "report.md")
            with open(path, encoding="utf-8") as f:
                text = f.read()
        self.assertLess(text.index("## Findings"), text.index("Statistics files of"))
        section = text[text.index("## Findings"):].split("\n\n")[1]
        printed = out.getvalue().splitlines()
        self.assertEqual(printed[0], path)
        self.assertEqual(section.splitlines(), printed[1:])
        summary = text[text.index("## Summary") + len("## Summary"):].lstrip()
        self.assertTrue(summary[0].isupper(), summary[:40])

    def test_findings_is_no_option_of_the_comparison(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as raised:
            cli.main(["--findings", "--compare", CLEAN_RUN, CLEAN_RUN])
        self.assertEqual(raised.exception.code, 2)
        self.assertIn("--findings: not with --compare", err.getvalue())

    def test_a_folder_without_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(findings_of(folder), [])
            out = io.StringIO()
            path = cli.make_report(folder, None, "no plots", log=io.StringIO(), findings_out=out)
            with open(path, encoding="utf-8") as f:
                self.assertIn("No figures to draw findings from", f.read())
            self.assertEqual(out.getvalue(),
                             f"{path}\nno usable statistics line: no findings\n")


if __name__ == "__main__":
    unittest.main()
