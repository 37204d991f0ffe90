"""tools/job_record.py: what the main job records in run_info.json."""

import io
import json
import os
import tempfile
import unittest
from unittest import mock

from helpers import job_record
from report_lib import cli, run_record
from test_run_record import JOB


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
            self.assertEqual(job_record.cache_sizes(3, sysfs),
                             {"L1d": "32K", "L2": "1024K", "L3": "32768K"})
            self.assertEqual(job_record.cache_sizes(0, sysfs), {})

    def test_compiler_and_flags_from_the_compile_commands(self):
        with tempfile.TemporaryDirectory() as build:
            write(os.path.join(build, "compile_commands.json"), json.dumps([
                {"file": "/src/driver/main.cpp", "command": "/usr/bin/c++ -O0 -c main.cpp"},
                {"file": "/src/driver/filter_bench.cpp",
                 "command": "/usr/bin/c++ -I/src -O3 -DNDEBUG -std=c++20 -Wall -MD -MT x.o "
                            "-MF x.o.d -o driver/x.o -c /src/driver/filter_bench.cpp"}]))
            self.assertEqual(job_record.compile_command(build),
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
            details = job_record.machine_details(sysfs, cpuinfo, thp)
            self.assertEqual(details["cpu_identity"], {"vendor": "GenuineIntel", "family": "6",
                                                       "model": "85", "stepping": "7"})
            self.assertEqual(details["smt"], "control on, 2 threads per core")
            self.assertEqual(details["transparent_hugepages"],
                             {"enabled": "madvise", "defrag": "always"})
            self.assertEqual(details["page_bytes"], os.sysconf("SC_PAGE_SIZE"))
            self.assertEqual(run_record.identity_text(details),
                             "GenuineIntel, family 6, model 85, stepping 7")
            # none of the sources: every field unknown, none invented
            empty = job_record.machine_details(os.path.join(root, "none"),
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
                    job_record.warn_without_commit(job, root, log)
                    self.assertIn(why, job["commit_missing"])
                    self.assertTrue(log.getvalue().startswith(
                        "run_benchmark: WARNING: the source commit cannot be recorded ("))
                    self.assertIn(f"commit unknown ({why}", run_record.commit_text(job))
            job, log = {"commit": "0123"}, io.StringIO()
            job_record.warn_without_commit(job, root, log)
            self.assertEqual((log.getvalue(), "commit_missing" in job), ("", False))


class Stamps(unittest.TestCase):
    def test_each_job_stamps_the_job_it_started(self):
        # The first job ends after a second one has started: each stamp lands on
        # its own job, not on the last one.
        with tempfile.TemporaryDirectory() as folder:
            first = job_record.start(folder, dict(JOB))
            second = job_record.start(folder, dict(JOB, id="test:2:2026-12-21T06:00:01Z"))
            job_record.finish(folder, first)
            job_record.interrupt(folder, second, "SIGTERM")
            jobs, error = run_record.load(folder)
            self.assertIsNone(error)
            self.assertEqual([j["id"] for j in jobs], [first, second])
            self.assertIsNotNone(jobs[0]["finished"])
            self.assertNotIn("interrupted", jobs[0])
            self.assertIsNone(jobs[1]["finished"])
            self.assertTrue(jobs[1]["interrupted"].endswith("Z (SIGTERM)"), jobs[1])
            self.assertEqual(sorted(os.listdir(folder)), [run_record.RECORD_NAME])
            with self.assertRaises(SystemExit) as raised:
                job_record.finish(folder, "test:3:never-started")
            self.assertIn("no job test:3:never-started to stamp", str(raised.exception))
            path = cli.make_report(folder, None, "no plots", log=io.StringIO())
            with open(path, encoding="utf-8") as f:
                self.assertIn("interrupted 20", f.read())


class Parts(unittest.TestCase):
    """Each part's outcome, the finish after every part, the key's sha256."""

    def test_parts_end_before_the_finish_and_a_failure_ends_the_running_one(self):
        with tempfile.TemporaryDirectory() as folder:
            job_id = job_record.start(folder, dict(JOB))
            job_record.part(folder, job_id, "filter_bench", "running")
            job_record.part(folder, job_id, "filter_bench", "done", "8 rounds of 9 runs")
            job_record.part(folder, job_id, "filter_scale", "running")
            with self.assertRaises(SystemExit) as refused:
                job_record.finish(folder, job_id)
            self.assertIn("filter_scale still running, not finished", str(refused.exception))
            job_record.fail(folder, job_id, "filter_scale: failed (ended by SIGKILL)")
            job, = run_record.load(folder)[0]
            self.assertEqual([(p["name"], p["outcome"], p["detail"]) for p in job["parts"]],
                             [("filter_bench", "done", "8 rounds of 9 runs"),
                              ("filter_scale", "failed", "filter_scale: failed (ended by SIGKILL)")])
            self.assertIsNone(job["finished"])
            self.assertTrue(job["failed"].endswith("Z (filter_scale: failed (ended by SIGKILL))"))
            self.assertIn("failed 20", dict(run_record.describe(job))["run"])
            with self.assertRaises(SystemExit) as refused:
                job_record.part(folder, job_id, "filter_scale", "done")
            self.assertIn("no running part filter_scale", str(refused.exception))

    def test_the_key_file_s_sha256_against_the_record(self):
        with tempfile.TemporaryDirectory() as folder:
            keys = os.path.join(folder, "all.bytes")
            write(keys, "1 2 3 4 5 6 7 8 9 10 11 12 13\n")
            job_id = job_record.start(folder, dict(JOB, key_file=job_record.key_file(keys)))
            log = io.StringIO()
            self.assertTrue(job_record.check_key(folder, job_id, log))
            write(keys, "1 2 3 4 5 6 7 8 9 10 11 12 14\n")   # same size, another key
            self.assertFalse(job_record.check_key(folder, job_id, log))
            self.assertIn(f"{keys}: sha256 ", log.getvalue())
            os.unlink(keys)
            self.assertFalse(job_record.check_key(folder, job_id, log))
            self.assertIn("cannot be read", log.getvalue())


if __name__ == "__main__":
    unittest.main()
