"""tools/run_benchmark: its command line (errors before anything runs) and
whole jobs among stand-ins."""

import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

from fake_root import FakeRoot, alive
from report_lib import variants
from unprivileged import NOBODY, unreachable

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

    def test_an_output_refused_after_the_lock_leaves_no_lock_behind(self):
        with FakeRoot() as root:
            os.makedirs(root.results)
            os.symlink("/dev/null", os.path.join(root.results, "console_bf_k.txt"))
            code, out, err = root.run("bf")
            self.assertEqual(code, 1, err)
            self.assertIn("console_bf_k.txt: a symbolic link, not written through", err)
            self.assertEqual(sorted(os.listdir(root.results)), ["console_bf_k.txt"])
            self.assertEqual(root.cmake_calls(), [])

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


class JobCase(unittest.TestCase):
    """The whole job in a checkout of stand-ins (fake_root)."""

    def record(self, root):
        with open(os.path.join(root.results, "run_info.json"), encoding="utf-8") as f:
            return json.load(f)["jobs"]


class Jobs(JobCase):
    """The record, the lock, signals and a console text cut off."""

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
            # Every part ended before the finish; the lock went with the job.
            self.assertEqual([(p["name"], p["outcome"]) for p in jobs[0]["parts"]],
                             [("filter_bench", "done"), ("filter_scale", "done")])
            self.assertLessEqual(jobs[0]["parts"][-1]["ended"], jobs[0]["finished"])
            self.assertFalse(os.path.exists(os.path.join(root.results, "run_benchmark.lock")))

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

    def test_a_signal_during_the_build_ends_the_build_s_own_children(self):
        # cmake --build ignores TERM and waits for its ninja: the job ends
        # that child too, not after the whole build.
        with FakeRoot() as root:
            root.close_gate("build_gate")
            job = root.start("bf")
            work = root.held_run(name="build_gate")
            os.kill(job.pid, signal.SIGTERM)   # the job's own process only
            try:
                _, err = job.communicate(timeout=60)
                left_running = alive(work)
            finally:
                if alive(work):
                    os.kill(work, signal.SIGKILL)
                root.open_gate("build_gate")
            self.assertEqual(job.returncode, 143, err)
            self.assertFalse(left_running, "the build's work goes on after the job")
            self.assertIn("run_benchmark: SIGTERM: ended the build before any run", err)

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


def clock_rows(root):
    """clock.tsv as (header names, rows of dicts)."""
    with open(os.path.join(root.results, "clock.tsv"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    names = lines[0].removeprefix("# ").split("\t")
    return names, [dict(zip(names, line.split("\t"), strict=True)) for line in lines[1:]]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class RecordAndFiles(JobCase):
    """A job's record and files are its own: clock.tsv names the job and the
    run's times, filter_scale's outcome is recorded, an earlier job's
    filter_scale files are moved aside, a changed key file stops the job."""

    def test_clock_lines_name_the_job_and_the_run_s_wall_and_cpu_seconds(self):
        with FakeRoot() as root:
            root.switch("burn_k")    # CPU time
            root.switch("sleep_m")   # wall time without CPU
            code, out, err = root.run("bf")
            self.assertEqual((code, err), (0, ""), out)
            names, rows = clock_rows(root)
            self.assertEqual(names[-3:], ["job", "wall_s", "cpu_s"])
            self.assertEqual({r["job"] for r in rows}, {self.record(root)[0]["id"]})
            by_sweep = {r["sweep"]: (float(r["wall_s"]), float(r["cpu_s"])) for r in rows}
            wall, cpu = by_sweep["k"]
            self.assertGreater(cpu, 0.05, by_sweep)
            self.assertLessEqual(cpu, wall + 0.02, by_sweep)
            wall, cpu = by_sweep["m"]
            self.assertGreaterEqual(wall, 0.5, by_sweep)
            self.assertLess(cpu, 0.3, by_sweep)

    def test_an_earlier_job_s_scale_files_are_moved_aside_and_a_failed_part_is_recorded(self):
        # The second job's filter_scale is killed after its first file: the job
        # fails, recorded so, and no file of the first job stays beside it.
        with FakeRoot() as root:
            self.assertEqual(root.run("bf")[0], 0)
            first_files = {n: read(os.path.join(root.results, n))
                           for n in ("scale_sizes.csv", "scale_many.csv", "scale_fp.csv",
                                     "scale_run.tsv")}
            root.switch("scale_dies")
            code, out, err = root.run("bf")
            self.assertEqual(code, 1, err)
            self.assertIn("filter_scale: failed (ended by SIGKILL)", err)
            scale_now = sorted(n for n in os.listdir(root.results) if n.startswith("scale_"))
            self.assertEqual(scale_now, ["scale_sizes.csv"])
            self.assertEqual(read(os.path.join(root.results, "scale_sizes.csv")), "run 2\n")
            first, second = self.record(root)
            self.assertIsNotNone(first["finished"])
            self.assertIsNone(second["finished"])
            self.assertIn("filter_scale: failed (ended by SIGKILL)", second["failed"])
            self.assertEqual([(p["name"], p["outcome"]) for p in second["parts"]],
                             [("filter_bench", "done"), ("filter_scale", "failed")])
            aside = second["moved_aside"]["to"]
            self.assertIn(f"moved the filter_scale files of an earlier job", out)
            self.assertIn(aside, out)
            self.assertEqual(os.path.dirname(aside), os.path.join(root.results, "superseded"))
            self.assertEqual(sorted(second["moved_aside"]["files"]), sorted(first_files))
            self.assertEqual({n: read(os.path.join(aside, n)) for n in first_files}, first_files)
            self.assertIn(f"\t{first['id']}\n", first_files["scale_run.tsv"])
            self.assertFalse(os.path.exists(os.path.join(root.results, "run_benchmark.lock")))

    def test_a_key_file_changed_between_runs_stops_the_job(self):
        for change in ("rename", "inplace", "touch"):
            with self.subTest(change=change), FakeRoot() as root:
                root.switch("change_keys", change)   # after the first run
                code, out, err = root.run("bf")
                self.assertEqual(code, 1, err)
                self.assertEqual(out.count("filter_bench bf "), 1, out)
                self.assertIn(f"{root.env['FAKE_KEYS']}: not the key file the job recorded", err)
                # Seen after the run that read it, whose lines are named and
                # not tied to the job.
                self.assertRegex(err, r"stopped after round 1's filter_bench bf [mnk], which may have read "
                                      r"another file \(its lines, not tied to the job in clock\.tsv: "
                                      r"fp_BF\.stat lines 1-\d+, query_speed_BF\.stat lines 1-\d+\)")
                clock_file = os.path.join(root.results, "clock.tsv")
                if os.path.exists(clock_file):
                    self.assertNotIn("query_speed_BF.stat", contents(clock_file))
                job, = self.record(root)
                self.assertIsNone(job["finished"])
                self.assertIn("not the key file the job recorded", job["failed"])
                self.assertEqual([(p["name"], p["outcome"]) for p in job["parts"]],
                                 [("filter_bench", "failed")])
                self.assertFalse(os.path.exists(os.path.join(root.fake, "scale_runs")))
                self.assertFalse(os.path.exists(os.path.join(root.results, "run_benchmark.lock")))

    def test_filter_scale_steps_around_l2_and_l3_and_runs_the_equal_memory_mode(self):
        # Read here from sysfs as the report's record reads it: the job's own
        # reading must agree.
        cpu = max(os.sched_getaffinity(0))
        caches = {}
        folder = f"/sys/devices/system/cpu/cpu{cpu}/cache"
        names = os.listdir(folder) if os.path.isdir(folder) else []
        for index in sorted(n for n in names if n.startswith("index")):
            level, kind, size = (contents(os.path.join(folder, index, name)).strip()
                                 for name in ("level", "type", "size"))
            if kind != "Instruction" and size[:-1].isdigit() and size[-1] in "KM":
                caches.setdefault(level, int(size[:-1]) << (10 if size[-1] == "K" else 20))
        with FakeRoot() as root:
            self.assertEqual(root.run("bf")[0], 0)
            header, line = read(os.path.join(root.results, "scale_run.tsv")).splitlines()
            arguments = dict(zip(header.split("\t"), line.split("\t")))["arguments"].split()
        self.assertEqual(arguments[arguments.index("--modes") + 1], "sizes,many,equal,fp")
        if "2" not in caches or "3" not in caches:
            self.assertEqual(arguments[:6], ["--min-bits", "2^16", "--max-bits", "4xL3",
                                             "--size-step", "4"])
            return
        l2, l3 = caches["2"] * 8, caches["3"] * 8   # in bits
        expected = sorted({min(m, 2**32 - 1) for m in (2**16, l2 // 2, l2, 2 * l2, l3 // 2, l3,
                                                         2 * l3, 4 * l3)})
        self.assertEqual(arguments[:2], ["--sizes", ",".join(map(str, expected))])


def wait_for(done, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError(f"not seen within {timeout} s: {what}")
        time.sleep(0.02)


def contents(path):
    try:
        return read(path)
    except FileNotFoundError:
        return ""


class Builds(JobCase):
    """The build step: one job builds a folder at a time and none while another
    runs its programs, the checkout by its real path, a failed configure
    names the remedy, a changed compiler is configured afresh, a read-only
    checkout runs its build as it is."""

    def waits_for_the_first(self, root, program, gate, second_args, folder):
        """Holds a first run at gate, starts a second; returns (the cmake
        calls seen while the second waited, its output, the first's pid)."""
        root.close_gate(gate)
        first = root.start(program=program)
        second, second_out = None, os.path.join(root.fake, "second.out")
        try:
            root.held_run(name=gate)
            with open(second_out, "w", encoding="utf-8") as out:
                second = root.start(*second_args, program=program, stdout=out)
            wait_for(lambda: "waiting for it" in contents(second_out), "the second one waiting")
            calls = root.cmake_calls()
        finally:
            root.open_gate(gate)
            _, first_err = first.communicate(timeout=120)
            if second is not None:
                _, second_err = second.communicate(timeout=120)
        self.assertEqual((first.returncode, second.returncode), (0, 0), first_err + second_err)
        self.assertIn(f"== {os.path.realpath(root.path)}/{folder}" if program == "run_benchmark"
                      else f"== {folder}", contents(second_out))
        self.assertIn(f" (pid {first.pid} on ", contents(second_out))
        return calls, contents(second_out)

    def test_a_second_job_waits_for_the_build_folder_and_says_so(self):
        with FakeRoot() as root:
            calls, _ = self.waits_for_the_first(
                root, "run_benchmark", "gate",
                ["--rounds=1", "--results", os.path.join(root.path, "results2"), "bf"], "build/main")
            # While the first ran its programs, the second neither configured nor built.
            self.assertEqual([args for _, args in calls], ["--preset main", "--build --preset main"])
            self.assertEqual(len(root.cmake_calls()), 4)

    def test_a_second_test_command_waits_for_the_build_folder_and_says_so(self):
        with FakeRoot() as root:
            calls, _ = self.waits_for_the_first(root, "run_tests", "cmake_gate", [], "build/release")
            self.assertEqual([args for _, args in calls], ["--workflow --preset test"])
            self.assertEqual(len(root.cmake_calls()), 2)

    def test_the_checkout_is_built_by_its_real_path(self):
        # Through a symbolic link and then not, CMake would see two source
        # folders and build everything twice.
        for program in ("run_benchmark", "run_tests"):
            with self.subTest(program), FakeRoot() as root:
                link = os.path.join(root.fake, "link")
                os.symlink(root.path, link)
                code, out, err = root.run("bf" if program == "run_benchmark" else "test",
                                          program=program, via=link)
                self.assertEqual(code, 0, err)
                real = os.path.realpath(root.path)
                self.assertTrue(root.cmake_calls())
                self.assertEqual({cwd for cwd, _ in root.cmake_calls()}, {real})

    def test_a_failed_configure_names_the_folder_to_remove(self):
        with FakeRoot() as root:
            root.switch("configure_fails")
            code, out, err = root.run("bf")
            self.assertEqual(code, 1, err)
            build = os.path.join(os.path.realpath(root.path), "build", "main")
            self.assertTrue(err.endswith(
                f"run_benchmark: the configure step of {build} failed (exit status 1; its messages "
                f"are above); when the compiler (CXX=unset) or the folder is at fault, remove the "
                f"folder (rm -rf -- {build}) and run the job again\n"), err)
            self.assertEqual(len(root.cmake_calls()), 1)
            self.assertEqual(sorted(os.listdir(root.results)), [])

    # compiler in build/main's cache (None: no cache), CXX, configured afresh
    COMPILERS = [
        (None, None, False),
        ("/bin/true", None, False),              # it runs: kept, as CMake keeps it
        ("/nonexistent/c++", None, True),        # it does not run
        ("/bin/true", "true", False),            # the same one, named through PATH
        ("/bin/true", "/bin/false", True),       # CXX names another
    ]

    def test_a_compiler_that_changed_or_does_not_run_is_configured_afresh(self):
        for cached, cxx, afresh in self.COMPILERS:
            with self.subTest(cached=cached, cxx=cxx), FakeRoot() as root:
                build = os.path.join(root.path, "build", "main")
                if cached:
                    os.makedirs(build, exist_ok=True)
                    with open(os.path.join(build, "CMakeCache.txt"), "w", encoding="utf-8") as f:
                        f.write(f"CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_CXX_COMPILER:FILEPATH={cached}\n")
                if cxx:
                    root.env["CXX"] = cxx
                code, out, err = root.run("bf")
                self.assertEqual(code, 0, err)
                configure = root.cmake_calls()[0][1]
                self.assertEqual(configure, "--preset main --fresh" if afresh else "--preset main")
                self.assertEqual("afresh: " in out, afresh, out)

    def test_a_read_only_checkout_runs_its_build_if_it_is_up_to_date(self):
        # (results folder, build.ninja there, steps pending, build/main.lock there,
        # exit code, what it says)
        not_up_to_date = "is not up to date (2 build steps to run); build it in a writable checkout first"
        cases = [
            ("out", True, False, False, 0,
             "cannot be written (a read-only checkout): build/main is used as it is"),
            ("out", True, False, True, 0,
             "cannot be written (a read-only checkout): build/main is used as it is"),
            ("out", True, True, False, 1, not_up_to_date),
            # the lock of an earlier job, read: its refusal is still said
            ("out", True, True, True, 1, not_up_to_date),
            ("out", False, False, False, 1, "holds no build; run the job once in a writable checkout"),
            (None, True, False, False, 1, "/results: cannot be made ("),
        ]
        for results, built, pending, locked, code, says in cases:
            with self.subTest(results=results, built=built, pending=pending, locked=locked), \
                    FakeRoot() as root:
                top = os.path.dirname(root.path)
                blocked = unreachable(top) if os.geteuid() == 0 else None
                if blocked:
                    self.skipTest(f"uid {NOBODY} cannot reach {top}: {blocked} is closed to others")
                os.chmod(top, 0o755)
                os.chmod(root.fake, 0o777)
                build = os.path.join(root.path, "build", "main")
                if built:
                    open(os.path.join(build, "build.ninja"), "w").close()
                if pending:
                    root.switch("ninja_pending")
                if locked:
                    open(os.path.join(root.path, "build", "main.lock"), "w").close()
                args = ["bf"]
                if results:
                    out_dir = os.path.join(top, results)
                    os.mkdir(out_dir)
                    os.chmod(out_dir, 0o777)
                    args = ["--results", out_dir, "bf"]
                folders = [root.path, os.path.dirname(build), build]
                for folder in folders:
                    os.chmod(folder, 0o555)
                try:
                    # Root writes whatever the modes say: the job runs as nobody.
                    drop = dict(user=NOBODY, group=NOBODY, extra_groups=[]) if os.geteuid() == 0 else {}
                    exit_code, out, err = root.run(*args, **drop)
                finally:
                    for folder in folders:
                        os.chmod(folder, 0o755)
                self.assertEqual(exit_code, code, out + err)
                self.assertIn(says, out + err)
                self.assertEqual(root.cmake_calls(), [])
                if code == 0:
                    job, = self.record(type("R", (), {"results": out_dir}))
                    self.assertIsNotNone(job["finished"])


if __name__ == "__main__":
    unittest.main()
