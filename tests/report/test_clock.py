"""clock.tsv: each run's clock applied to the lines it wrote, and the
comparison at equal clock."""

import json
import os
import tempfile
import unittest

from helpers import write_stat
from report_lib import aggregate, clock, compare_runs, pipeline, statfiles

K_SERIES = range(4, 17, 2)   # the k sweep: m = 23003, n = 2000
HEADER = "# file\tfirst_line\tlast_line\tghz_before\tghz_after\tround\tvariant\tsweep\n"


def k_sweep_lines(qps):
    return [f"23003\t2000\t{k}\t0.001000\t{qps:.3f}" for k in K_SERIES]


def write_folder(folder, runs):
    """runs: (qps, ghz_before, ghz_after) per run of bf's k sweep."""
    os.makedirs(folder, exist_ok=True)
    lines, clock_lines = [], [HEADER]
    for number, (qps, before, after) in enumerate(runs, 1):
        first = len(lines) + 1
        lines += k_sweep_lines(qps)
        clock_lines.append(f"query_speed_BF.stat\t{first}\t{len(lines)}\t{before}\t{after}"
                           f"\t{number}\tbf\tk\n")
    write_stat(folder, "query_speed_BF.stat", lines)
    with open(os.path.join(folder, clock.CLOCK_NAME), "w", encoding="utf-8") as f:
        f.write("".join(clock_lines))


def points(folder):
    records = statfiles.read_results(folder)[0]
    clocks = clock.load(folder, records)
    return aggregate.build(records, clocks).sweep_points("k")["bf"], clocks


class ClockFile(unittest.TestCase):
    def test_each_line_gets_the_clock_of_its_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            # The run's clock is the mean of the probes before and after it.
            write_folder(tmp, [(20e6, 2.9, 3.1), (30e6, 3.5, 3.5), (25e6, 3.0, 3.0)])
            ps, clocks = points(tmp)
        self.assertEqual(clocks.warnings, [])
        self.assertEqual(len(ps), 7)
        for p in ps:
            self.assertEqual((p.speed_lines, p.clock_lines), (3, 3))
            # 3.0e9 / 20e6 = 150, 3.5e9 / 30e6 = 116.7, 3.0e9 / 25e6 = 120
            self.assertAlmostEqual(p.cpq, 120.0)
            self.assertAlmostEqual(p.cpq_q1, (3.5e9 / 30e6 + 120.0) / 2)
            self.assertAlmostEqual(p.cpq_q3, 135.0)
        self.assertEqual(clock.summary(clocks), (3.0, 3.0, 3.5))

    def test_a_range_over_other_lines_is_not_applied(self):
        # The statistics file was rewritten after the job: lines 1-7 are now an
        # m sweep's, so the clock that named them as bf's k sweep must not stick.
        with tempfile.TemporaryDirectory() as tmp:
            write_folder(tmp, [(20e6, 3.0, 3.0)])
            write_stat(tmp, "query_speed_BF.stat",
                       [f"{32003 + 640 * i}\t4000\t6\t0.001000\t2e7" for i in range(7)])
            records = statfiles.read_results(tmp)[0]
            clocks = clock.load(tmp, records)
        self.assertEqual(clocks.by_line, {})
        self.assertEqual(len(clocks.warnings), 1)
        self.assertIn("are not that run's lines", clocks.warnings[0])

    def test_bad_lines_are_skipped_with_the_reason(self):
        good = "query_speed_BF.stat\t1\t7\t3.0\t3.0\t1\tbf\tk"
        cases = [
            ("query_speed_BF.stat\t1\t7\t3.0\t3.0\t1\tbf", "7 fields, not 8 or 11"),
            ("fp_BF.stat\t1\t7\t3.0\t3.0\t1\tbf\tk", "is not a query-speed file"),
            ("query_speed_BF.stat\t7\t1\t3.0\t3.0\t1\tbf\tk", "not two line numbers in order"),
            ("query_speed_BF.stat\t0\t7\t3.0\t3.0\t1\tbf\tk", "not two line numbers in order"),
            ("query_speed_BF.stat\t-1\t7\t3.0\t3.0\t1\tbf\tk", "not two line numbers in order"),
            ("query_speed_BF.stat\t1\t7\t3.0\t3.0\t1\tonemem\tk", "do not fit query_speed_BF.stat"),
            ("query_speed_BF.stat\t1\t7\t3.0\t3.0\t1\tbf\tq", "do not fit"),
            ("query_speed_BF.stat\t1\t7\tnan\t3.0\t1\tbf\tk", "is no clock in GHz"),
            ("query_speed_BF.stat\t1\t7\t-\t3.0\t1\tbf\tk", "no clock reading"),
            ("query_speed_BF.stat\t1\t7\t3,0\t3.0\t1\tbf\tk", "could not convert"),
            ("query_speed_BF.stat\t1\t7\t3.0\t900\t1\tbf\tk", "is no clock in GHz"),
        ]
        for line, why in cases:
            with self.subTest(line=line):
                runs, warnings = clock.parse(HEADER + line + "\n" + good + "\n")
                self.assertEqual(len(runs), 1)
                self.assertEqual(len(warnings), 1)
                self.assertIn("clock.tsv, line 2: skipped (", warnings[0])
                self.assertIn(why, warnings[0])

    def test_no_clock_file_and_a_clock_file_that_is_a_folder(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_stat(tmp, "query_speed_BF.stat", k_sweep_lines(20e6))
            ps, clocks = points(tmp)
            self.assertEqual(clocks.warnings, [])
            self.assertEqual([p.cpq for p in ps], [None] * 7)
            os.mkdir(os.path.join(tmp, clock.CLOCK_NAME))
            ps, clocks = points(tmp)
        self.assertEqual(clocks.warnings, ["clock.tsv: not a regular file, not read"])
        self.assertEqual([p.clock_lines for p in ps], [0] * 7)


class EqualClockComparison(unittest.TestCase):
    # Eight runs per folder, throughput 29-31 Mq/s at 3.0 GHz in OLD.
    OLD = [29e6, 30e6, 31e6, 30.5e6, 29.5e6, 30e6, 30.2e6, 29.8e6]

    def compare(self, speed, clock_factor, new_has_clock=True):
        with tempfile.TemporaryDirectory() as tmp:
            old, new = os.path.join(tmp, "old"), os.path.join(tmp, "new")
            write_folder(old, [(q, 3.0, 3.0) for q in self.OLD])
            ghz = 3.0 * clock_factor
            write_folder(new, [(q * speed, ghz, ghz) for q in self.OLD])
            if not new_has_clock:
                os.remove(os.path.join(new, clock.CLOCK_NAME))
            comparison = compare_runs.compare_folders(old, new)
        self.assertEqual(len(comparison.speed), 7)
        return comparison.speed[0]

    def test_a_faster_clock_is_not_a_faster_filter(self):
        change = self.compare(1.10, 1.10)
        self.assertAlmostEqual(change.ratio, 1.10)
        self.assertTrue(change.at_clock)
        self.assertAlmostEqual(change.clock_ratio, 1.0)
        self.assertEqual(change.verdict, "within the spread")

    def test_a_faster_filter_at_the_same_clock_is_faster(self):
        for speed, verdict in ((1.05, "faster"), (0.9, "slower"), (1.01, "within the spread")):
            with self.subTest(speed=speed):
                change = self.compare(speed, 1.0)
                self.assertAlmostEqual(change.clock_ratio, speed)
                self.assertEqual(change.verdict, verdict)

    def test_without_the_clock_of_one_folder_the_raw_ratio_is_judged(self):
        change = self.compare(1.10, 1.10, new_has_clock=False)
        self.assertFalse(change.at_clock)
        self.assertIsNone(change.clock_ratio)
        self.assertAlmostEqual(change.judged_ratio, 1.10)
        self.assertEqual(change.verdict, "faster")


class JobColumns(unittest.TestCase):
    """job, wall_s and cpu_s after the eight columns: read when present."""

    GOOD = "query_speed_BF.stat\t1\t7\t3.0\t3.0\t1\tbf\tk"

    def test_read_when_present(self):
        cases = [
            # trailing columns, job, wall_s, cpu_s, off the CPU
            ("", None, None, None, None),
            ("\tbox:12:2027-01-02T15:47:39Z\t4.25\t4.0", "box:12:2027-01-02T15:47:39Z", 4.25, 4.0,
             0.25),
            ("\tj\t-\t-", "j", None, None, None),
            ("\tj\t3.0\t3.5", "j", 3.0, 3.5, 0.0),   # CPU seconds over wall: none off it
        ]
        for extra, job, wall, cpu, off in cases:
            with self.subTest(extra=extra):
                runs, warnings = clock.parse(HEADER + self.GOOD + extra + "\n")
                self.assertEqual(warnings, [])
                self.assertEqual((runs[0].job, runs[0].wall_s, runs[0].cpu_s, runs[0].off_cpu_s),
                                 (job, wall, cpu, off))

    def test_bad_seconds_skip_the_line(self):
        for extra, why in (("\tj\tfast\t1.0", "wall_s 'fast' is not a number of seconds"),
                           ("\tj\t1.0\t-2", "cpu_s '-2' is not a number of seconds"),
                           ("\tj\t1.0", "10 fields, not 8 or 11"),
                           ("\tj\t1.0\tinf", "cpu_s 'inf' is not a number of seconds")):
            with self.subTest(extra=extra):
                runs, warnings = clock.parse(self.GOOD + extra + "\n")
                self.assertEqual(runs, [])
                self.assertEqual(warnings, [f"clock.tsv, line 1: skipped ({why})"])


class KeyFileOfTheJob(unittest.TestCase):
    """The false-positive line of the job whose key file the record names is
    preferred to a later line of another key file."""

    def folder(self, tmp, jobs, with_job=True):
        write_stat(tmp, "query_speed_BF.stat", k_sweep_lines(20e6) * 2)
        write_stat(tmp, "fp_BF.stat", [f"23003\t2000\t{k}\t{rate}" for rate in ("0.007400", "0.007500")
                                       for k in K_SERIES])
        with open(os.path.join(tmp, clock.CLOCK_NAME), "w", encoding="utf-8") as f:
            f.write(HEADER + "".join(
                f"query_speed_BF.stat\t{first}\t{first + 6}\t3.0\t3.0\t1\tbf\tk"
                + (f"\t{job}\t1.0\t1.0" if with_job else "") + "\n"
                for first, job in ((1, "A"), (8, "B"))))
        with open(os.path.join(tmp, "run_info.json"), "w", encoding="utf-8") as f:
            json.dump({"format": 1, "jobs": [{"id": i, "key_file": {"sha256": sha}}
                                             for i, sha in jobs]}, f)
        points = pipeline.of_folder(tmp)
        return ({p.fp for p in points.results.sweep_points("k")["bf"]},
                [n for n in points.results.notes if n.startswith("fp_BF.stat: m = 23003, n = 2000, k = 4:")])

    def test_the_recorded_key_files_line(self):
        cases = [
            # jobs (id, key sha), clock.tsv with the job column, rate used, note ends with
            ([("A", "k1"), ("B", "k2"), ("C", "k1")], True, 0.0074,
             "the latest of the key file the run record names (line 1) is used"),
            ([("A", "k1"), ("B", "k2"), ("C", "k2")], True, 0.0075, "the latest (line 8) is used"),
            ([("A", "k1"), ("B", "k2"), ("C", "k1")], False, 0.0075, "the latest (line 8) is used"),
            # B is no job of the record: its line is of a key file no record names
            ([("A", "k1"), ("C", "k1")], True, 0.0074,
             "the latest of the key file the run record names (line 1) is used"),
        ]
        for jobs, with_job, rate, note in cases:
            with self.subTest(jobs=jobs, with_job=with_job), tempfile.TemporaryDirectory() as tmp:
                rates, notes = self.folder(tmp, jobs, with_job)
                self.assertEqual(rates, {rate})
                self.assertEqual(len(notes), 1)
                self.assertTrue(notes[0].endswith(note), notes[0])


if __name__ == "__main__":
    unittest.main()
