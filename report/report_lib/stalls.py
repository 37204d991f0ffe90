"""Timed phases far outside what their sweep neighbours say: a run stopped
or pushed off its CPU while it timed.

A query-speed line is set against its neighbours: the other lines of its
point and those of the two nearest points on each side of the same sweep
and variant, whose ns per query lie within 0.7-1.44 times each other in the
main job's runs here. A line is left out of its point's median

- when its ns per query is more than FAR times its neighbours' median (a
  run sent SIGSTOP for 30 s gave 750,069 ns per query beside some 50), or
- when it is more than NEAR times that median and its run spent at least
  half the line's excess off the CPU: wall seconds minus user + system CPU
  seconds of the run, from clock.tsv.

Each line left out is named with its reason among the report's warnings.
"""

import statistics
from collections import defaultdict
from dataclasses import dataclass

from .sweeps import sweep_of

FAR = 10.0
NEAR = 3.0
NEIGHBOURS = 2          # points on each side
OFF_CPU_SHARE = 0.5     # of the line's excess seconds that the run's off-CPU time must cover


@dataclass(frozen=True)
class LeftOut:
    record: object      # statfiles.Record
    reason: str

    def text(self):
        r = self.record
        return (f"{r.file}, line {r.line_no} ({r.variant} at m = {r.m}, n = {r.n}, k = {r.k}): "
                f"{self.reason}; left out of the point's median")


def _ns(record):
    return 1e9 / record.values["qps"]


def find(records, clocks=None):
    """(records without the stalled speed lines, [LeftOut])."""
    groups = defaultdict(list)   # (sweep, variant) -> [(x, record)]
    for r in records:
        if r.measure == "speed":
            sweep = sweep_of(r)
            if sweep is not None:
                groups[(sweep.name, r.variant)].append((sweep.x(r), r))
    left = []
    for (sweep_name, _), lines in groups.items():
        xs = sorted({x for x, _ in lines})
        at = {x: i for i, x in enumerate(xs)}
        by_x = defaultdict(list)
        for x, r in lines:
            by_x[x].append(r)
        for x, r in lines:
            i = at[x]
            near = [o for nx in xs[max(0, i - NEIGHBOURS):i + NEIGHBOURS + 1]
                    for o in by_x[nx] if o is not r]
            if not near:
                continue
            reference = statistics.median(_ns(o) for o in near)
            why = _reason(r, _ns(r) / reference, reference, sweep_name,
                          clocks.run_of(r) if clocks is not None else None)
            if why:
                left.append(LeftOut(r, why))
    gone = {id(item.record) for item in left}
    left.sort(key=lambda item: (item.record.file, item.record.line_no))
    return [r for r in records if id(r) not in gone], left


def _reason(record, ratio, reference, sweep_name, run):
    seconds = record.values["seconds"]
    times = f"{ratio:,.0f}" if ratio >= 100 else f"{ratio:.1f}"
    said = (f"{seconds:g} s, {_ns(record):,.0f} ns per query, {times}× the "
            f"{reference:,.1f} ns of its {sweep_name} sweep neighbours")
    off = run.off_cpu_s if run is not None else None
    off_text = (f"; its run spent {off:.3g} s off the CPU (wall {run.wall_s:g} s, CPU "
                f"{run.cpu_s:g} s)" if off is not None else "")
    if ratio > FAR:
        return said + off_text
    excess = seconds * (1.0 - 1.0 / ratio)
    if ratio > NEAR and off is not None and off >= OFF_CPU_SHARE * excess:
        return said + off_text
    return None
