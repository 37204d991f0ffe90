"""report --compare OLD NEW: two results folders point by point.

Throughput: the ratio of the two medians, and whether it exceeds the two
runs' spread. A median's uncertainty is taken as the notch of a box plot,
1.58 IQR / sqrt(lines) (McGill, Tukey and Larsen): two medians differ when
their notches do not overlap, |new - old| > notch(old) + notch(new), about a
95 % test. Where both folders have the clock of every line's run
(clock.tsv), the verdict judges the ratio at equal clock, OLD's median
cycles per query over NEW's, so that a clock that drifted between the two
jobs is not taken for a change of the code. False-positive and
memory-access lines depend only on the key file and the filters, so they
must agree exactly; any difference is reported loudly.
"""

import math
import os
from collections import defaultdict
from dataclasses import dataclass
from typing import Optional

from . import aggregate, clock, outputs, run_record, statfiles
from .sweeps import SWEEPS, sweep_of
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
    def verdict(self):
        if self.limit is None:
            return "no spread (one line)"
        if abs(self.judged_ratio - 1.0) <= self.limit:
            return "within the spread"
        return "faster" if self.judged_ratio > 1 else "slower"


def _notch(median, q1, q3, lines):
    if median is None or lines < 2:
        return None
    return NOTCH * (q3 - q1) / math.sqrt(lines)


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
    old_records = statfiles.read_results(old_dir)[0]
    new_records = statfiles.read_results(new_dir)[0]
    old_clocks = clock.load(old_dir, old_records)
    new_clocks = clock.load(new_dir, new_records)
    old_exact, new_exact = _exact_lines(old_records), _exact_lines(new_records)
    differing, only_one = [], []
    for key in sorted(set(old_exact) | set(new_exact)):
        name, m, n, k = key
        where = f"{name}: m = {m}, n = {n}, k = {k}"
        if key not in new_exact or key not in old_exact:
            only_one.append(f"{where}: only in {'OLD' if key in old_exact else 'NEW'}")
        elif old_exact[key] != new_exact[key]:
            differing.append(f"{where}: OLD {' / '.join(sorted(old_exact[key]))}, "
                             f"NEW {' / '.join(sorted(new_exact[key]))}")
    old_speed = _speed_points(aggregate.build(old_records, old_clocks))
    new_speed = _speed_points(aggregate.build(new_records, new_clocks))
    speed = []
    for key in old_speed.keys() & new_speed.keys():
        old, new = old_speed[key], new_speed[key]
        speed.append(SpeedChange(key[0], key[1], old.m, old.n, old.k, old.x, old, new))
    order = {s.name: i for i, s in enumerate(SWEEPS)}
    rank = {v.name: i for i, v in enumerate(VARIANTS)}
    speed.sort(key=lambda c: (order[c.sweep], rank[c.variant], c.x))
    for key in sorted(old_speed.keys() ^ new_speed.keys()):
        only_one.append(f"throughput of {key[1]}, {key[0]} sweep, m = {key[2]}, n = {key[3]}, "
                        f"k = {key[4]}: only in {'OLD' if key in old_speed else 'NEW'}")
    return Comparison(old_dir, new_dir, speed, differing, only_one,
                      run_record.load(old_dir)[0], run_record.load(new_dir)[0],
                      clock.summary(old_clocks), clock.summary(new_clocks))


def agreement(changes, within, ratio=lambda c: c.ratio):
    """Points whose ratio (raw by default) lies within 1 ± within."""
    return sum(abs(ratio(c) - 1.0) <= within for c in changes)


def write_comparison(comparison, folder, plt=None, plots_missing=None):
    """Writes compare.md (and, with plt, one PNG per sweep) into folder."""
    plots = _draw(plt, comparison, folder) if plt is not None else {}
    lines = ["# filter_bench: two results folders compared", "",
             f"OLD: `{os.path.abspath(comparison.old_dir)}`  ",
             f"NEW: `{os.path.abspath(comparison.new_dir)}`", ""]
    lines += _jobs(comparison)
    if plots_missing:
        lines += [f"**No plots:** {plots_missing}", ""]
    lines += _exact_section(comparison)
    lines += _speed_summary(comparison.speed)
    for sweep in SWEEPS:
        changes = [c for c in comparison.speed if c.sweep == sweep.name]
        if not changes:
            continue
        lines += [f"## {sweep.name} sweep: {sweep.setting}", ""]
        if sweep.name in plots:
            lines += [f"![Throughput NEW / OLD, {sweep.name} sweep]({plots[sweep.name]})", ""]
        lines += ["| variant | m | n | k | OLD Mq/s (lines) | NEW Mq/s (lines) | NEW/OLD "
                  "| NEW/OLD at equal clock | spread explains ± | verdict |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
        for c in changes:
            limit = "–" if c.limit is None else f"{100.0 * c.limit:.1f} %"
            verdict = c.verdict if c.verdict in ("within the spread", "no spread (one line)") \
                else f"**{c.verdict}**"
            lines.append(f"| {c.variant} | {c.m} | {c.n} | {c.k} | "
                         f"{c.old.qps / 1e6:.2f} ({c.old.speed_lines}) | "
                         f"{c.new.qps / 1e6:.2f} ({c.new.speed_lines}) | {c.ratio:.3f} | "
                         f"{'–' if c.clock_ratio is None else f'{c.clock_ratio:.3f}'} | "
                         f"{limit} | {verdict} |")
        lines.append("")
    return outputs.write_lines(folder, COMPARE_NAME, lines)


def _median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def _jobs(comparison):
    lines = []
    for name, jobs, ghz in (("OLD", comparison.old_jobs, comparison.old_clock),
                            ("NEW", comparison.new_jobs, comparison.new_clock)):
        clock_text = (f"; clock {ghz[0]:.2f} GHz median over the runs ({ghz[1]:.2f}–{ghz[2]:.2f})"
                      if ghz else "; no clock of the runs")
        if not jobs:
            lines.append(f"- {name}: no run record{clock_text}")
            continue
        j = jobs[-1]
        keys = j.get("key_file") or {}
        lines.append(f"- {name}: {len(jobs)} main job(s), the latest started {j.get('started')}, "
                     f"{j.get('rounds')} rounds, commit {str(j.get('commit'))[:12]}"
                     f"{' (dirty)' if j.get('dirty') else ''}, key sha256 "
                     f"{str(keys.get('sha256'))[:16]}…, {j.get('pinning')}, load average "
                     f"{_loads(j)}{clock_text}")
    old_keys = {str((j.get("key_file") or {}).get("sha256")) for j in comparison.old_jobs}
    new_keys = {str((j.get("key_file") or {}).get("sha256")) for j in comparison.new_jobs}
    if old_keys and new_keys and old_keys != new_keys:
        lines.append("- **the two folders were made with different key files**")
    return lines + [""]


def _loads(job):
    start, end = job.get("load_average_start"), job.get("load_average_end")
    text = f"{start[0]:g} at the start" if start else "unknown"
    return text + (f", {end[0]:g} at the end" if end else "")


def _exact_section(comparison):
    lines = ["## False-positive and memory-access lines", ""]
    if comparison.differing:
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
            f"within ±10 %: {within10} ({_share(within10, total)}); largest "
            f"{ratio(worst):.3f} ({worst.variant}, {worst.sweep} sweep, m = {worst.m}, "
            f"n = {worst.n}, k = {worst.k}); the median ratio over all points is "
            f"{_median([ratio(c) for c in changes]):.3f}.")


def _speed_summary(changes):
    if not changes:
        return ["## Throughput", "", "No point has throughput lines in both folders.", ""]
    clocked = [c for c in changes if c.at_clock]
    verdicts = defaultdict(int)
    for c in changes:
        verdicts[c.verdict] += 1
    lines = ["## Throughput", "",
             _agreement_text(changes, lambda c: c.ratio, "NEW median / OLD median throughput")
             + " A shift of every point alike is the machine's (compare the load averages "
             "and clocks of the two jobs), not the code's.", ""]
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
    lines += ["A ratio exceeds the two runs' spread when the medians' box-plot notches "
              f"(median ± {NOTCH} · IQR / √lines) do not overlap: "
              + ", ".join(f"{count} {verdict}" for verdict, count in sorted(verdicts.items()))
              + ".", ""]
    return lines


def _draw(plt, comparison, folder):
    written = {}
    for sweep in SWEEPS:
        changes = [c for c in comparison.speed if c.sweep == sweep.name]
        if not changes:
            continue
        fig, ax = plt.subplots(figsize=(9.0, 5.5), dpi=100, layout="constrained")
        ax.set_title(f"Throughput NEW / OLD, bars the spread the two runs explain\n"
                     f"{sweep.name} sweep: {sweep.setting}")
        ax.set_xlabel(sweep.axis_label)
        clocked = all(c.at_clock for c in changes)
        ax.set_ylabel("NEW / OLD at equal clock (cycles per query)" if clocked
                      else "NEW median / OLD median")
        ax.axhline(1.0, color="black", linewidth=0.8)
        for y in (0.95, 1.05):
            ax.axhline(y, color="grey", linewidth=0.6, linestyle="--")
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
                       label="beyond the two runs' spread")
        ax.grid(True, alpha=0.35)
        ax.legend(loc="best", fontsize="small")
        name = f"compare_{sweep.name}_sweep_throughput.png"
        outputs.save_figure(plt, fig, folder, name, dpi=100)
        written[sweep.name] = name
    return written
