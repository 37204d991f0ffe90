"""run_info.json as the report reads and shows it."""

import io
import json
import os
import tempfile
import unittest

from helpers import FixtureCopy, job_record
from report_lib import cli, compare_runs, run_record


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


JOB = {"id": "test:1:2026-12-21T06:00:00Z", "started": "2026-12-21T06:00:00Z", "finished": None,
       "rounds": 15,
       "variants": ["bf", "onemem", "twinbit"], "pinning": "every run pinned to CPU 14 (taskset)",
       "machine": {"cpu_model": "Test CPU", "cores_online": 4, "cores_allowed": 2,
                   "caches": {"L1d": "32K", "L2": "1024K"}},
       "bulk_count": {"chosen": "avx2", "available": ["avx2", "scalar"]},
       "build": {"compiler_version": "c++ 12", "build_type": "Release", "flags": "-O3"},
       "commit": "0123456789abcdef", "dirty": False,
       "key_file": {"path": "/k/all.bytes", "bytes": 10, "sha256": "ab" * 32}}


class RecordInTheReport(unittest.TestCase):
    def test_start_finish_and_the_report_top(self):
        with FixtureCopy() as folder:
            job_id = job_record.start(folder, dict(JOB))
            job_record.finish(folder, job_id)
            jobs, error = run_record.load(folder)
            self.assertIsNone(error)
            self.assertEqual(len(jobs), 1)
            self.assertIsNotNone(jobs[0]["finished"])
            path = cli.make_report(folder, None, "no plots", log=io.StringIO())
            with open(path, encoding="utf-8") as f:
                text = f.read()
        top = text[:text.index("Statistics files of")]
        for expected in ("## Run record", "Test CPU, 4 cores (2 allowed), L1d 32K, L2 1024K",
                         "| bulk count | avx2 (this processor runs: avx2, scalar) |",
                         "commit 0123456789abcdef |", "sha256 " + "ab" * 32,
                         "15 rounds of bf, onemem, twinbit", "pinned to CPU 14",
                         "| processor identity | not recorded |", "| SMT | not recorded |"):
            self.assertIn(expected, top)

    def test_no_none_in_any_text_of_a_record_of_nulls(self):
        nulls = {name: None for name in JOB}
        nulls["machine"] = {name: None for name in ("cpu_model", "cores_online", "caches",
                                                    "cpu_identity", "smt", "page_bytes")}
        for job in (nulls, {}, dict(JOB, commit=None, dirty=None)):
            with self.subTest(job=sorted(job)), FixtureCopy() as folder:
                write(os.path.join(folder, run_record.RECORD_NAME),
                      json.dumps({"format": 1, "jobs": [job, job]}))
                path = cli.make_report(folder, None, "no plots", log=io.StringIO())
                comparison = compare_runs.compare_folders(folder, folder)
                compare_path = compare_runs.write_comparison(comparison, folder)
                for name in (path, compare_path):
                    with open(name, encoding="utf-8") as f:
                        text = f.read()
                    self.assertNotIn("None", text, name)
                    self.assertIn("commit unknown", text, name)

    def test_unreadable_and_missing_record(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(run_record.load(folder), ([], None))
            write(os.path.join(folder, run_record.RECORD_NAME), '{"jobs": 3}')
            jobs, error = run_record.load(folder)
            self.assertEqual(jobs, [])
            self.assertIn("cannot be read", error)


if __name__ == "__main__":
    unittest.main()
