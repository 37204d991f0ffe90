"""clock.tsv: the clock of the CPU during each run of a main job.

tools/run_benchmark probes the clock of the runs' CPU (build/main/tools/
clock_probe, a chain of dependent additions, one cycle each) right before and
right after each filter_bench run, and appends one line per query-speed file
the run wrote to:
  file  first_line  last_line  ghz_before  ghz_after  round  variant  sweep  [job  wall_s  cpu_s]
the last three (the job's id in run_info.json, the run's wall seconds and its
user + system CPU seconds) when the job records them. A run's clock is the
mean of the two probes. Dividing the clock by a line's
throughput gives cycles per query, which stays put when the clock of a shared
machine drifts between jobs (2.76-3.66 GHz within one job here).

A line range is used only when the statistics lines it names are all lines of
that run's variant and sweep: a clock.tsv left beside statistics files that
were removed or rewritten afterwards names lines of other runs, and is not
applied to them. A run's false-positive and memory-access lines are those
of its variant's files at the same line numbers, when they hold the same
(m, n, k) in the same order: so each line knows its job.
"""

import bisect
import math
import os
import re
import stat
import statistics
from dataclasses import dataclass
from typing import Optional

from .statfiles import KNOWN_FILES, limit_messages
from .sweeps import SWEEPS, sweep_of

CLOCK_NAME = "clock.tsv"
MAX_CLOCK_BYTES = 4 << 20
# A probe reading outside this range is not a clock.
GHZ_RANGE = (0.05, 20.0)
SWEEP_BY_NAME = {s.name: s for s in SWEEPS}


@dataclass(frozen=True)
class RunClock:
    file: str
    first: int
    last: int
    ghz: float
    round: str
    variant: str
    sweep: str
    job: Optional[str] = None        # the job's id in run_info.json
    wall_s: Optional[float] = None   # the run's wall seconds
    cpu_s: Optional[float] = None    # its user + system CPU seconds

    @property
    def off_cpu_s(self):
        """Seconds of the run spent off the CPU (stopped, waiting), or None."""
        if self.wall_s is None or self.cpu_s is None:
            return None
        return max(0.0, self.wall_s - self.cpu_s)


@dataclass
class Clocks:
    by_line: dict        # (file, line_no) -> GHz
    runs: list           # RunClock of the ranges that were applied
    warnings: list
    run_by_line: dict = None   # (file, line_no) -> RunClock, statistics lines of every measure

    def ghz_of(self, record):
        return self.by_line.get((record.file, record.line_no))

    def run_of(self, record):
        """The RunClock of the run that wrote record, or None."""
        return (self.run_by_line or {}).get((record.file, record.line_no))


def _number(text):
    if text == "-":   # what the job writes when the probe failed
        raise ValueError("no clock reading")
    value = float(text)
    if not math.isfinite(value) or not GHZ_RANGE[0] <= value <= GHZ_RANGE[1]:
        raise ValueError(f"{text!r} is no clock in GHz")
    return value


def _seconds(name, text):
    """Seconds of the trailing columns; None when not recorded ("-" or empty)."""
    if text in ("", "-"):
        return None
    try:
        value = float(text)
    except ValueError:
        raise ValueError(f"{name} {text!r} is not a number of seconds") from None
    if not math.isfinite(value) or value < 0:
        raise ValueError(f"{name} {text!r} is not a number of seconds")
    return value


_LINE_NUMBER = re.compile(r"[0-9]{1,18}")
FIELDS = (8, 11)   # without and with job, wall_s and cpu_s


def parse(text):
    """(RunClock list, warnings) of a clock.tsv text."""
    runs, warnings = [], []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        try:
            if len(fields) not in FIELDS:
                raise ValueError(f"{len(fields)} fields, not 8 or 11")
            file, first, last, before, after, round_, variant, sweep = fields[:8]
            if file not in KNOWN_FILES or KNOWN_FILES[file][1].name != "speed":
                raise ValueError(f"{file!r} is not a query-speed file")
            if not (_LINE_NUMBER.fullmatch(first) and _LINE_NUMBER.fullmatch(last)) \
                    or not 1 <= int(first) <= int(last):
                raise ValueError("the line range is not two line numbers in order")
            if KNOWN_FILES[file][0].name != variant or sweep not in SWEEP_BY_NAME:
                raise ValueError(f"variant {variant!r} and sweep {sweep!r} do not fit {file}")
            ghz = (_number(before) + _number(after)) / 2
            job, wall, cpu = fields[8:] or ("", "", "")
            wall_s, cpu_s = _seconds("wall_s", wall), _seconds("cpu_s", cpu)
        except ValueError as why:
            warnings.append(f"{CLOCK_NAME}, line {number}: skipped ({why})")
            continue
        runs.append(RunClock(file, int(first), int(last), ghz, round_, variant, sweep,
                             job.strip() or None, wall_s, cpu_s))
    return runs, warnings


def _read_text(folder):
    path = os.path.join(folder, CLOCK_NAME)
    try:
        info = os.stat(path)
    except FileNotFoundError:
        return None, None
    except OSError as e:
        return None, f"{CLOCK_NAME}: cannot be read ({e.strerror})"
    if not stat.S_ISREG(info.st_mode):
        return None, f"{CLOCK_NAME}: not a regular file, not read"
    if info.st_size > MAX_CLOCK_BYTES:
        return None, f"{CLOCK_NAME}: larger than {MAX_CLOCK_BYTES} bytes, not read"
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read(MAX_CLOCK_BYTES), None
    except OSError as e:
        return None, f"{CLOCK_NAME}: cannot be read ({e.strerror})"


def load(folder, records, summaries=None):
    """The clocks of folder's runs, applied to the query-speed records they
    name. summaries (statfiles' FileSummary list) give the lines each file
    has: a range past them is a bad line."""
    text, error = _read_text(folder)
    if text is None:
        return Clocks({}, [], [error] if error else [])
    runs, warnings = parse(text)
    speed = {(r.file, r.line_no): r for r in records if r.measure == "speed"}
    lines_of = {}    # file -> line numbers of its records, ascending
    for file, line_no in sorted(speed):
        lines_of.setdefault(file, []).append(line_no)
    has = {s.name: s.lines for s in summaries} if summaries is not None else None
    by_line, run_by_line, applied = {}, {}, []
    others = _lines_by_file(records)
    for run in runs:
        name = f"{run.file} lines {run.first}-{run.last} (round {run.round}, {run.variant} {run.sweep})"
        if has is not None and run.last > has.get(run.file, 0):
            warnings.append(f"{CLOCK_NAME}: {name} end past the {has.get(run.file, 0)} lines "
                            f"of the file; its clock is not used")
            continue
        numbers = lines_of.get(run.file, [])
        found = [speed[(run.file, n)] for n in
                 numbers[bisect.bisect_left(numbers, run.first):bisect.bisect_right(numbers, run.last)]]
        sweep = SWEEP_BY_NAME[run.sweep]
        if not found or any(sweep_of(r) is not sweep for r in found):
            warnings.append(f"{CLOCK_NAME}: {name} are not that run's lines; its clock is not used")
            continue
        for r in found:
            by_line[(r.file, r.line_no)] = run.ghz
            run_by_line[(r.file, r.line_no)] = run
        for r in _same_run(found, others):
            run_by_line[(r.file, r.line_no)] = run
        applied.append(run)
    return Clocks(by_line, applied, limit_messages(warnings), run_by_line)


def _lines_by_file(records):
    """{(variant, measure): {line_no: record}} of the lines other than speed."""
    lines = {}
    for r in records:
        if r.measure != "speed":
            lines.setdefault((r.variant, r.measure), {})[r.line_no] = r
    return lines


def _same_run(speed, others):
    """The lines of the variant's other files that a run wrote with its speed
    lines: the same line numbers, each with the same (m, n, k)."""
    variant = speed[0].variant
    for (name, _), lines in others.items():
        if name != variant:
            continue
        mine = [lines.get(r.line_no) for r in speed]
        if all(o is not None and o.triple == r.triple for o, r in zip(mine, speed)):
            yield from mine


def summary(clocks):
    """(median, lowest, highest) GHz over the applied runs, or None."""
    if not clocks.runs:
        return None
    values = [r.ghz for r in clocks.runs]
    return statistics.median(values), min(values), max(values)
