"""filter_scale's CSV files as a user or a broken run leaves them: each bad
row or file is left out with one warning, and the report is written."""

import contextlib
import csv
import io
import json
import os
import tempfile
import unittest

from report_lib import cli, pyplot_loader
from test_scale import COLUMNS, row

PLT = pyplot_loader.import_pyplot()


def sizes_rows():
    return [row("sizes", v, m, pos, neg) for v, m, pos, neg in (
        ("bf", 1 << 16, 60, 30), ("onemem", 1 << 16, 70, 35),
        ("bf", 1 << 20, 90, 40), ("onemem", 1 << 20, 80, 45))]


def many_rows():
    rows = [row("many_uniform", "bf", 23003, 700, 300), row("many_uniform", "onemem", 23003, 400, 350)]
    for r in rows:
        r["filters"], r["total_bytes"] = 46669, 134220044
    return rows


def fp_rows():
    return [row("fp", v, 1 << 20, "", "", timing="none", fp=fp)
            for v, fp in (("bf", "0.0085"), ("onemem", "0.019"))]


def write(folder, name, rows, columns=COLUMNS, bom=False):
    with open(os.path.join(folder, name), "w", newline="", encoding="utf-8") as f:
        if bom:
            f.write("\ufeff")
        writer = csv.DictWriter(f, fieldnames=columns, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(rows)


def changed(rows, index, **cells):
    rows[index].update(cells)
    return rows


def without(column):
    return [c for c in COLUMNS if c != column]


# name, file, rows, columns, BOM, the warning, a text the report still holds
CASES = [
    ("pos_ns nan", "scale_sizes.csv", changed(sizes_rows(), 3, pos_ns="nan"), COLUMNS, False,
     "scale_sizes.csv: 1 of 4 rows skipped (line 5: pos_ns is not a positive number: 'nan')",
     "### One filter of m = 1,048,576 bits"),
    ("pos_ns inf", "scale_sizes.csv", changed(sizes_rows(), 0, pos_ns="inf"), COLUMNS, False,
     "(line 2: pos_ns is not a positive number: 'inf')", "### One filter of m = "),
    ("pos_ns 0", "scale_sizes.csv", changed(sizes_rows(), 1, pos_ns="0"), COLUMNS, False,
     "(line 3: pos_ns is not a positive number: '0')", "### One filter of m = "),
    ("every pos_ns empty", "scale_sizes.csv",
     [dict(r, pos_ns="") for r in sizes_rows()], COLUMNS, False,
     "scale_sizes.csv: 4 of 4 rows skipped (line 2: pos_ns is not a positive number: ''; "
     "line 3: pos_ns is not a positive number: ''; line 4: pos_ns is not a positive number: ''; "
     "1 more); no row left, the file is not used", "### Many filters"),
    ("pos_ns dropped", "scale_sizes.csv", sizes_rows(), without("pos_ns"), False,
     "scale_sizes.csv: skipped: no column pos_ns", "### Many filters"),
    ("many without filters", "scale_many.csv", many_rows(), without("filters"), False,
     "scale_many.csv: skipped: no column filters", "### One filter of m = "),
    ("many header only", "scale_many.csv", [], COLUMNS, False,
     "scale_many.csv: skipped: a header and no rows", "### One filter of m = "),
    ("fp header only", "scale_fp.csv", [], COLUMNS, False,
     "scale_fp.csv: skipped: a header and no rows", "### Many filters"),
    ("an empty file", "scale_fp.csv", None, COLUMNS, False, "scale_fp.csv: skipped: empty",
     "### Many filters"),
    ("bits_per_key 0", "scale_fp.csv", changed(fp_rows(), 1, bits_per_key=0), COLUMNS, False,
     "scale_fp.csv: 1 of 2 rows skipped (line 3: bits_per_key is not a positive number: '0')",
     "### False positives against bits per key"),
    ("m a superscript two", "scale_sizes.csv", changed(sizes_rows(), 2, m="²"), COLUMNS, False,
     "(line 4: m is not a whole number: '²')", "### One filter of m = "),
    ("n 0", "scale_sizes.csv", changed(sizes_rows(), 2, n=0), COLUMNS, False,
     "(line 4: n is 0)", "### One filter of m = "),
    ("filters not a number", "scale_many.csv", changed(many_rows(), 0, filters="many"), COLUMNS,
     False, "(line 2: filters is not a whole number: 'many')", "### Many filters"),
    ("a byte-order mark", "scale_sizes.csv", sizes_rows(), COLUMNS, True,
     "scale_sizes.csv: starts with a UTF-8 byte-order mark (U+FEFF), read without it",
     "### One filter of m = 1,048,576 bits"),
]


def report(folder, plt=PLT):
    """(exit code, standard error) of the report of folder, with plots when plt is given."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = cli.main([folder], pyplot_loader=lambda: (plt, None if plt else "no matplotlib"))
    return code, err.getvalue()


class BadScaleFiles(unittest.TestCase):
    """The figures are drawn too: a row that reaches them must not break them."""

    def test_table(self):
        for name, file, rows, columns, bom, warning, kept in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                write(folder, "scale_sizes.csv", sizes_rows())
                write(folder, "scale_many.csv", many_rows())
                write(folder, "scale_fp.csv", fp_rows())
                if rows is None:
                    open(os.path.join(folder, file), "w").close()
                else:
                    write(folder, file, rows, columns, bom)
                code, err = report(folder)
                self.assertEqual(code, 0, err)
                scale_warnings = [line for line in err.splitlines()
                                  if line.startswith("report: warning: scale_")]
                self.assertEqual(len(scale_warnings), 1, err)
                self.assertIn(warning, scale_warnings[0])
                with open(os.path.join(folder, "report.md"), encoding="utf-8") as f:
                    text = f.read()
                self.assertIn(f"- {scale_warnings[0].removeprefix('report: warning: ')}", text)
                self.assertIn(kept, text)


if __name__ == "__main__":
    unittest.main()


SEEDED = COLUMNS + ["seed"]


def seeded(rows, seed="42", **cells):
    return [dict(r, seed=seed, **cells) for r in rows]


class OneRun(unittest.TestCase):
    """The rows of one machine and seed, each cell once, none of an earlier job."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name

    def report(self):
        code, err = report(self.folder, plt=None)
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.folder, "report.md"), encoding="utf-8") as f:
            return [line.removeprefix("report: warning: ") for line in err.splitlines()
                    if "scale" in line], f.read()

    def record(self, cpu="Test CPU", l3="32768K", started="2020-01-01T00:00:00Z"):
        import json
        with open(os.path.join(self.folder, "run_info.json"), "w", encoding="utf-8") as f:
            json.dump({"format": 1, "jobs": [{"started": started, "machine": {
                "cpu_model": cpu, "caches": {"L1d": "32K", "L2": "1024K", "L3": l3}}}]}, f)

    def test_the_files_of_a_filter_scale_that_did_not_end_done_are_flagged(self):
        write(self.folder, "scale_sizes.csv", sizes_rows())
        for outcome, detail, expected in (
                ("failed", "ended by SIGKILL", ["filter_scale of the latest job ended failed "
                                                "(ended by SIGKILL); drawn from what it wrote: scale_sizes.csv"]),
                ("running", None, ["filter_scale of the latest job ended running; "
                                   "drawn from what it wrote: scale_sizes.csv"]),
                ("done", "12 s", [])):
            with self.subTest(outcome):
                self.record()
                path = os.path.join(self.folder, "run_info.json")
                with open(path, encoding="utf-8") as f:
                    record = json.load(f)
                record["jobs"][0]["parts"] = [
                    {"name": "filter_bench", "outcome": "done", "detail": None},
                    {"name": "filter_scale", "outcome": outcome, "detail": detail}]
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(record, f)
                warnings, _ = self.report()
                self.assertEqual([w for w in warnings if w.startswith("filter_scale of")], expected)

    def test_a_row_of_another_machine_and_seed(self):
        # The row of another run sits among the others, and would be the
        # largest filter and its crossing note's extreme.
        foreign = dict(seeded([row("sizes", "onemem", 1 << 20, 0.5, 45)])[0],
                       cpu="Other CPU", l3_bytes=1 << 20, seed="7")
        write(self.folder, "scale_sizes.csv", seeded(sizes_rows()) + [foreign], SEEDED)
        write(self.folder, "scale_fp.csv", seeded(fp_rows()), SEEDED)
        warnings, text = self.report()
        self.assertEqual(warnings, [
            "filter_scale rows of another machine or seed left out: 1 (1 in scale_sizes.csv; "
            "1 of cpu Other CPU, L3 1 MiB, seed 7); kept the 6 rows of cpu Test CPU, L3 32 MiB, "
            "seed 42"])
        self.assertIn("Machine: Test CPU, L1d 32 KiB", text)
        self.assertIn("onemem/bf 0.89–1.17", text)   # 80/90 and 70/60, not 0.5/90

    def test_the_record_names_the_machine(self):
        write(self.folder, "scale_sizes.csv", seeded(sizes_rows(), cpu="Other CPU"), SEEDED)
        write(self.folder, "scale_fp.csv", seeded(fp_rows()), SEEDED)
        self.record()
        warnings, text = self.report()
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("left out: 4 (4 in scale_sizes.csv; 4 of cpu Other CPU, L3 32 MiB, seed 42); "
                      "kept the 2 rows of cpu Test CPU, L3 32 MiB, seed 42, the run record's "
                      "machine", warnings[0])
        self.assertNotIn("### The largest filter", text)
        self.assertIn("### False positives against bits per key", text)

    def test_a_file_of_another_seed(self):
        write(self.folder, "scale_sizes.csv", seeded(sizes_rows()), SEEDED)
        write(self.folder, "scale_fp.csv", seeded(fp_rows(), seed="43"), SEEDED)
        warnings, text = self.report()
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("left out: 2 (2 in scale_fp.csv; 2 of cpu Test CPU, L3 32 MiB, seed 43)",
                      warnings[0])
        self.assertNotIn("### False positives against bits per key", text)

    def test_a_cell_given_twice_is_refused(self):
        rows = sizes_rows()
        write(self.folder, "scale_sizes.csv", rows + [dict(rows[3], pos_ns=8000)])
        warnings, text = self.report()
        self.assertEqual(warnings, [
            "scale_sizes.csv: 1 cells given by more than one row, left out (sizes onemem "
            "independent m = 1048576): which row is the run's cannot be told"])
        self.assertNotIn("8000", text)
        self.assertRegex(text, r"\| bf \| 6 \| [^|]+ \| [^|]+ \| 90\.0 \(")

    def test_a_file_older_than_the_latest_job_is_an_earlier_jobs(self):
        write(self.folder, "scale_sizes.csv", sizes_rows())
        write(self.folder, "scale_many.csv", many_rows())
        self.record(started="2030-01-01T00:00:00Z")
        os.utime(os.path.join(self.folder, "scale_many.csv"), (1893456000, 1893456000))
        os.utime(os.path.join(self.folder, "scale_sizes.csv"), (1893456001, 1893456001))
        # 1893456000 is 2030-01-01T00:00:00Z: written as the job started
        warnings, text = self.report()
        self.assertEqual(warnings, [])
        os.utime(os.path.join(self.folder, "scale_many.csv"), (1893455999, 1893455999))
        warnings, text = self.report()
        self.assertEqual(warnings, [
            "scale_many.csv: skipped: written 2029-12-31T23:59:59Z, before the folder's latest "
            "main job started (2030-01-01T00:00:00Z): an earlier job's file"])
        self.assertNotIn("### Many filters", text)
        self.assertIn("### One filter of m = ", text)
