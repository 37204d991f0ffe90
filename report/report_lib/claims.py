"""When a figure may be called faster than another: only where the two
cells' ranges over their rounds (min-max, or the quartiles of repeated
lines) do not overlap. Every "fastest" and "overtakes" of the report goes
through here."""

from dataclasses import dataclass
from typing import Optional

from .scale_csv import number


@dataclass(frozen=True)
class Timing:
    ns: float               # the median
    low: Optional[float]    # the fastest round (or lower quartile), None: no spread known
    high: Optional[float]   # the slowest round (or upper quartile)

    @property
    def has_spread(self):
        return self.low is not None and self.high is not None

    def range_text(self):
        """"59.7 (59.5–59.9)", or the median alone without a spread."""
        if not self.has_spread:
            return ns_text(self.ns)
        return f"{ns_text(self.ns)} ({ns_text(self.low)}–{ns_text(self.high)})"


def ns_text(value):
    """Three significant digits, whole numbers from 100 on: 287, 51.4, 4.40."""
    return f"{value:.0f}" if value >= 100 else f"{value:#.3g}"


def of_row(row, mix):
    """The Timing of a filter_scale row's mix ("pos", "neg", "mixed"), or
    None when it was not timed. Without min and max the spread column
    (max - min over the median) gives a range of that width on both sides."""
    ns = number(row, f"{mix}_ns")
    if ns is None or ns <= 0:
        return None
    low, high = number(row, f"{mix}_ns_min"), number(row, f"{mix}_ns_max")
    if low is not None and high is not None and low <= ns <= high:
        return Timing(ns, low, high)
    spread = number(row, f"{mix}_spread")
    if spread is not None and spread >= 0:
        return Timing(ns, ns * (1 - spread), ns * (1 + spread))
    return Timing(ns, None, None)


def of_throughput(point):
    """The Timing in ns per query of a sweep point (aggregate.Point): its
    median and its quartiles over the lines; no spread from one line."""
    if point.qps is None or point.qps <= 0:
        return None
    if point.speed_lines < 2 or not point.qps_q1 or not point.qps_q3:
        return Timing(1e9 / point.qps, None, None)
    return Timing(1e9 / point.qps, 1e9 / point.qps_q3, 1e9 / point.qps_q1)


def faster(a, b):
    """Whether a is faster than b beyond both spreads."""
    return a.has_spread and b.has_spread and a.high < b.low


@dataclass(frozen=True)
class Fastest:
    name: str               # lowest median
    timing: Timing
    clear: bool             # faster than every other beyond the spreads
    within: tuple           # the others it is not faster than beyond the spreads
    judged: bool            # every timing has a spread to judge by


def fastest(timings):
    """The Fastest of {name: Timing} (two or more), or None."""
    timed = {name: t for name, t in timings.items() if t is not None}
    if len(timed) < 2:
        return None
    name = min(timed, key=lambda n: timed[n].ns)
    within = tuple(sorted(other for other, t in timed.items()
                          if other != name and not faster(timed[name], t)))
    judged = all(t.has_spread for t in timed.values())
    return Fastest(name, timed[name], judged and not within, within, judged)
