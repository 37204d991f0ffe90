"""Reading the statistics files of a results folder.

Each file holds tab-separated lines, appended by every run:
  query_speed_*.stat    m n k seconds queries_per_second
  memory_access_*.stat  m n k query_count access_count
  fp_*.stat             m n k false_positive_rate
"""

import math
import os
from dataclasses import dataclass

from .variants import VARIANTS


@dataclass(frozen=True)
class Measure:
    name: str
    prefix: str
    fields: tuple   # (name, type) after m, n, k


MEASURES = {
    "speed": Measure("speed", "query_speed_", (("seconds", float), ("qps", float))),
    "access": Measure("access", "memory_access_",
                      (("query_count", int), ("access_count", int))),
    "fp": Measure("fp", "fp_", (("rate", float),)),
}

PARAMETERS = ("m", "n", "k")


def stat_file_name(variant, measure):
    return MEASURES[measure].prefix + variant.file_suffix + ".stat"


# file name -> (variant, measure)
KNOWN_FILES = {stat_file_name(v, mname): (v, MEASURES[mname])
               for v in VARIANTS for mname in v.measures}


@dataclass(frozen=True)
class Record:
    """One parsed statistics line."""
    variant: str
    measure: str
    m: int
    n: int
    k: int
    values: dict
    file: str
    line_no: int
    text: str

    @property
    def triple(self):
        return (self.m, self.n, self.k)


@dataclass
class FileSummary:
    name: str
    lines: int = 0       # lines read
    skipped: int = 0     # lines that did not parse


def parse_line(text, measure):
    """Fields of one line as (m, n, k, values); raises ValueError with a reason."""
    fields = text.split()
    expected = len(PARAMETERS) + len(measure.fields)
    if len(fields) != expected:
        raise ValueError(f"{len(fields)} fields, expected {expected}")
    names = PARAMETERS + tuple(name for name, _ in measure.fields)
    types = (int,) * len(PARAMETERS) + tuple(kind for _, kind in measure.fields)
    parsed = {}
    for name, kind, field in zip(names, types, fields):
        try:
            value = kind(field)
        except ValueError:
            raise ValueError(f"{name} is not {_kind_name(kind)}: {field!r}") from None
        if kind is float and not math.isfinite(value):
            raise ValueError(f"{name} is not a finite number: {field!r}")
        if value < 0:
            raise ValueError(f"{name} is negative: {field!r}")
        parsed[name] = value
    if parsed["m"] == 0 or parsed["n"] == 0:
        raise ValueError("m and n must be positive")
    _check_values(measure.name, parsed)
    values = {name: parsed[name] for name, _ in measure.fields}
    return parsed["m"], parsed["n"], parsed["k"], values


def _kind_name(kind):
    return "an integer" if kind is int else "a number"


def _check_values(measure, v):
    if measure == "fp" and v["rate"] > 1.0:
        raise ValueError(f"rate above 1: {v['rate']}")
    if measure == "speed" and (v["seconds"] == 0.0 or v["qps"] == 0.0):
        raise ValueError("zero duration or throughput")
    if measure == "access" and v["query_count"] == 0:
        raise ValueError("query_count is 0")


def read_results(folder):
    """Reads every .stat file of folder.

    Returns (records, warnings, summaries): records in file order, line by
    line; warnings as texts naming file and line; a FileSummary per known
    file, also for the missing ones (lines 0).
    """
    records, warnings = [], []
    summaries = {name: FileSummary(name) for name in KNOWN_FILES}
    try:
        present = sorted(f for f in os.listdir(folder) if f.endswith(".stat"))
    except FileNotFoundError:
        present = []
    for name in present:
        if name not in KNOWN_FILES:
            warnings.append(f"{name}: not a statistics file of filter_bench, skipped")
            continue
        variant, measure = KNOWN_FILES[name]
        summary = summaries[name]
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            for line_no, text in enumerate(f, start=1):
                text = text.rstrip("\r\n")
                summary.lines += 1
                try:
                    m, n, k, values = parse_line(text, measure)
                except ValueError as reason:
                    summary.skipped += 1
                    warnings.append(f"{name}, line {line_no}: skipped ({reason}): {text!r}")
                    continue
                records.append(Record(variant.name, measure.name, m, n, k, values,
                                      name, line_no, text))
    return records, warnings, list(summaries.values())
