"""report --compare OLD NEW: two results folders point by point.

Throughput: the ratio of the two medians, and whether it exceeds the two
runs' spread. A median's uncertainty is taken as the notch of a box plot,
1.58 IQR / sqrt(lines) (McGill, Tukey and Larsen): two medians differ when
their notches do not overlap, |new - old| > notch(old) + notch(new). On
normal lines of one spread that is a false alarm at 1.6 % of the points
with many lines, more with few (3.6 % at 15 lines each). Where both
folders have the clock of every line's run
(clock.tsv), the verdict judges the ratio at equal clock, OLD's median
cycles per query over NEW's, so that a clock that drifted between the two
jobs is not taken for a change of the code. Among many points a few
verdicts come by chance alone: compare.md shows the count expected when
nothing changed (both runs' lines from one normal distribution, simulated
for the line counts at hand) beside the observed one, and the smallest
change the notches let a verdict see. False-positive and
memory-access lines depend only on the key file and the filters, so they
must agree exactly; any difference is reported loudly.

The nine runs are timed together, round by round, so a machine that moved
between the two jobs (a neighbour, another clock) moves every point alike.
The median judged ratio over the points is that shift; with more than one
variant compared, each verdict judges a point's ratio over the shift, so a
change of one variant stands out and a change of all alike reads as the
machine's (or as one shared by every variant), not as a list of slower
points.
"""

import dataclasses
import functools
import math
import os
import random
import statistics
from collections import defaultdict
from dataclasses import dataclass
from typing import Optional

from . import aggregate, outputs, pipeline, run_record, scale_compare
from .sweeps import SWEEPS
from .variants import VARIANTS

COMPARE_NAME = "compare.md"
NOTCH = 1.58


@dataclass
class SpeedChange:
    sweep: str
    variant: str
    m: int
    n: int
    k: int
    x: int
    old: aggregate.Point
    new: aggregate.Point
    shift: float = 1.0    # the judged ratio of every point alike (Comparison.shift)

    @property
    def ratio(self):
        """NEW median throughput over OLD's."""
        return self.new.qps / self.old.qps

    @property
    def at_clock(self):
        """Whether every line of both points has the clock of its run."""
        return all(p.clock_lines and p.clock_lines == p.speed_lines and p.cpq
                   for p in (self.old, self.new))

    @property
    def clock_ratio(self) -> Optional[float]:
        """Throughput NEW/OLD at equal clock: OLD's median cycles per query over NEW's."""
        return self.old.cpq / self.new.cpq if self.at_clock else None

    @property
    def judged_ratio(self):
        """The ratio the verdict is about: at equal clock where both folders have it."""
        return self.clock_ratio if self.at_clock else self.ratio

    @property
    def relative(self):
        """The judged ratio over the shift of every point."""
        return self.judged_ratio / self.shift

    @property
    def limit(self) -> Optional[float]:
        """Largest |judged ratio - 1| the two runs' spread explains, or None without spread."""
        if self.at_clock:
            notches = [_notch(p.cpq, p.cpq_q1, p.cpq_q3, p.clock_lines) for p in (self.old, self.new)]
            scale = self.new.cpq
        else:
            notches = [_notch(p.qps, p.qps_q1, p.qps_q3, p.speed_lines) for p in (self.old, self.new)]
            scale = self.old.qps
        if None in notches:
            return None
        return sum(notches) / scale

    @property
    def lines(self):
        """(OLD's, NEW's) lines the verdict judges."""
        if self.at_clock:
            return self.old.clock_lines, self.new.clock_lines
        return self.old.speed_lines, self.new.speed_lines

    @property
    def verdict(self):
        if self.limit is None:
            return "no spread (one line)"
        if abs(self.relative - 1.0) <= self.limit:
            return "within the spread"
        return "faster" if self.relative > 1 else "slower"


def _notch(median, q1, q3, lines):
    if median is None or lines < 2:
        return None
    return NOTCH * (q3 - q1) / math.sqrt(lines)


# The chance of a verdict between two runs whose lines come from one normal
# distribution, by simulation up to this many lines per run, from the
# asymptotic normal distribution of the medians above.
SIMULATED_LINES = 50
CHANCE_TRIALS = 10_000
CHANCE_BUDGET = 2_000_000   # simulated lines over all line counts, about a second
_MEDIAN_SE = math.sqrt(math.pi / 2)   # sd of a median ~ 1.2533 sigma / sqrt(lines)
_IQR_SIGMAS = 1.3490                  # IQR of a normal distribution in sigmas


def _phi(z):
    return 0.5 * math.erfc(-z / math.sqrt(2.0))


@functools.lru_cache(maxsize=None)
def false_alarm_rate(old_lines, new_lines, trials=CHANCE_TRIALS):
    """Probability of a "faster" or "slower" verdict when nothing changed:
    both runs' lines drawn from one normal distribution."""
    if min(old_lines, new_lines) < 2:
        return 0.0
    if min(old_lines, new_lines) > SIMULATED_LINES:
        # notch = NOTCH * IQR / sqrt(n) = c * sd(median), c = NOTCH * 1.349 / 1.2533
        c = NOTCH * _IQR_SIGMAS / _MEDIAN_SE
        a, b = 1 / math.sqrt(old_lines), 1 / math.sqrt(new_lines)
        return 2.0 * (1.0 - _phi(c * (a + b) / math.hypot(a, b)))
    rng = random.Random(1000 * old_lines + new_lines)

    def median_and_notch(lines):
        values = [rng.gauss(0.0, 1.0) for _ in range(lines)]
        q1, q3 = aggregate.quartiles(values)
        return statistics.median(values), _notch(0.0, q1, q3, lines)

    alarms = 0
    for _ in range(trials):
        (m_old, n_old), (m_new, n_new) = median_and_notch(old_lines), median_and_notch(new_lines)
        alarms += abs(m_new - m_old) > n_old + n_new
    return alarms / trials


def chance_counts(rates, share=0.95):
    """(expected verdicts, low, high) of independent points with these
    verdict rates: fewer than low, and more than high, each in less than
    1 - share of the comparisons."""
    expected = sum(rates)
    if len(rates) > 2000:   # the normal approximation of the count
        sd = math.sqrt(sum(p * (1 - p) for p in rates))
        return expected, max(0, math.floor(expected - 1.645 * sd)), math.ceil(expected + 1.645 * sd)
    counts = [1.0]          # counts[j]: probability of j verdicts
    for p in rates:
        counts = [(counts[j] if j < len(counts) else 0.0) * (1 - p)
                  + (counts[j - 1] * p if j > 0 else 0.0) for j in range(len(counts) + 1)]
    below, low, high = 0.0, None, len(counts) - 1
    for j, q in enumerate(counts):
        below += q
        if low is None and below > 1.0 - share:
            low = j
        if below >= share:
            high = j
            break
    return expected, low, high


@dataclass
class Comparison:
    old_dir: str
    new_dir: str
    speed: list           # SpeedChange per point with throughput in both
    differing: list       # texts: fp or access lines that differ
    only_one: list        # texts: points measured in one folder only
    old_jobs: list
    new_jobs: list
    old_clock: Optional[tuple] = None   # (median, lowest, highest) GHz of the runs
    new_clock: Optional[tuple] = None
    old_record_error: Optional[str] = None   # why run_info.json cannot be read
    new_record_error: Optional[str] = None
    old_lines: int = 0      # usable statistics lines of each folder
    new_lines: int = 0
    common_exact: int = 0   # fp and memory-access points measured in both
    old_scale: dict = None  # filter_scale's rows of each folder, {kind: rows}
    new_scale: dict = None
    old_warnings: list = None   # what the reading of each folder left out
    new_warnings: list = None
    shift: "Shift" = None

    @property
    def statistics_problem(self):
        """Why the two folders' statistics lines cannot be compared, or None."""
        empty = [name for name, lines in (("OLD", self.old_lines), ("NEW", self.new_lines))
                 if not lines]
        if empty:
            return (f"{' and '.join(empty)} {'has' if len(empty) == 1 else 'have'} no usable "
                    "statistics line")
        if not self.speed and not self.common_exact:
            return "the two folders have no point in common"
        return None

    @property
    def nothing_to_compare(self):
        """Why the two folders cannot be compared at all, or None: not when
        filter_scale's cells are compared."""
        if scale_compare.compare_cells(self.old_scale or {}, self.new_scale or {})[0]:
            return None
        return self.statistics_problem

    @property
    def exact_lines_agree(self):
        return not self.differing


def _exact_lines(records):
    """(file, m, n, k) -> set of value texts of the fp and memory-access lines."""
    lines = defaultdict(set)
    for r in records:
        if r.measure in ("fp", "access"):
            lines[(r.file, r.m, r.n, r.k)].add(r.text.split(None, 3)[3])
    return lines


def _speed_points(results):
    points = {}
    for sweep in SWEEPS:
        for variant, ps in results.sweep_points(sweep.name).items():
            for p in ps:
                if p.qps is not None:
                    points[(sweep.name, variant, p.m, p.n, p.k)] = p
    return points


def compare_folders(old_dir, new_dir):
    """The Comparison of two folders, each read as the report reads it.
    Raises OSError when a folder cannot be listed."""
    old_read, new_read = pipeline.read(old_dir), pipeline.read(new_dir)
    old_points, new_points = pipeline.make_points(old_read), pipeline.make_points(new_read)
    old_exact, new_exact = _exact_lines(old_read.records), _exact_lines(new_read.records)
    differing, only_one = [], []
    common_exact = len(old_exact.keys() & new_exact.keys())
    for key in sorted(set(old_exact) | set(new_exact)):
        name, m, n, k = key
        where = f"{name}: m = {m}, n = {n}, k = {k}"
        if key not in new_exact or key not in old_exact:
            only_one.append(f"{where}: only in {'OLD' if key in old_exact else 'NEW'}")
        elif old_exact[key] != new_exact[key]:
            differing.append(f"{where}: OLD {' / '.join(sorted(old_exact[key]))}, "
                             f"NEW {' / '.join(sorted(new_exact[key]))}")
    old_speed = _speed_points(old_points.results)
    new_speed = _speed_points(new_points.results)
    speed = []
    for key in old_speed.keys() & new_speed.keys():
        old, new = old_speed[key], new_speed[key]
        speed.append(SpeedChange(key[0], key[1], old.m, old.n, old.k, old.x, old, new))
    shift = machine_shift(speed)
    speed = [dataclasses.replace(c, shift=shift.ratio) for c in speed]
    order = {s.name: i for i, s in enumerate(SWEEPS)}
    rank = {v.name: i for i, v in enumerate(VARIANTS)}
    speed.sort(key=lambda c: (order[c.sweep], rank[c.variant], c.x))
    for key in sorted(old_speed.keys() ^ new_speed.keys()):
        only_one.append(f"throughput of {key[1]}, {key[0]} sweep, m = {key[2]}, n = {key[3]}, "
                        f"k = {key[4]}: only in {'OLD' if key in old_speed else 'NEW'}")
    return Comparison(old_dir, new_dir, speed, differing, only_one, old_points.jobs,
                      new_points.jobs, old_points.clock_summary, new_points.clock_summary,
                      old_points.record_error, new_points.record_error, old_points.records,
                      new_points.records, common_exact, old_read.scale_tables,
                      new_read.scale_tables, old_points.warnings, new_points.warnings, shift)


@dataclass(frozen=True)
class Shift:
    """The judged ratio of every point alike: the median over the points."""
    points: int
    variants: int
    median: Optional[float]   # None without points
    ratio: float              # what the verdicts divide by: 1 with one variant

    @property
    def moved(self):
        return self.variants > 1 and abs(math.log(self.ratio)) > SHIFT_SEEN


# A shift within this reads as none: two quiet main jobs here had a median
# equal-clock ratio of 0.96 over 237 points.
SHIFT_SEEN = 0.05


def machine_shift(changes):
    if not changes:
        return Shift(0, 0, None, 1.0)
    median = statistics.median(c.judged_ratio for c in changes)
    variants = len({c.variant for c in changes})
    return Shift(len(changes), variants, median, median if variants > 1 else 1.0)


def agreement(changes, within, ratio=lambda c: c.ratio):
    """Points whose ratio (raw by default) lies within 1 ± within."""
    return sum(abs(ratio(c) - 1.0) <= within for c in changes)


def write_comparison(comparison, folder, plt=None, plots_missing=None):
    """Writes compare.md (and, with plt, one PNG per sweep) into folder, all
    or none; returns the path of compare.md."""
    figures = outputs.Figures()
    plots = _draw(plt, comparison, figures) if plt is not None else {}
    lines = ["# filter_bench: two results folders compared", "",
             f"OLD: `{os.path.abspath(comparison.old_dir)}`  ",
             f"NEW: `{os.path.abspath(comparison.new_dir)}`", ""]
    lines += _jobs(comparison)
    lines += _warnings(comparison)
    if plots_missing:
        lines += [f"**No plots:** {plots_missing}", ""]
    lines += _exact_section(comparison)
    lines += _speed_summary(comparison.speed, comparison.shift)
    for sweep in SWEEPS:
        changes = [c for c in comparison.speed if c.sweep == sweep.name]
        if not changes:
            continue
        lines += [f"## {sweep.name} sweep: {sweep.setting}", ""]
        if sweep.name in plots:
            lines += [f"![{plot_title(changes)}, {sweep.name} sweep]({plots[sweep.name]})", ""]
        lines += ["| variant | m | n | k | OLD Mq/s (lines) | NEW Mq/s (lines) | NEW/OLD "
                  "| NEW/OLD at equal clock | over the shift | spread explains ± | verdict |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
        for c in changes:
            limit = "–" if c.limit is None else f"{100.0 * c.limit:.1f} %"
            verdict = c.verdict if c.verdict in ("within the spread", "no spread (one line)") \
                else f"**{c.verdict}**"
            lines.append(f"| {c.variant} | {c.m} | {c.n} | {c.k} | "
                         f"{c.old.qps / 1e6:.2f} ({c.old.speed_lines}) | "
                         f"{c.new.qps / 1e6:.2f} ({c.new.speed_lines}) | {c.ratio:.3f} | "
                         f"{'–' if c.clock_ratio is None else f'{c.clock_ratio:.3f}'} | "
                         f"{c.relative:.3f} | {limit} | {verdict} |")
        lines.append("")
    lines += scale_compare.compare_lines(comparison.old_scale or {}, comparison.new_scale or {},
                                         _commit(comparison.old_jobs), _commit(comparison.new_jobs))
    staged = outputs.Outputs(folder)
    try:
        staged.add(COMPARE_NAME, outputs.lines_bytes(lines))
        for name, data in figures.data.items():
            staged.add(name, data)
        return staged.commit()[0]
    finally:
        staged.discard()


def _median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def _jobs(comparison):
    lines = []
    for name, jobs, error, ghz in (
            ("OLD", comparison.old_jobs, comparison.old_record_error, comparison.old_clock),
            ("NEW", comparison.new_jobs, comparison.new_record_error, comparison.new_clock)):
        clock_text = (f"; clock {ghz[0]:.2f} GHz median over the runs ({ghz[1]:.2f}–{ghz[2]:.2f})"
                      if ghz else "; no clock of the runs")
        if error:
            lines.append(f"- {name}: {error}{clock_text}")
            continue
        if not jobs:
            lines.append(f"- {name}: no run record{clock_text}")
            continue
        j = jobs[-1]
        sha = (j.get("key_file") or {}).get("sha256")
        commit = (f"commit {j['commit'][:12]}{' (dirty)' if j.get('dirty') is True else ''}"
                  if j.get("commit") else run_record.commit_text(j))
        lines.append(f"- {name}: {len(jobs)} main job(s), the latest started "
                     f"{j.get('started') or 'at an unknown time'}, "
                     f"{j.get('rounds') or 'unknown'} rounds, {commit}, key sha256 "
                     f"{sha[:16] + '…' if sha else 'unknown'}, "
                     f"{j.get('pinning') or 'pinning not recorded'}, load average "
                     f"{_loads(j)}{clock_text}")
    old_keys = {str((j.get("key_file") or {}).get("sha256")) for j in comparison.old_jobs}
    new_keys = {str((j.get("key_file") or {}).get("sha256")) for j in comparison.new_jobs}
    if old_keys and new_keys and old_keys != new_keys:
        lines.append("- **the two folders were made with different key files**")
    return lines + [""]


def _commit(jobs):
    """The commit of the latest job, as compare.md names it, or None."""
    if not jobs or not jobs[-1].get("commit"):
        return None
    return jobs[-1]["commit"][:12] + (" (dirty)" if jobs[-1].get("dirty") is True else "")


SHOWN_WARNINGS = 10


def _warnings(comparison):
    """What the reading of each folder warned of: lines and rows left out."""
    lines = []
    for name, warnings in (("OLD", comparison.old_warnings), ("NEW", comparison.new_warnings)):
        for text in (warnings or [])[:SHOWN_WARNINGS]:
            lines.append(f"- {name}: {text}")
        if len(warnings or []) > SHOWN_WARNINGS:
            lines.append(f"- {name}: {len(warnings) - SHOWN_WARNINGS} more warnings (see its report)")
    return ["Read with warnings:", ""] + lines + [""] if lines else []


def _loads(job):
    start, end = job.get("load_average_start"), job.get("load_average_end")
    text = f"{start[0]:g} at the start" if start else "unknown"
    return text + (f", {end[0]:g} at the end" if end else "")


def _exact_section(comparison):
    lines = ["## False-positive and memory-access lines", ""]
    if comparison.nothing_to_compare:
        lines.append(f"**Nothing to compare: {comparison.nothing_to_compare}.**")
    elif comparison.statistics_problem:
        lines.append(f"No statistics line to compare: {comparison.statistics_problem}.")
    elif not comparison.common_exact:
        lines.append("No false-positive or memory-access point was measured in both folders.")
    elif comparison.differing:
        lines += [f"**⚠ {len(comparison.differing)} POINTS DIFFER. These lines depend only on "
                  "the key file and the filters; the same key file must give the same lines. "
                  "A filter, the hashes or the key file changed:**", ""]
        lines += [f"- {text}" for text in comparison.differing]
    else:
        lines.append("Every false-positive and memory-access line of the points both folders "
                     "measured agrees exactly.")
    if comparison.only_one:
        lines += ["", f"Measured in one folder only ({len(comparison.only_one)}):", ""]
        lines += [f"- {text}" for text in comparison.only_one]
    return lines + [""]


def _share(count, total):
    """count / total in per cent, rounded down: 100 % only when all are."""
    return f"{math.floor(1000 * count / total) / 10:g} %"


def _agreement_text(changes, ratio, what):
    total = len(changes)
    worst = max(changes, key=lambda c: abs(ratio(c) - 1.0))
    within5, within10 = agreement(changes, 0.05, ratio), agreement(changes, 0.10, ratio)
    return (f"{what} over {total} points: within ±5 %: {within5} ({_share(within5, total)}), "
            f"within ±10 %: {within10} ({_share(within10, total)}); furthest from 1: "
            f"{ratio(worst):.3f} ({worst.variant}, {worst.sweep} sweep, m = {worst.m}, "
            f"n = {worst.n}, k = {worst.k}); the median ratio over all points is "
            f"{_median([ratio(c) for c in changes]):.3f}.")


def _shift_text(changes, shift):
    raw = sum(c.limit is not None and abs(c.judged_ratio - 1.0) > c.limit for c in changes)
    if shift is None or shift.variants < 2:
        return ("One variant compared: a change of it cannot be told from a change of the "
                "machine, so each verdict judges its ratio as it is.")
    text = (f"**The machine's shift:** the median judged NEW/OLD over the {shift.points} points "
            f"of {shift.variants} variants, timed together round by round, is "
            f"{shift.median:.3f}")
    text += (": the whole run moved, **the machine, or a change shared by every variant**."
             if shift.moved else f", within {SHIFT_SEEN * 100:.0f} % of 1: the whole run did not move.")
    return (text + " Each verdict judges a point's ratio over the shift, so a change of one "
            f"variant stands out of it; by the ratio alone {raw} points would read faster or "
            "slower.")


def _speed_summary(changes, shift=None):
    if not changes:
        return ["## Throughput", "", "No point has throughput lines in both folders.", ""]
    clocked = [c for c in changes if c.at_clock]
    verdicts = defaultdict(int)
    for c in changes:
        verdicts[c.verdict] += 1
    lines = ["## Throughput", "",
             _agreement_text(changes, lambda c: c.ratio, "NEW median / OLD median throughput"),
             ""]
    if clocked:
        lines += [_agreement_text(clocked, lambda c: c.clock_ratio,
                                  "At equal clock (OLD median cycles per query / NEW's, each "
                                  "line at the clock probed around its run)")
                  + " The verdicts below judge this ratio"
                  + ("." if len(clocked) == len(changes) else
                     f" where both folders have the clock of every line ({len(clocked)} of "
                     f"{len(changes)} points), the throughput ratio elsewhere."), ""]
    else:
        lines += ["No point has the clock of its runs in both folders (`clock.tsv`): the "
                  "verdicts judge the throughput ratio, clock drift included.", ""]
    lines += [_shift_text(changes, shift), ""]
    lines += _verdict_lines(changes, verdicts)
    return lines


def _verdict_lines(changes, verdicts):
    """The verdict counts beside those chance alone gives, and the smallest
    change a verdict can see."""
    lines = ["A ratio exceeds the two runs' spread when the medians' box-plot notches "
             f"(median ± {NOTCH} · IQR / √lines) do not overlap: "
             + ", ".join(f"{count} {verdict}" for verdict, count in sorted(verdicts.items()))
             + "."]
    judged = [c for c in changes if c.limit is not None]
    if not judged:
        return lines + ["", "No point has two or more lines in both folders: no verdict, and "
                        "no change of any size could be told from the runs' spread.", ""]
    pairs = {c.lines for c in judged}
    trials = max(200, min(CHANCE_TRIALS, CHANCE_BUDGET // sum(a + b for a, b in pairs)))
    rates = [false_alarm_rate(*c.lines, trials=trials) for c in judged]
    expected, lower, upper = chance_counts(rates)
    observed = verdicts.get("faster", 0) + verdicts.get("slower", 0)
    beyond = ("more than chance explains" if observed > upper
              else "fewer than chance gives on normal lines"
              if observed < lower else "within what chance gives")
    limits = sorted(100.0 * c.limit for c in judged)
    lines += ["", f"**Verdicts expected by chance:** if nothing changed (both folders' lines "
              f"drawn from one normal distribution, with these line counts), the notch test "
              f"gives {expected:.1f} \"faster\" or \"slower\" verdicts among these {len(judged)} "
              f"points ({expected / 2:.1f} each way; from {lower} to {upper} in 90 % of such "
              f"comparisons, each point {_range_text([100 * r for r in rates], '{:.1f}')} %). "
              f"Observed: {verdicts.get('faster', 0)} faster and {verdicts.get('slower', 0)} "
              f"slower, {observed} in all: {beyond}. The count assumes independent normal "
              "lines; the slow spells of a shared machine and shifts between the two jobs "
              "make the true one differ, either way.",
              "",
              f"**Detection limit:** a verdict needs a change beyond the two notches, the "
              f"\"spread explains ±\" column: median {statistics.median(limits):.1f} % over the "
              f"points ({_range_text(limits, '{:.1f}')} %). A smaller change reads \"within the "
              "spread\" whatever its cause.", ""]
    return lines


def _range_text(values, fmt):
    low, high = min(values), max(values)
    return fmt.format(low) if fmt.format(low) == fmt.format(high) \
        else f"{fmt.format(low)}–{fmt.format(high)}"


def plot_title(changes):
    """What a sweep's plot draws: each point's judged ratio."""
    clocked = sum(c.at_clock for c in changes)
    if clocked == len(changes):
        return "Throughput NEW / OLD at equal clock"
    if clocked:
        return "Throughput NEW / OLD, at equal clock where both runs have the clock"
    return "Throughput NEW / OLD (medians, clock drift included)"


def _draw(plt, comparison, figures):
    written = {}
    for sweep in SWEEPS:
        changes = [c for c in comparison.speed if c.sweep == sweep.name]
        if not changes:
            continue
        fig, ax = plt.subplots(figsize=(9.0, 5.5), dpi=100, layout="constrained")
        ax.set_title(f"{plot_title(changes)}, bars the spread the two runs explain\n"
                     f"{sweep.name} sweep: {sweep.setting}")
        ax.set_xlabel(sweep.axis_label)
        clocked = all(c.at_clock for c in changes)
        ax.set_ylabel("NEW / OLD at equal clock (OLD cycles per query / NEW's)" if clocked
                      else "NEW median / OLD median")
        ax.axhline(1.0, color="black", linewidth=0.8)
        if comparison.shift is not None and comparison.shift.ratio != 1.0:
            ax.axhline(comparison.shift.ratio, color="tab:red", linewidth=1.0, linestyle=":",
                       label=f"the shift of every point, {comparison.shift.ratio:.3f}")
        for y in (0.95, 1.05):
            ax.axhline(y, color="grey", linewidth=0.6, linestyle="--",
                       label="±5 %" if y == 0.95 else None)
        xs_all = sorted({c.x for c in changes})
        steps = [b - a for a, b in zip(xs_all, xs_all[1:])]
        dodge = min(steps) / 6 if steps else 0
        beyond = []
        for index, variant in enumerate(VARIANTS):
            mine = [c for c in changes if c.variant == variant.name]
            if not mine:
                continue
            xs = [c.x + (index - 1) * dodge for c in mine]
            ys = [c.judged_ratio for c in mine]
            err = [c.limit or 0.0 for c in mine]
            ax.errorbar(xs, ys, yerr=err, marker=variant.marker, color=variant.colour,
                        linestyle="none", capsize=2, markersize=5, label=variant.name)
            beyond += [(x, c.judged_ratio) for x, c in zip(xs, mine)
                       if c.verdict in ("faster", "slower")]
        if beyond:
            ax.scatter(*zip(*beyond), s=120, facecolors="none", edgecolors="red", zorder=5,
                       label="beyond the two runs' spread around the shift")
        ax.grid(True, alpha=0.35)
        ax.legend(loc="best", fontsize="small")
        name = f"compare_{sweep.name}_sweep_throughput.png"
        figures.add(plt, fig, name, dpi=100)
        written[sweep.name] = name
    return written
