"""One point per (sweep, variant, parameter triple), over all runs.

The statistics files accumulate across runs. Throughput is the median of a
triple's lines. False-positive and memory-access lines depend only on the key
file, so repeated runs give identical lines; where they differ the key file
changed, which is noted, and the latest line is used: the latest of the
lines whose job read the key file the run record's latest job names, when
clock.tsv ties lines to jobs.
"""

import statistics
from collections import defaultdict
from dataclasses import dataclass, field
from typing import Optional

from . import variants
from .sweeps import SWEEPS, sweep_of


@dataclass
class Point:
    variant: str
    m: int
    n: int
    k: int
    x: int                            # swept parameter in the sweep's terms
    fp: Optional[float] = None        # latest false-positive rate
    fp_lines: int = 0
    qps: Optional[float] = None       # median queries per second
    qps_min: Optional[float] = None
    qps_max: Optional[float] = None
    qps_q1: Optional[float] = None    # lower and upper quartile of the lines
    qps_q3: Optional[float] = None
    qps_cv: Optional[float] = None    # coefficient of variation (pstdev / mean)
    speed_lines: int = 0
    cpq: Optional[float] = None       # median cycles per query over the clocked lines
    cpq_q1: Optional[float] = None
    cpq_q3: Optional[float] = None
    clock_lines: int = 0              # speed lines with the clock of their run
    accesses: Optional[float] = None  # mean memory accesses per query, latest line
    access_lines: int = 0
    # the variant's accesses per query by its construction, when it has no count
    by_construction: Optional[float] = None
    check: Optional[object] = None    # model_check.ModelCheck, once model_check.attach ran

    @property
    def accesses_per_query(self):
        """Counted, else by construction, else None (not known)."""
        return self.accesses if self.accesses is not None else self.by_construction


@dataclass
class Results:
    # sweep name -> variant name -> points ordered by x
    points: dict = field(default_factory=dict)
    unassigned: list = field(default_factory=list)   # records of no sweep
    notes: list = field(default_factory=list)        # values that changed across runs

    def sweep_points(self, sweep_name):
        return self.points.get(sweep_name, {})

    def all_points(self):
        for per_variant in self.points.values():
            for points in per_variant.values():
                yield from points


def build(records, clocks=None, key_matches=None):
    """The points of records; clocks (clock.Clocks) adds cycles per query.
    key_matches(record) says whether the line's job read the recorded key
    file (True, False, or None: not known)."""
    results = Results(points={s.name: {v.name: [] for v in variants.VARIANTS} for s in SWEEPS})
    groups = defaultdict(lambda: defaultdict(list))   # point key -> measure -> records
    for record in records:
        sweep = sweep_of(record)
        if sweep is None:
            results.unassigned.append(record)
            continue
        key = (sweep.name, record.variant, record.triple, sweep.x(record))
        groups[key][record.measure].append(record)
    for (sweep_name, variant, (m, n, k), x), by_measure in groups.items():
        point = Point(variant, m, n, k, x)
        _add_fp(point, by_measure.get("fp", []), results.notes, key_matches)
        _add_speed(point, by_measure.get("speed", []))
        if clocks is not None:
            _add_cycles(point, by_measure.get("speed", []), clocks)
        _add_access(point, by_measure.get("access", []), results.notes, key_matches)
        results.points[sweep_name][variant].append(point)
    for per_variant in results.points.values():
        for points in per_variant.values():
            points.sort(key=lambda p: (p.x, p.m, p.n, p.k))
    return results


def _latest(lines, value_of, what, notes, key_matches=None):
    """Value of the last line, of those whose job read the recorded key file
    when that is known; a note when the lines disagree."""
    values = [value_of(r) for r in lines]
    latest = lines[-1]
    used = "the latest"
    if key_matches is not None and len(set(values)) > 1:
        matches = [key_matches(r) for r in lines]
        preferred = [r for r, m in zip(lines, matches) if m is True]
        if preferred and preferred[-1] is not latest:
            latest = preferred[-1]
            used = "the latest of the key file the run record names"
        elif True not in matches and False in matches:
            unknown = [r for r, m in zip(lines, matches) if m is None]
            if unknown and unknown[-1] is not latest:
                latest = unknown[-1]
                used = "the latest line not known to be of another key file"
    if len(set(values)) > 1:
        listed = ", ".join(f"line {r.line_no}: {r.text.split(None, 3)[3]}" for r in lines)
        notes.append(
            f"{latest.file}: m = {latest.m}, n = {latest.n}, k = {latest.k}: the {what} "
            f"differs across runs ({listed}); the key file changed between runs, "
            f"{used} (line {latest.line_no}) is used")
    return value_of(latest)


def _add_fp(point, lines, notes, key_matches=None):
    if lines:
        point.fp = _latest(lines, lambda r: r.values["rate"], "false-positive rate", notes,
                           key_matches)
        point.fp_lines = len(lines)


def _add_speed(point, lines):
    if lines:
        rates = [r.values["qps"] for r in lines]
        point.qps = statistics.median(rates)
        point.qps_min, point.qps_max = min(rates), max(rates)
        point.qps_q1, point.qps_q3 = quartiles(rates)
        point.qps_cv = statistics.pstdev(rates) / statistics.fmean(rates)
        point.speed_lines = len(lines)


def _add_cycles(point, lines, clocks):
    cycles = [ghz * 1e9 / r.values["qps"] for r in lines
              if (ghz := clocks.ghz_of(r)) is not None and r.values["qps"] > 0]
    if cycles:
        point.cpq = statistics.median(cycles)
        point.cpq_q1, point.cpq_q3 = quartiles(cycles)
        point.clock_lines = len(cycles)


def quartiles(values):
    """Lower and upper quartile (the inclusive method: both lie within the values)."""
    if len(values) < 2:
        return values[0], values[0]
    q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q3


def _add_access(point, lines, notes, key_matches=None):
    row = variants.BY_NAME[point.variant]
    if "access" not in row.measures:
        point.by_construction = row.accesses_by_construction   # None: not known
    elif lines:
        counts = _latest(lines, lambda r: (r.values["query_count"], r.values["access_count"]),
                         "memory-access count", notes, key_matches)
        point.accesses = counts[1] / counts[0]
        point.access_lines = len(lines)
