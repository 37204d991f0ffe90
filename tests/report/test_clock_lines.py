"""tools/clock_lines.sh, as the main job runs it: the lines each run appends
and their clock.tsv entries, read back by the report."""

import os
import subprocess
import tempfile
import unittest

from report_lib import clock, statfiles

CLOCK_LINES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "clock_lines.sh")

K_SWEEP = "".join(f"23003\t2000\t{k}\t0.001000\t20000000.000\n" for k in range(4, 17, 2))
M_SWEEP = "".join(f"{m}\t4000\t6\t0.004000\t20000000.000\n" for m in range(32003, 44804, 640))
ONEMEM_K = "".join(f"23003\t2000\t{k}\t0.001000\t30000000.000\n" for k in range(4, 17, 2))


JOB = "host:17:2027-01-02T10:00:00Z"


def run_round(folder, appended, probes, label, times="2.125 2.031"):
    """One run as the main job does it (under set -euo pipefail): the line
    counts before, the run appending to the files, record_clock after with
    the job and the run's wall and CPU seconds."""
    script = ['set -euo pipefail', f'source "{CLOCK_LINES}"', 'before="$(speed_lines)"']
    for name, text in appended.items():
        script.append(f"printf '%s' '{text}' >>{name}")
    script.append(f'record_clock clock.tsv "$before" {probes} {label} {JOB} {times}')
    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=folder, capture_output=True,
                          text=True, timeout=60)
    return done.returncode, done.stderr


def clock_lines(folder):
    with open(os.path.join(folder, "clock.tsv"), encoding="utf-8") as f:
        return f.read().splitlines()


class ClockLines(unittest.TestCase):
    def test_each_run_gets_the_range_it_appended(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(run_round(tmp, {"query_speed_BF.stat": K_SWEEP}, "3.1 3.3", "1 bf k"),
                             (0, ""))
            # A run that writes nothing new records nothing.
            self.assertEqual(run_round(tmp, {}, "3.0 3.0", "1 bf n"), (0, ""))
            self.assertEqual(run_round(tmp, {"query_speed_onemem.stat": ONEMEM_K}, "2.9 3.0",
                                       "1 onemem k"), (0, ""))
            self.assertEqual(run_round(tmp, {"query_speed_BF.stat": M_SWEEP}, "3.4 3.5", "2 bf m"),
                             (0, ""))
            tail = f"\t{JOB}\t2.125\t2.031"
            self.assertEqual(clock_lines(tmp), [
                "# file\tfirst_line\tlast_line\tghz_before\tghz_after\tround\tvariant\tsweep"
                "\tjob\twall_s\tcpu_s",
                "query_speed_BF.stat\t1\t7\t3.1\t3.3\t1\tbf\tk" + tail,
                "query_speed_onemem.stat\t1\t7\t2.9\t3.0\t1\tonemem\tk" + tail,
                "query_speed_BF.stat\t8\t28\t3.4\t3.5\t2\tbf\tm" + tail,
            ])
            records = statfiles.read_results(tmp)[0]
            clocks = clock.load(tmp, records)
        self.assertEqual(clocks.warnings, [])
        self.assertEqual(len(clocks.by_line), 35)
        self.assertAlmostEqual(clocks.by_line[("query_speed_BF.stat", 7)], 3.2)
        self.assertAlmostEqual(clocks.by_line[("query_speed_BF.stat", 8)], 3.45)
        self.assertAlmostEqual(clocks.by_line[("query_speed_onemem.stat", 1)], 2.95)

    def test_a_line_without_the_job_and_times_is_not_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            code, err = run_round(tmp, {"query_speed_BF.stat": K_SWEEP}, "3.1 3.3", "1 bf k", times="")
            self.assertEqual(code, 1)
            self.assertIn("record_clock: 6 fields after the line range, not 8", err)
            self.assertFalse(os.path.exists(os.path.join(tmp, "clock.tsv")))


if __name__ == "__main__":
    unittest.main()
