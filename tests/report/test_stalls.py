"""Timed phases far outside what their sweep neighbours or their run's CPU
time say: left out of the median, named with the reason."""

import os
import tempfile
import unittest

from helpers import write_stat
from report_lib import pipeline, stalls
from test_clock import HEADER, K_SERIES

STOPPED = "23003\t2000\t14\t30.002775\t1333.210"   # SIGSTOP for 30 s during k = 14


def k_line(k, seconds=0.002, queries=40000):
    return f"23003\t2000\t{k}\t{seconds:.6f}\t{queries / seconds:.3f}"


def folder_points(tmp, rounds, clock_lines=None):
    """The bf k sweep's points of rounds (a list of {k: seconds} per round)."""
    write_stat(tmp, "query_speed_BF.stat",
               [line if isinstance(line, str) else k_line(*line)
                for per_round in rounds for line in per_round])
    if clock_lines is not None:
        with open(os.path.join(tmp, "clock.tsv"), "w", encoding="utf-8") as f:
            f.write(HEADER + "".join(line + "\n" for line in clock_lines))
    points = pipeline.of_folder(tmp)
    return {p.k: p for p in points.results.sweep_points("k")["bf"]}, [
        w for w in points.warnings if "left out of the point's median" in w]


def one_round(slow_k=None, seconds=None):
    # 0.5 ns more per query for each k: neighbours differ as the real sweeps' do
    return [(k, seconds if k == slow_k else 0.002 + 0.00002 * k) for k in K_SERIES]


class Stalls(unittest.TestCase):
    def test_the_stopped_run_of_one_round(self):
        with tempfile.TemporaryDirectory() as tmp:
            lines = [STOPPED if k == 14 else k_line(k) for k in K_SERIES]
            points, warnings = folder_points(tmp, [lines])
        self.assertEqual(len(warnings), 1, warnings)
        self.assertTrue(warnings[0].startswith(
            "query_speed_BF.stat, line 6 (bf at m = 23003, n = 2000, k = 14): 30.0028 s, "
            "750,069 ns per query, 15,001× the 50.0 ns of its k sweep neighbours"), warnings[0])
        self.assertNotIn(14, points)     # its only line is gone
        self.assertEqual(points[12].speed_lines, 1)

    def test_two_rounds_keep_the_other_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            good = [k_line(k) for k in K_SERIES]
            stopped = [STOPPED if k == 14 else k_line(k) for k in K_SERIES]
            points, warnings = folder_points(tmp, [good, stopped])
        self.assertEqual(len(warnings), 1)
        self.assertEqual(points[14].speed_lines, 1)
        self.assertAlmostEqual(points[14].qps, 40000 / 0.002)

    def test_the_runs_cpu_time(self):
        cases = [
            # slowdown of k = 10, the run's wall and CPU seconds, left out
            (4.0, "5.0\t5.0", False),     # 4x, but the run was on its CPU
            (4.0, "5.0\t4.999", False),   # 1 ms off it: less than half its 6.6 ms excess
            (4.0, "5.0\t4.99", True),     # 10 ms off the CPU cover its excess
            (2.5, "5.0\t1.0", False),     # off the CPU, but within 3x its neighbours
            (12.0, "5.0\t4.99", True),    # past 10x whatever the CPU time says
        ]
        for slowdown, seconds, left_out in cases:
            with self.subTest(slowdown=slowdown, seconds=seconds), \
                    tempfile.TemporaryDirectory() as tmp:
                normal = 0.002 + 0.00002 * 10
                rounds = [one_round(10, normal * slowdown)]
                clock = [f"query_speed_BF.stat\t1\t7\t3.0\t3.0\t1\tbf\tk\tjob\t{seconds}"]
                points, warnings = folder_points(tmp, rounds, clock)
                self.assertEqual(len(warnings), int(left_out), warnings)
                self.assertEqual(10 not in points or points[10].qps is None, left_out)
                if left_out:
                    wall, cpu = (float(x) for x in seconds.split())
                    self.assertIn(f"its run spent {wall - cpu:.3g} s off the CPU (wall {wall:g} s, "
                                  f"CPU {cpu:g} s)", warnings[0])

    def test_the_main_jobs_lines_are_all_kept(self):
        fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clean_run")
        read = pipeline.read(fixture)
        kept, left = stalls.find(read.records, read.clocks)
        self.assertEqual(left, [])
        self.assertEqual(len(kept), len(read.records))


if __name__ == "__main__":
    unittest.main()
