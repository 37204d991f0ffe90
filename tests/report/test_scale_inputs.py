"""filter_scale's CSV files as a user or a broken run leaves them: each bad
row or file is left out with one warning, and the report is written."""

import contextlib
import csv
import io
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


class BadScaleFiles(unittest.TestCase):
    def report(self, folder):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = cli.main([folder], pyplot_loader=lambda: (PLT, None if PLT else "no matplotlib"))
        return code, err.getvalue()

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
                code, err = self.report(folder)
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
