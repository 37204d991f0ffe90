"""tools/run_benchmark: its command line (errors before anything runs) and
whole jobs among stand-ins."""

import json
import os
import signal
import subprocess
import tempfile
import unittest

from fake_root import FakeRoot, alive
from report_lib import variants

RUN_BENCHMARK = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "run_benchmark")
TRY = "Try 'run_benchmark --help'."
# The job takes its variants from the report's rows.
VARIANT_WORDS = " ".join(v.name for v in variants.VARIANTS)


def run(*args):
    done = subprocess.run([RUN_BENCHMARK, *args], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


class UsageErrors(unittest.TestCase):
    CASES = [
        # arguments after --results, the error's text before "Try ..."
        (["--frobnicate"], "--frobnicate: unknown option."),
        (["-x"], "-x: unknown option."),
        (["--rounds=0"], "--rounds: '0' is not a whole number from 1 to 1000."),
        (["--rounds", "1001"], "--rounds: '1001' is not a whole number from 1 to 1000."),
        (["-r", "two"], "--rounds: 'two' is not a whole number from 1 to 1000."),
        (["-r"], "-r: needs a number."),
        (["--rounds"], "--rounds: needs a number."),
        (["BF"], f"BF: unknown variant (one of: {VARIANT_WORDS})."),
        (["bf", "--", "-r3"], f"-r3: unknown variant (one of: {VARIANT_WORDS})."),
    ]

    def test_one_line_on_stderr_and_nothing_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            results = os.path.join(tmp, "results")
            for args, why in self.CASES:
                with self.subTest(args=args):
                    code, out, err = run(f"--results={results}", *args)
                    self.assertEqual(code, 2)
                    self.assertEqual(out, "")
                    self.assertEqual(err, f"run_benchmark: {why} {TRY}\n")
                    self.assertFalse(os.path.exists(results))

    def test_a_results_folder_whose_parent_holds_another_key_file(self):
        # filter_bench would read ../all.bytes from there: refused before building.
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "all.bytes"), "w", encoding="utf-8") as f:
                f.write("1 2 3\n")
            results = os.path.join(tmp, "results")
            code, out, err = run("--results", results, "--rounds=1")
            self.assertEqual((code, out), (1, ""))
            self.assertTrue(err.startswith(f"run_benchmark: {results}: filter_bench would read "
                                           f"{os.path.join(tmp, 'all.bytes')}"), err)
            self.assertEqual(err.count("\n"), 1)
            self.assertFalse(os.path.exists(results))

    def test_help_on_stdout(self):
        for flag in ("-h", "--help"):
            with self.subTest(flag=flag):
                code, out, err = run("--rounds=3", flag, "--frobnicate")
                self.assertEqual((code, err), (0, ""))
                self.assertTrue(out.startswith("Usage: run_benchmark [OPTION]... [VARIANT]...\n"))
                self.assertIn("--rounds=N", out)
                self.assertIn(f"(default: {VARIANT_WORDS})", " ".join(out.split()))


if __name__ == "__main__":
    unittest.main()


class Jobs(unittest.TestCase):
    """The whole job in a checkout of stand-ins (fake_root): the record, the
    lock, signals and a console text cut off."""

    def record(self, root):
        with open(os.path.join(root.results, "run_info.json"), encoding="utf-8") as f:
            return json.load(f)["jobs"]

    def test_a_job_records_its_variants_once(self):
        with FakeRoot() as root:
            code, out, err = root.run("bf", "bf", "onemem", "bf")
            self.assertEqual((code, err), (0, ""), out)
            jobs = self.record(root)
            self.assertEqual([j["variants"] for j in jobs], [["bf", "onemem"]])
            self.assertIsNotNone(jobs[0]["finished"])
            self.assertEqual(out.count("filter_bench bf "), 3)
            with open(os.path.join(root.results, "query_speed_BF.stat"), encoding="utf-8") as f:
                self.assertEqual(len(f.readlines()), 21 + 51 + 7)
            self.assertEqual(sorted(n for n in os.listdir(root.results) if n.startswith("console")),
                             [f"console_{v}_{s}.txt" for v in ("bf", "onemem") for s in "kmn"])

    def test_a_second_job_into_the_folder_is_refused_naming_the_holder(self):
        with FakeRoot() as root:
            root.close_gate()
            first = root.start("bf")
            try:
                root.held_run()   # the first job is inside its first run
                code, out, err = root.run("onemem")
                self.assertEqual(code, 1, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(f"{root.results} is in use by another main job (pid {first.pid} on ", err)
                self.assertIn("run_benchmark --rounds=1 bf)", err)
            finally:
                root.open_gate()
                out, err = first.communicate(timeout=120)
            self.assertEqual((first.returncode, err), (0, ""))
            jobs = self.record(root)
            self.assertEqual(len(jobs), 1)
            self.assertEqual(jobs[0]["variants"], ["bf"])
            self.assertIsNotNone(jobs[0]["finished"])
            self.assertFalse(os.path.exists(os.path.join(root.results, "query_speed_onemem.stat")))
            # Once the first has ended, the folder takes the next job.
            self.assertEqual(root.run("onemem")[0], 0)
            self.assertEqual([j["variants"] for j in self.record(root)], [["bf"], ["onemem"]])
            self.assertTrue(all(j["finished"] for j in self.record(root)))

    def test_a_signal_ends_the_running_child_and_records_the_job_interrupted(self):
        for name, number in (("TERM", signal.SIGTERM), ("INT", signal.SIGINT), ("HUP", signal.SIGHUP)):
            with self.subTest(name), FakeRoot() as root:
                root.close_gate()
                job = root.start("bf")
                run = root.held_run()
                os.kill(job.pid, number)   # the job's own process only
                try:
                    out, err = job.communicate(timeout=60)
                    left_running = alive(run)
                finally:
                    if alive(run):
                        os.kill(run, signal.SIGKILL)
                self.assertEqual(job.returncode, 128 + number, err)
                self.assertFalse(left_running, "filter_bench goes on after the job")
                self.assertIn(f"run_benchmark: SIG{name}: ended filter_bench bf ", err)
                jobs = self.record(root)
                self.assertEqual(len(jobs), 1)
                self.assertIsNone(jobs[0]["finished"])
                self.assertTrue(jobs[0]["interrupted"].endswith(f"Z (SIG{name})"), jobs[0])
                self.assertFalse(os.path.exists(os.path.join(root.results, "query_speed_BF.stat")))
                self.assertFalse(os.path.exists(os.path.join(root.fake, "report_ran")))
                # No temporary console file stays behind.
                self.assertEqual([n for n in os.listdir(root.results) if n.startswith("console")], [])

    def test_a_cut_off_console_text_says_which_lines_the_run_left(self):
        with FakeRoot() as root:
            root.cut_console()
            code, out, err = root.run("bf")
            self.assertEqual(code, 1)
            self.assertEqual(err.count("\n"), 1, err)
            self.assertRegex(err, r"^run_benchmark: filter_bench bf [mnk]: its console text "
                                  r".*/console_bf_[mnk]\.txt is cut off \(could it not be written\? "
                                  r"a full disk\?\); the run left ")
            sweep = err.split("filter_bench bf ")[1][0]
            lines = {"m": 21, "n": 51, "k": 7}[sweep]
            self.assertTrue(err.endswith(f"the run left fp_BF.stat lines 1-{lines}, "
                                         f"query_speed_BF.stat lines 1-{lines}\n"), err)
