"""The report's variant and sweep rows (report/report_lib) against the
driver's, as print_tables prints them: a row added or changed on one side
only fails here (in any order).

Usage: tables_match_report.py PRINT_TABLES
"""

import subprocess
import sys
import unittest

from report_lib import statfiles, sweeps, variants

PRINT_TABLES = None


def driver_rows():
    out = subprocess.run([PRINT_TABLES], check=True, capture_output=True, text=True).stdout
    rows = {"variant": [], "sweep": []}
    for line in out.splitlines():
        kind, *fields = line.split(" ")
        rows[kind].append(tuple(fields))
    return rows


class TablesMatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = driver_rows()

    def test_variants(self):
        report = []
        for v in variants.VARIANTS:
            files = [statfiles.stat_file_name(v, m) if m in v.measures else "-" for m in ("speed", "access", "fp")]
            report.append((v.name, str(v.k_divisor), *files))
        self.assertEqual(sorted(report), sorted(self.driver["variant"]))

    def test_sweeps(self):
        report = []
        for s in sweeps.SWEEPS:
            fixed = ["-" if getattr(s, p) is None else str(getattr(s, p)) for p in sweeps.PARAMETERS]
            report.append((s.name, s.swept, str(s.first), str(s.step), str(s.last), *fixed))
        self.assertEqual(sorted(report), sorted(self.driver["sweep"]))  # the report orders its sections


if __name__ == "__main__":
    PRINT_TABLES = sys.argv.pop(1)
    unittest.main()
