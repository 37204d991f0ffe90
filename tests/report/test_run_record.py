"""run_info.json: what the main job records and the report shows."""

import io
import json
import os
import tempfile
import unittest
from unittest import mock

from helpers import FixtureCopy
from report_lib import cli, compare_runs, run_record


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Sources(unittest.TestCase):
    def test_cache_sizes_from_sysfs(self):
        with tempfile.TemporaryDirectory() as sysfs:
            for index, (level, kind, size) in enumerate(
                    [("1", "Data", "32K"), ("1", "Instruction", "32K"),
                     ("2", "Unified", "1024K"), ("3", "Unified", "32768K")]):
                for name, value in (("level", level), ("type", kind), ("size", size)):
                    write(os.path.join(sysfs, "cpu3", "cache", f"index{index}", name), value + "\n")
            self.assertEqual(run_record.cache_sizes(3, sysfs),
                             {"L1d": "32K", "L2": "1024K", "L3": "32768K"})
            self.assertEqual(run_record.cache_sizes(0, sysfs), {})

    def test_compiler_and_flags_from_the_compile_commands(self):
        with tempfile.TemporaryDirectory() as build:
            write(os.path.join(build, "compile_commands.json"), json.dumps([
                {"file": "/src/driver/main.cpp", "command": "/usr/bin/c++ -O0 -c main.cpp"},
                {"file": "/src/driver/filter_bench.cpp",
                 "command": "/usr/bin/c++ -I/src -O3 -DNDEBUG -std=c++20 -Wall -MD -MT x.o "
                            "-MF x.o.d -o driver/x.o -c /src/driver/filter_bench.cpp"}]))
            self.assertEqual(run_record.compile_command(build),
                             ("/usr/bin/c++", "-O3 -DNDEBUG -std=c++20 -Wall"))


    def test_identity_smt_pages_and_huge_pages(self):
        with tempfile.TemporaryDirectory() as root:
            cpuinfo = os.path.join(root, "cpuinfo")
            write(cpuinfo, "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
                           "model\t\t: 85\nmodel name\t: Test CPU\nstepping\t: 7\n\n"
                           "processor\t: 1\nstepping\t: 9\n")
            sysfs, thp = os.path.join(root, "cpu"), os.path.join(root, "thp")
            write(os.path.join(sysfs, "smt", "control"), "on\n")
            write(os.path.join(sysfs, "cpu0", "topology", "thread_siblings_list"), "0,8\n")
            write(os.path.join(thp, "enabled"), "always [madvise] never\n")
            write(os.path.join(thp, "defrag"), "[always] defer never\n")
            details = run_record.machine_details(sysfs, cpuinfo, thp)
            self.assertEqual(details["cpu_identity"], {"vendor": "GenuineIntel", "family": "6",
                                                       "model": "85", "stepping": "7"})
            self.assertEqual(details["smt"], "control on, 2 threads per core")
            self.assertEqual(details["transparent_hugepages"],
                             {"enabled": "madvise", "defrag": "always"})
            self.assertEqual(details["page_bytes"], os.sysconf("SC_PAGE_SIZE"))
            self.assertEqual(run_record.identity_text(details),
                             "GenuineIntel, family 6, model 85, stepping 7")
            # none of the sources: every field unknown, none invented
            empty = run_record.machine_details(os.path.join(root, "none"),
                                               os.path.join(root, "none"), os.path.join(root, "none"))
            self.assertEqual((empty["cpu_identity"], empty["smt"]), (None, None))
            self.assertEqual(empty["transparent_hugepages"], {"enabled": None, "defrag": None})

    def test_a_commit_that_cannot_be_recorded_is_a_loud_warning(self):
        with tempfile.TemporaryDirectory() as root:
            for path, why in (("/nonexistent/git", "git is not installed"),
                              (os.environ.get("PATH", ""), "git rev-parse HEAD failed: ")):
                with self.subTest(why=why), mock.patch.dict(os.environ, {"PATH": path,
                                                                         "GIT_DIR": root}):
                    job, log = {"commit": None}, io.StringIO()
                    run_record.warn_without_commit(job, root, log)
                    self.assertIn(why, job["commit_missing"])
                    self.assertTrue(log.getvalue().startswith(
                        "run_benchmark: WARNING: the source commit cannot be recorded ("))
                    self.assertIn(f"commit unknown ({why}", run_record.commit_text(job))
            job, log = {"commit": "0123"}, io.StringIO()
            run_record.warn_without_commit(job, root, log)
            self.assertEqual((log.getvalue(), "commit_missing" in job), ("", False))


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
            job_id = run_record.start(folder, dict(JOB))
            run_record.finish(folder, job_id)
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

    def test_each_job_stamps_the_job_it_started(self):
        # The first job ends after a second one has started: each stamp lands on
        # its own job, not on the last one.
        with tempfile.TemporaryDirectory() as folder:
            first = run_record.start(folder, dict(JOB))
            second = run_record.start(folder, dict(JOB, id="test:2:2026-12-21T06:00:01Z"))
            run_record.finish(folder, first)
            run_record.interrupt(folder, second, "SIGTERM")
            jobs, error = run_record.load(folder)
            self.assertIsNone(error)
            self.assertEqual([j["id"] for j in jobs], [first, second])
            self.assertIsNotNone(jobs[0]["finished"])
            self.assertNotIn("interrupted", jobs[0])
            self.assertIsNone(jobs[1]["finished"])
            self.assertTrue(jobs[1]["interrupted"].endswith("Z (SIGTERM)"), jobs[1])
            self.assertEqual(sorted(os.listdir(folder)), [run_record.RECORD_NAME])
            with self.assertRaises(SystemExit) as raised:
                run_record.finish(folder, "test:3:never-started")
            self.assertIn("no job test:3:never-started to stamp", str(raised.exception))
            path = cli.make_report(folder, None, "no plots", log=io.StringIO())
            with open(path, encoding="utf-8") as f:
                self.assertIn("interrupted 20", f.read())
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
