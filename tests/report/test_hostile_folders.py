"""Hostile results folders: cut-off and endless lines, files that are no
files, files that cannot be read, lines the models cannot take."""

import contextlib
import io
import os
import tempfile
import unittest
from unittest import mock

from helpers import FixtureCopy, write_stat
from report_lib import cli, compare_runs, pyplot_loader, run_record, statfiles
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


if __name__ == "__main__":
    unittest.main()
