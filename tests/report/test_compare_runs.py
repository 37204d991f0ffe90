"""report --compare OLD NEW."""

import contextlib
import io
import math
import os
import random
import shutil
import tempfile
import unittest
from collections import namedtuple
from unittest import mock

from helpers import FIXTURE, write_stat
from report_lib import aggregate, cli, compare_runs, pyplot_loader

PLT = pyplot_loader.import_pyplot()
Line = namedtuple("Line", "values")


def speed_line(qps):
    return Line({"qps": qps})


def no_plots():
    return None, "no matplotlib here"


class Folders:
    """Two copies of the fixture, OLD and NEW, in a temporary folder."""

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.old = os.path.join(self._tmp.name, "old")
        self.new = os.path.join(self._tmp.name, "new")
        shutil.copytree(FIXTURE, self.old)
        shutil.copytree(FIXTURE, self.new)
        return self

    def __exit__(self, *exc):
        self._tmp.cleanup()

    def run(self):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = cli.main(["--compare", self.old, self.new], pyplot_loader=no_plots)
        with open(os.path.join(self.new, compare_runs.COMPARE_NAME), encoding="utf-8") as f:
            return code, f.read(), out.getvalue(), err.getvalue()


class ExactLines(unittest.TestCase):
    def test_identical_folders(self):
        with Folders() as f:
            code, text, out, err = f.run()
            comparison = compare_runs.compare_folders(f.old, f.new)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.strip(), os.path.join(f.new, "compare.md"))
        self.assertIn("agrees exactly", text)
        self.assertNotIn("DIFFER", text)
        self.assertEqual(len(comparison.speed), 9)
        for c in comparison.speed:
            self.assertEqual(c.ratio, 1.0)
            self.assertIn(c.verdict, ("within the spread", "no spread (one line)"))

    def test_a_changed_false_positive_line_is_loud(self):
        with Folders() as f:
            path = os.path.join(f.new, "fp_twinBit.stat")
            with open(path, encoding="utf-8") as fp:
                text = fp.read()
            with open(path, "w", encoding="utf-8") as fp:
                fp.write(text.replace("23003\t2000\t2\t0.058000", "23003\t2000\t2\t0.058001"))
            code, text, _, err = f.run()
        self.assertEqual(code, 1)
        self.assertIn("POINTS DIFFER", text)
        self.assertIn("fp_twinBit.stat: m = 23003, n = 2000, k = 2: OLD 0.058000, NEW 0.058001",
                      text)
        self.assertIn("1 false-positive or memory-access points differ", err)


class NothingToCompare(unittest.TestCase):
    """An empty folder, or no point in common: a warning and exit 1, never
    "agrees exactly"."""

    BF = ["23003\t2000\t4\t0.007400"]
    ONEMEM = ["23003\t2000\t4\t0.012800"]
    CASES = [
        # what, OLD's and NEW's fp_*.stat lines by file (None: the fixture), the reason
        ("NEW an empty folder", None, {}, "NEW has no usable statistics line"),
        ("OLD an empty folder", {}, None, "OLD has no usable statistics line"),
        ("both empty", {}, {}, "OLD and NEW have no usable statistics line"),
        ("only bad lines in NEW", None, {"fp_BF.stat": ["abc", "1\t2"]},
         "NEW has no usable statistics line"),
        ("no point in common", {"fp_BF.stat": BF}, {"fp_onemem.stat": ONEMEM},
         "the two folders have no point in common"),
    ]

    def test_table(self):
        for what, old, new, reason in self.CASES:
            with self.subTest(what), Folders() as f:
                for folder, files in ((f.old, old), (f.new, new)):
                    if files is None:
                        continue
                    shutil.rmtree(folder)
                    os.mkdir(folder)
                    for name, lines in files.items():
                        write_stat(folder, name, lines)
                code, text, out, err = f.run()
                self.assertEqual(code, 1)
                self.assertEqual(err, f"report: warning: nothing to compare between {f.old} and "
                                      f"{f.new}: {reason}; see {out.strip()}\n")
                self.assertIn(f"**Nothing to compare: {reason}.**", text)
                self.assertNotIn("agrees exactly", text)


class Throughput(unittest.TestCase):
    OLD = [29e6, 30e6, 31e6, 30.5e6, 29.5e6, 30e6, 30.2e6, 29.8e6]

    def compare(self, factor):
        with tempfile.TemporaryDirectory() as tmp:
            for name, scale in (("old", 1.0), ("new", factor)):
                os.mkdir(os.path.join(tmp, name))
                write_stat(os.path.join(tmp, name), "query_speed_BF.stat",
                           [f"23003\t2000\t4\t0.001\t{q * scale:.3f}" for q in self.OLD])
            comparison = compare_runs.compare_folders(os.path.join(tmp, "old"),
                                                      os.path.join(tmp, "new"))
        self.assertEqual(len(comparison.speed), 1)
        return comparison.speed[0]

    def test_verdict_against_the_spread(self):
        # IQR 0.8 Mq/s over 8 lines: each notch 1.58 * 0.8 / sqrt(8) = 0.45 Mq/s
        for factor, verdict in ((1.0, "within the spread"), (1.01, "within the spread"),
                                (1.05, "faster"), (0.9, "slower")):
            with self.subTest(factor=factor):
                change = self.compare(factor)
                self.assertAlmostEqual(change.ratio, factor)
                self.assertEqual(change.verdict, verdict)


class MachineShift(unittest.TestCase):
    """The nine runs are timed together: every point moved alike is the
    machine's shift, one variant moved is that variant's change."""

    OLD = [29e6, 30e6, 31e6, 30.5e6, 29.5e6, 30e6, 30.2e6, 29.8e6]
    FILES = {"bf": ("query_speed_BF.stat", 1), "onemem": ("query_speed_onemem.stat", 1),
             "twinbit": ("query_speed_twinBit.stat", 2)}

    def compare(self, factor):
        with tempfile.TemporaryDirectory() as tmp:
            folders = [os.path.join(tmp, name) for name in ("old", "new")]
            for folder, scale in zip(folders, (lambda v: 1.0, factor)):
                os.mkdir(folder)
                for variant, (name, divisor) in self.FILES.items():
                    write_stat(folder, name, [f"23003\t2000\t{k // divisor}\t0.001\t"
                                              f"{q * scale(variant):.3f}"
                                              for k in range(4, 17, 2) for q in self.OLD])
            comparison = compare_runs.compare_folders(*folders)
            with open(compare_runs.write_comparison(comparison, tmp), encoding="utf-8") as f:
                text = f.read()
        verdicts = {}
        for c in comparison.speed:
            verdicts.setdefault(c.variant, set()).add(c.verdict)
        return comparison, verdicts, text

    def test_table(self):
        within, slower = {"within the spread"}, {"slower"}
        cases = [
            # what, NEW's factor by variant, the shift, verdicts by variant, raw calls
            ("every variant 0.8x", lambda v: 0.8, 0.8, dict.fromkeys(self.FILES, within), 21),
            ("onemem 0.8x", lambda v: 0.8 if v == "onemem" else 1.0, 1.0,
             dict(bf=within, onemem=slower, twinbit=within), 7),
            ("the machine 0.9x and onemem 0.8x more", lambda v: 0.9 * (0.8 if v == "onemem" else 1),
             0.9, dict(bf=within, onemem=slower, twinbit=within), 21),
        ]
        for what, factor, shift, verdicts, raw in cases:
            with self.subTest(what):
                comparison, got, text = self.compare(factor)
                self.assertAlmostEqual(comparison.shift.ratio, shift, places=3)
                self.assertEqual(got, verdicts)
                self.assertIn(f"**The machine's shift:** the median judged NEW/OLD over the 21 "
                              f"points of 3 variants, timed together round by round, is {shift:.3f}",
                              text)
                self.assertIn(f"by the ratio alone {raw} points would read faster or slower", text)
                moved = "the whole run moved, **the machine, or a change shared by every variant**"
                self.assertEqual(moved in text, shift != 1.0)


class VerdictsByChance(unittest.TestCase):
    def test_the_simulated_rate_is_the_rate_of_the_verdicts(self):
        # The verdicts of 3000 pairs of 8-line runs drawn from one normal
        # distribution, through the points and verdicts the comparison uses.
        rng = random.Random(7)
        alarms, trials = 0, 3000
        for _ in range(trials):
            runs = []
            for _ in range(2):
                point = aggregate.Point("bf", 23003, 2000, 4, 4)
                aggregate._add_speed(point, [speed_line(30e6 + 1e6 * rng.gauss(0, 1)) for _ in range(8)])
                runs.append(point)
            change = compare_runs.SpeedChange("k", "bf", 23003, 2000, 4, 4, *runs)
            alarms += change.verdict in ("faster", "slower")
        rate = compare_runs.false_alarm_rate(8, 8)
        sd = math.sqrt(rate * (1 - rate) / trials) + math.sqrt(rate * (1 - rate) / 10_000)
        self.assertLess(abs(alarms / trials - rate), 3 * sd, (alarms, rate))

    def test_many_lines_follow_the_normal_limit(self):
        # notches c = 1.58 * 1.349 / 1.2533 median sds each: z = c * sqrt(2) for equal counts
        z = 1.58 * 1.3490 / math.sqrt(math.pi / 2) * math.sqrt(2)
        self.assertAlmostEqual(compare_runs.false_alarm_rate(400, 400), math.erfc(z / math.sqrt(2)))
        self.assertLess(abs(compare_runs.false_alarm_rate(50, 50)
                            - compare_runs.false_alarm_rate(51, 51)), 0.005)
        # unequal counts: the narrower notch is almost no notch, chance verdicts more often
        self.assertGreater(compare_runs.false_alarm_rate(60, 6000),
                           compare_runs.false_alarm_rate(60, 60))
        self.assertEqual(compare_runs.false_alarm_rate(1, 15), 0.0)

    def test_chance_counts(self):
        # rates, expected, fewer than low and more than high each below 5 %
        for rates, expected, low, high in (([0.0] * 10, 0.0, 0, 0), ([1.0] * 3, 3.0, 3, 3),
                                           ([0.5, 0.5], 1.0, 0, 2), ([0.05] * 20, 1.0, 0, 3),
                                           ([0.0362] * 237, 8.5794, 4, 14),
                                           ([0.01] * 3000, 30.0, 21, 39)):
            with self.subTest(rates=rates[:2], points=len(rates)):
                e, lo, hi = compare_runs.chance_counts(rates)
                self.assertAlmostEqual(e, expected)
                self.assertEqual((lo, hi), (low, high))

    def test_observed_counts_against_the_range_chance_gives(self):
        # 237 points of 15 lines each: 4 to 14 chance verdicts in 90 % of comparisons
        change = namedtuple("Change", "limit lines")(0.05, (15, 15))
        for observed, wording in ((0, "fewer than chance gives on normal lines"),
                                  (4, "within what chance gives"), (14, "within what chance gives"),
                                  (15, "more than chance explains")):
            with self.subTest(observed=observed):
                verdicts = {"slower": observed, "within the spread": 237 - observed}
                text = " ".join(compare_runs._verdict_lines([change] * 237, verdicts))
                self.assertIn("from 4 to 14 in 90 % of such comparisons", text)
                self.assertIn(f"Observed: 0 faster and {observed} slower, {observed} in all: "
                              f"{wording}.", text)

    def test_compare_md_shows_observed_beside_chance_and_the_detection_limit(self):
        old = [29e6, 30e6, 31e6, 30.5e6, 29.5e6, 30e6, 30.2e6, 29.8e6]
        with tempfile.TemporaryDirectory() as tmp:
            folders = [os.path.join(tmp, name) for name in ("old", "new")]
            for folder, slower in zip(folders, (1.0, 0.8)):
                os.mkdir(folder)
                write_stat(folder, "query_speed_BF.stat",
                           [f"{m}\t4000\t6\t0.001\t{q * (slower if m == 32003 else 1):.3f}"
                            for m in (32003, 32643, 33283) for q in old])
            comparison = compare_runs.compare_folders(*folders)
            with open(compare_runs.write_comparison(comparison, tmp), encoding="utf-8") as f:
                text = f.read()
            rate = compare_runs.false_alarm_rate(8, 8)
            self.assertIn(f"gives {3 * rate:.1f} \"faster\" or \"slower\" verdicts among these "
                          "3 points", text)
            self.assertIn("Observed: 0 faster and 1 slower, 1 in all: within what chance gives",
                          text)
            # IQR 0.55 Mq/s (inclusive quartiles), each notch 1.58 * 0.55 / sqrt(8) = 0.31 Mq/s:
            # 2.0 % of 30 Mq/s, 1.8 % where NEW is 0.8 times as fast (and spread)
            self.assertIn("**Detection limit:** a verdict needs a change beyond the two notches, "
                          "the \"spread explains ±\" column: median 2.0 % over the points "
                          "(1.8–2.0 %)", text)
            self.assertIn("furthest from 1: 0.800 (bf, m sweep, m = 32003", text)
            self.assertNotIn("largest", text)

    @unittest.skipIf(PLT is None, "matplotlib is not installed for this interpreter")
    def test_plot_titles_say_what_they_draw_and_the_5_percent_lines_have_a_legend(self):
        figures = []
        with Folders() as f, mock.patch.object(PLT, "close", figures.append):
            comparison = compare_runs.compare_folders(f.old, f.new)
            compare_runs.write_comparison(comparison, f.new, PLT)
        figures = [fig for fig in figures if hasattr(fig, "axes")]   # not close("all")
        self.addCleanup(lambda: [PLT.close(fig) for fig in figures])
        self.assertEqual(len(figures), 3)
        for fig in figures:
            ax = fig.axes[0]
            # the fixture has no clock.tsv: the medians' ratio, clock drift included
            self.assertTrue(ax.get_title().startswith(
                "Throughput NEW / OLD (medians, clock drift included)"), ax.get_title())
            self.assertIn("±5 %", [t.get_text() for t in ax.get_legend().get_texts()])


class Shares(unittest.TestCase):
    def test_only_all_points_read_as_100_percent(self):
        # 236 of 237 within 10 % rounded to the nearest would read "100 %".
        for count, total, text in ((236, 237, "99.5 %"), (237, 237, "100 %"), (0, 9, "0 %"),
                                   (123, 237, "51.8 %"), (1, 3, "33.3 %")):
            with self.subTest(count=count, total=total):
                self.assertEqual(compare_runs._share(count, total), text)


if __name__ == "__main__":
    unittest.main()
