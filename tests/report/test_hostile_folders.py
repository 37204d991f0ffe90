"""Hostile results folders: cut-off and endless lines, files that are no
files, files that cannot be read, lines the models cannot take, links and
FIFOs planted under the names the programs write, a full disk."""

import contextlib
import io
import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from fake_root import FakeRoot, is_fifo
from helpers import FIXTURE, FixtureCopy, write_stat
from report_lib import cli, compare_runs, pyplot_loader, run_record, scale_csv, statfiles
from unprivileged import run_unprivileged

PLT = pyplot_loader.import_pyplot()
GOOD = "23003\t2000\t4\t0.007446"


def write_raw(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def good_lines(count):
    return (GOOD + "\n").encode() * count


class Folder(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.folder = self._tmp.name

    def summary(self, summaries, name):
        return next((s.lines, s.skipped) for s in summaries if s.name == name)


class FilesThatAreNoStatistics(Folder):
    """Each is skipped with its reason; fp_BF.stat beside it is still read."""

    CASES = [
        ("a directory", lambda path: os.mkdir(path), "a directory, not a regular file"),
        ("a FIFO without writer", lambda path: os.mkfifo(path), "a FIFO, not a regular file"),
        ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path),
         "a character device, not a regular file"),
        ("a dangling link", lambda path: os.symlink("nowhere", path), "a symbolic link to nothing"),
        ("a link loop", lambda path: os.symlink(os.path.basename(path), path),
         "cannot open: Too many levels of symbolic links"),
    ]

    def test_table(self):
        for what, make, reason in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_raw(folder, "fp_BF.stat", good_lines(3))
                make(os.path.join(folder, "fp_onemem.stat"))
                records, warnings, summaries = statfiles.read_results(folder)
                self.assertEqual(warnings, [f"fp_onemem.stat: skipped: {reason}"])
                self.assertEqual(len(records), 3)
                self.assertEqual(self.summary(summaries, "fp_onemem.stat"), (0, 0))

    def test_unreadable_file(self):
        write_raw(self.folder, "fp_BF.stat", good_lines(3))
        write_raw(self.folder, "fp_onemem.stat", good_lines(3))
        os.chmod(self.folder, 0o755)
        os.chmod(os.path.join(self.folder, "fp_onemem.stat"), 0)
        (records, warnings, _), _ = run_unprivileged(self, self.folder, statfiles.read_results,
                                                     self.folder)
        self.assertEqual(warnings, ["fp_onemem.stat: skipped: cannot open: Permission denied"])
        self.assertEqual(len(records), 3)


class LinesThatAreNotWhole(Folder):
    def read(self, data, name="fp_BF.stat"):
        write_raw(self.folder, name, data)
        return statfiles.read_results(self.folder)

    def test_a_cut_off_last_line_is_skipped_not_read_as_a_value(self):
        records, warnings, summaries = self.read(good_lines(90) + b"23003\t2000\t4\t0.00")
        self.assertEqual(len(records), 90)
        self.assertEqual({r.values["rate"] for r in records}, {0.007446})
        self.assertEqual(warnings, ["fp_BF.stat, line 91: skipped (no line end: the line is "
                                    "cut off): '23003\\t2000\\t4\\t0.00'"])
        self.assertEqual(self.summary(summaries, "fp_BF.stat"), (91, 1))

    def test_a_long_line_is_skipped_and_shown_short(self):
        long_line = b"7" * 300_000
        records, warnings, _ = self.read(good_lines(2) + long_line + b"\n" + good_lines(2))
        self.assertEqual([r.line_no for r in records], [1, 2, 4, 5])
        self.assertEqual(len(warnings), 1)
        self.assertIn("line 3: skipped (a line of 300000 bytes, longer than", warnings[0])
        self.assertIn(f"… [{300_000 - statfiles.SHOWN_CHARS} more bytes]", warnings[0])
        self.assertLess(len(warnings[0]), 300)

    def test_reading_stops_at_the_byte_limit(self):
        # 24-byte lines: the limit of 100 bytes falls inside line 5
        with mock.patch.object(statfiles, "MAX_FILE_BYTES", 100):
            records, warnings, summaries = self.read(good_lines(10))
        self.assertEqual(len(records), 4)
        self.assertEqual(warnings, ["fp_BF.stat: read stopped after 100 bytes inside line 5, "
                                    "the rest of the file is not read"])

    def test_lines_across_read_boundaries(self):
        # The fixture read in 1 MiB pieces and in pieces of 1 to 7 bytes.
        with FixtureCopy() as folder:
            expected = statfiles.read_results(folder)
            for chunk in range(1, 8):
                with self.subTest(chunk=chunk), mock.patch.object(statfiles, "_CHUNK_BYTES", chunk):
                    self.assertEqual(statfiles.read_results(folder), expected)

    def test_warnings_are_capped_with_a_count(self):
        records, warnings, summaries = self.read(b"bad\n" * 500 + good_lines(1))
        self.assertEqual(len(records), 1)
        self.assertEqual(len(warnings), statfiles.MAX_WARNINGS + 1)
        self.assertEqual(warnings[-1], f"{500 - statfiles.MAX_WARNINGS} more warnings not listed")
        self.assertEqual(self.summary(summaries, "fp_BF.stat"), (501, 500))


class HostileRunRecords(unittest.TestCase):
    """A run_info.json the report cannot use is named, never a traceback;
    report.md and compare.md are still written."""

    CASES = [
        # what, the file's bytes, the reason in brackets
        ("100,000 nested lists", b"[" * 100_000 + b"]" * 100_000, "nested too deeply"),
        ("fields of other types", b'{"format":1,"jobs":[{"started":5,"machine":[],"build":7}]}',
         "jobs[0].started is not a text"),
        ("caches a list", b'{"format":1,"jobs":[{"machine":{"caches":[1,2]}}]}',
         "jobs[0].machine.caches is not an object of texts"),
        ("a cache size a number", b'{"format":1,"jobs":[{"machine":{"caches":{"L1d":32}}}]}',
         "jobs[0].machine.caches is not an object of texts"),
        ("a list at the top", b'[1, 2]', "not a JSON object"),
        ("no jobs", b'{"format":1}', "no field 'jobs'"),
        ("jobs of numbers", b'{"jobs":[1]}', "jobs is not a list of objects"),
        ("rounds a flag", b'{"jobs":[{"rounds":true}]}', "jobs[0].rounds is not a whole number"),
        ("load averages of texts", b'{"jobs":[{"load_average_start":["high"]}]}',
         "jobs[0].load_average_start is not a list of numbers"),
        ("key file a text", b'{"jobs":[{"key_file":"all.bytes"}]}',
         "jobs[0].key_file is not an object"),
        ("not UTF-8", b'{"jobs":[{"started":"\xff"}]}', "cannot be read ("),
    ]

    def test_table(self):
        for what, data, reason in self.CASES:
            with self.subTest(what), FixtureCopy() as folder:
                write_raw(folder, run_record.RECORD_NAME, data)
                jobs, error = run_record.load(folder)
                self.assertEqual(jobs, [])
                self.assertTrue(error.startswith(f"{run_record.RECORD_NAME}: cannot be read ("),
                                error)
                self.assertIn(reason, error)
                path = cli.make_report(folder, None, "no plots", log=io.StringIO())
                with open(path, encoding="utf-8") as f:
                    self.assertIn(f"**Run record:** {error}.", f.read())
                out, err = io.StringIO(), io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                    code = cli.main(["--compare", folder, folder],
                                    pyplot_loader=lambda: (None, "no plots"))
                self.assertEqual((code, err.getvalue()), (0, ""))
                with open(os.path.join(folder, compare_runs.COMPARE_NAME), encoding="utf-8") as f:
                    self.assertIn(f"- OLD: {error}", f.read())


class ReportOfHostileLines(Folder):
    """The whole report over lines that crashed it or kept it busy for hours."""

    CASES = [
        # file, lines, text expected in report.md (and in the log unless a table row),
        # the plot that shows the point (None: the line is skipped)
        ("query_speed_onemem.stat", ["22003\t1000000000000\t8\t0.1\t5.0"],
         "n is above 2147483647", None),
        # points off every sweep's series are listed, never modelled
        ("query_speed_onemem.stat", ["22003\t2147483647\t8\t0.1\t5.0"],
         "| query_speed_onemem.stat | 1 | `22003\t2147483647\t8\t0.1\t5.0` |", None),
        ("fp_twinBit.stat", ["23003\t2000\t100000000\t0.5"],
         "| fp_twinBit.stat | 1 | `23003\t2000\t100000000\t0.5` |", None),
        ("fp_BF.stat", ["1" + "0" * 400 + "\t4000\t6\t0.01"], "longer than any statistics line",
         None),
        ("fp_BF.stat", ["1" + "0" * 30 + "\t4000\t6\t0.01"], "m is above 2147483647", None),
        ("fp_BF.stat", ["2147483647\t4000\t6\t0.01"],
         "| fp_BF.stat | 1 | `2147483647\t4000\t6\t0.01` |", None),
        ("fp_twinBit.stat", ["1000000064\t4000\t1000\t0.5", "32003\t4000\t3\t0.022000"],
         "| fp_twinBit.stat | 1 | `1000000064\t4000\t1000\t0.5` |", "m_sweep_fp.png"),
    ]

    def test_table(self):
        for name, lines, expected, png in self.CASES:
            for plt in {None, PLT}:
                with self.subTest(lines=lines[0][:40], plots=plt is not None), \
                        tempfile.TemporaryDirectory() as folder:
                    write_stat(folder, name, lines)
                    log = io.StringIO()
                    path = cli.make_report(folder, plt, "no plots here", log=log)
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                    self.assertIn(expected, text)
                    if not expected.startswith("|"):
                        self.assertIn(expected, log.getvalue())
                    pngs = [f for f in os.listdir(folder) if f.endswith(".png")]
                    self.assertEqual(png in pngs, plt is not None and png is not None, pngs)




REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPORT = os.path.join(REPO, "tools", "report")
OUTSIDE = "a file outside the results folder\n"
TIMEOUT = 120   # a FIFO that hangs a program ends the case as a failure


def _run(argv, cwd, env=None, limits=None):
    """(exit code, stdout + stderr) of argv, None as the code when it hangs."""
    def preexec():
        for resource_id, value in (limits or {}).items():
            resource.setrlimit(resource_id, (value, value))
    try:
        done = subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True,
                              timeout=TIMEOUT, preexec_fn=preexec if limits else None,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as expired:
        return None, f"still running after {TIMEOUT} s: {expired.stdout or ''}{expired.stderr or ''}"
    return done.returncode, done.stdout + done.stderr


def _report(base):
    folder = os.path.join(base, "results")
    shutil.copytree(FIXTURE, folder)
    return folder, lambda: _run([REPORT, folder], base)


def _compare(base):
    old, new = os.path.join(base, "old"), os.path.join(base, "new")
    shutil.copytree(FIXTURE, old)
    shutil.copytree(FIXTURE, new)
    return new, lambda: _run([REPORT, "--compare", old, new], base)


def _filter_bench(base):
    folder = os.path.join(base, "run")
    os.mkdir(folder)
    with open(os.path.join(base, "all.bytes"), "w", encoding="utf-8") as f:
        f.write("".join(" ".join(str((i * 7 + b) % 256) for b in range(13)) + "\n"
                        for i in range(3000)))
    return folder, lambda: _run([os.environ["FILTER_BENCH_BIN"], "bf", "k"], folder)


def _filter_scale(base):
    folder = os.path.join(base, "run")
    os.mkdir(folder)
    return folder, lambda: _run([os.environ["FILTER_SCALE_BIN"], "--modes", "fp", "--variants",
                                 "bf", "--fp-bits", "2^12", "--fp-bits-per-key", "10",
                                 "--fp-keys", "1000", "--no-counters"], folder)


class _MainJob:
    """tools/run_benchmark among stand-ins; the fake root lives as long as the case."""

    def __init__(self, stack):
        self.stack = stack

    def __call__(self, base):
        root = self.stack.enter_context(FakeRoot())
        os.makedirs(root.results)
        return root.results, lambda: _run([os.path.join(root.path, "tools", "run_benchmark"),
                                           "--rounds=1", "bf"], root.path, env=root.env)


class PlantedOutputs(unittest.TestCase):
    """A symbolic link (to a file outside the folder) or a FIFO under each
    name a program writes: nothing is written through it, nothing hangs.
    A final name is refused with a one-line message naming it; a planted
    temporary name is passed by, as each program's temporary files have
    names of their own. filter_bench prints "open file NAME failed!" for a
    statistics file and goes on."""

    # program, name, what the program does with the planted entry
    CASES = [
        ("report", "report.md", "refused"),
        ("report", "points.csv", "refused"),
        ("report", "k_sweep_fp.png", "refused, the report goes without plots"),
        ("compare", "compare.md", "refused"),
        ("compare", "compare_k_sweep_throughput.png", "refused"),
        ("main job", "run_info.json", "refused"),
        ("main job", "run_info.json.tmp", "passed by"),
        ("main job", "clock.tsv", "refused"),
        ("main job", "console_bf_k.txt", "refused"),
        ("main job", "run_benchmark.lock", "refused"),
        ("filter_bench", "query_speed_BF.stat", "open failed"),
        ("filter_bench", "memory_access_BF.stat", "open failed"),
        ("filter_bench", "fp_BF.stat", "open failed"),
        ("filter_scale", "scale_fp.csv.tmp", "passed by"),
        ("filter_scale", "scale_fp.csv", "refused"),
    ]
    BINARIES = {"filter_bench": "FILTER_BENCH_BIN", "filter_scale": "FILTER_SCALE_BIN"}

    def test_table(self):
        skipped = []
        for program, name, outcome in self.CASES:
            variable = self.BINARIES.get(program)
            if variable and not os.environ.get(variable):
                skipped.append(f"{program} {name}")
                continue
            for kind in ("link", "fifo"):
                with self.subTest(program=program, name=name, kind=kind), \
                        contextlib.ExitStack() as stack:
                    base = stack.enter_context(tempfile.TemporaryDirectory())
                    setup = {"report": _report, "compare": _compare, "main job": _MainJob(stack),
                             "filter_bench": _filter_bench, "filter_scale": _filter_scale}[program]
                    folder, run = setup(base)
                    target = os.path.join(base, "outside.txt")
                    with open(target, "w", encoding="utf-8") as f:
                        f.write(OUTSIDE)
                    path = os.path.join(folder, name)
                    if kind == "link":
                        os.symlink(target, path)
                    else:
                        os.mkfifo(path)
                    code, text = run()
                    self.assertIsNotNone(code, text)
                    with open(target, encoding="utf-8") as f:
                        self.assertEqual(f.read(), OUTSIDE, "written through the link")
                    self.assertEqual(os.path.islink(path), kind == "link")
                    self.assertEqual(not os.path.islink(path) and is_fifo(path), kind == "fifo")
                    lines = [line for line in text.splitlines() if name in line]
                    if outcome.startswith("refused"):
                        self.assertEqual(code != 0, outcome == "refused", text)
                        self.assertEqual(len(lines), 1, text)
                        self.assertIn(path if program != "filter_scale" else name, lines[0])
                        self.assertRegex(lines[0], "symbolic link|not a regular file|FIFO")
                    elif outcome == "open failed":
                        self.assertEqual(code, 0, text)
                        self.assertEqual(text.count(f"open file {name} failed!\n"), 7, text)
                        self.assertIn("Congrats!", text)
                    else:
                        self.assertEqual((code, lines), (0, []), text)
        if skipped:
            self.skipTest(f"{', '.join(self.BINARIES.values())} not set; not run: "
                          f"{'; '.join(skipped)}")


class ReportOutputsOnAFullDisk(unittest.TestCase):
    """Writes that fail part way (here at the file-size limit, as on a full
    disk) leave the report's earlier files whole and name the file."""

    def test_earlier_files_stay_whole(self):
        with tempfile.TemporaryDirectory() as base:
            folder, run = _report(base)
            code, text = run()
            self.assertEqual(code, 0, text)
            before = {}
            for name in ("report.md", "points.csv"):
                with open(os.path.join(folder, name), "rb") as f:
                    before[name] = f.read()
            # Lines of another job: the new files would be longer.
            with open(os.path.join(folder, "fp_BF.stat"), "a", encoding="utf-8") as f:
                f.write("".join(f"{m}\t4000\t6\t0.004\n" for m in range(32003, 44804, 640)))
            limit = min(len(data) for data in before.values()) - 100
            code, text = _run([REPORT, folder], base, limits={resource.RLIMIT_FSIZE: limit})
            self.assertEqual(code, 1, text)
            # A plot that fails is a warning; the file that ends the report is named.
            errors = [line for line in text.splitlines() if not line.startswith("report: warning")]
            self.assertEqual(len(errors), 1, text)
            self.assertRegex(errors[0], rf"^report: {re.escape(folder)}/(points\.csv|report\.md): "
                                        rf"cannot write: File too large$")
            for name, data in before.items():
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertEqual(f.read(), data, f"{name} was replaced by a cut-off one")
            self.assertEqual([n for n in os.listdir(folder) if ".tmp" in n], [])


class HostileClockRanges(unittest.TestCase):
    """clock.tsv ranges past the lines the statistics file has are bad lines:
    the report finishes at once, in bounded memory."""

    CASES = [
        ("query_speed_BF.stat\t1\t999999999999\t3.0\t3.0\t1\tbf\tm",
         "lines 1-999999999999 (round 1, bf m) end past the 21 lines of the file"),
        ("query_speed_BF.stat\t999999999990\t999999999999\t3.0\t3.0\t1\tbf\tm",
         "end past the 21 lines of the file"),
        ("query_speed_BF.stat\t1\t" + "9" * 5000 + "\t3.0\t3.0\t1\tbf\tm", "skipped"),
        ("query_speed_onemem.stat\t1\t7\t3.0\t3.0\t1\tonemem\tk",
         "end past the 0 lines of the file"),
    ]

    def test_table(self):
        for line, warning in self.CASES:
            with self.subTest(line=line[:60]), tempfile.TemporaryDirectory() as folder:
                write_stat(folder, "query_speed_BF.stat",
                           [f"{m}\t4000\t6\t0.001000\t20000000.000" for m in range(32003, 44804, 640)])
                with open(os.path.join(folder, "clock.tsv"), "w", encoding="utf-8") as f:
                    f.write(line + "\n")
                code, text = _run([REPORT, folder], folder,
                                  limits={resource.RLIMIT_AS: 2 << 30})
                self.assertEqual(code, 0, text[-500:])
                self.assertIn(warning, text)


class ScaleFilesAreCapped(unittest.TestCase):
    """filter_scale's CSV files are read up to a cap, as the .stat files are."""

    HEADER = "mode,variant,timing,m,n,k,bits_per_key,fp_rate,fp_keys\n"
    ROW = "fp,bf,none,4096,409,6,10.01,0.0085,1000000\n"

    def test_the_rows_up_to_the_cap(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "scale_fp.csv"), "w", encoding="utf-8") as f:
                f.write(self.HEADER + self.ROW * 100)
            warnings = []
            cap = len(self.HEADER) + 10 * len(self.ROW) + 5   # inside row 11
            with mock.patch.object(scale_csv, "MAX_CSV_BYTES", cap):
                tables = scale_csv.read_tables(folder, warnings)
            self.assertEqual(len(tables["fp"]), 10)
            self.assertEqual(warnings, [f"scale_fp.csv: read stopped after {cap} bytes, the rest "
                                        f"of the file is not read"])

    def test_files_that_are_no_files_are_skipped(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkfifo(os.path.join(folder, "scale_fp.csv"))
            os.symlink("/dev/zero", os.path.join(folder, "scale_many.csv"))
            warnings = []
            self.assertEqual(scale_csv.read_tables(folder, warnings), {})
            self.assertEqual(sorted(warnings), [
                "scale_fp.csv: skipped: a FIFO, not a regular file",
                "scale_many.csv: skipped: a character device, not a regular file"])


if __name__ == "__main__":
    unittest.main()
