"""Reading the statistics files of a results folder.

Each file holds tab-separated lines, appended by every run:
  query_speed_*.stat    m n k seconds queries_per_second
  memory_access_*.stat  m n k query_count access_count
  fp_*.stat             m n k false_positive_rate
written with "%d" for the counts and "%.6f" or "%.3f" for the rates, each
line ended by a line end.

Whatever a folder holds, reading it is bounded and never blocks: only
regular files are opened (non-blocking, so a FIFO put in place after the
check cannot stall the open), at most MAX_FILE_BYTES are read from each, a
line longer than MAX_LINE_BYTES is skipped without being kept, texts in the
warnings are shortened and the warnings themselves capped.
"""

import math
import os
import re
import stat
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


# The longest line filter_bench writes is a speed line of about 90 bytes
# (three 11-character counts, a six-decimal duration, a 24-character rate).
MAX_LINE_BYTES = 256
# One run of all nine sweeps adds about 3 KB to a file; 4 MiB are more than
# 1300 such runs. A full 4 MiB file of 180,000 distinct lines takes about 4 s
# and 150 MB to report.
MAX_FILE_BYTES = 4 << 20
_CHUNK_BYTES = 1 << 20
MAX_WARNINGS = 100
SHOWN_CHARS = 80     # of a line or field in a warning

# %d of the driver's 32-bit values
INT_MAX = 2**31 - 1

# Numbers exactly as printf writes them: ASCII digits, a leading '-', a
# decimal point in the rates. int() and float() would also take '2_3003',
# other scripts' digits and blanks such as '\x1c' around them.
_INTEGER = re.compile(r"-?[0-9]+")
_DECIMAL = re.compile(r"-?[0-9]+\.[0-9]+")
_NOT_FINITE = re.compile(r"-?(inf|nan)", re.IGNORECASE)   # what %f prints for them


def shorten(text, limit=SHOWN_CHARS):
    """text cut to limit characters, with a marker saying how much is left out."""
    if len(text) <= limit:
        return text
    return f"{text[:limit]}… [{len(text) - limit} more characters]"


def _shown(text):
    """A field as it appears in a warning: quoted, shortened."""
    if len(text) <= SHOWN_CHARS:
        return repr(text)
    return f"{text[:SHOWN_CHARS]!r}… [{len(text) - SHOWN_CHARS} more characters]"


def _shown_line(line):
    """A line as it appears in a warning: quoted, shortened."""
    text = line.data[:SHOWN_CHARS].decode("utf-8", errors="replace").removesuffix("\r")
    if line.length <= SHOWN_CHARS:
        return repr(text)
    return f"{text!r}… [{line.length - SHOWN_CHARS} more bytes]"


def _number(name, kind, field):
    if kind is int:
        if not _INTEGER.fullmatch(field):
            raise ValueError(f"{name} is not an integer: {_shown(field)}")
        value = int(field)
        if value > INT_MAX:
            raise ValueError(f"{name} is above {INT_MAX}, the largest count the "
                             f"statistics lines hold: {_shown(field)}")
    else:
        if _NOT_FINITE.fullmatch(field):
            raise ValueError(f"{name} is not a finite number: {_shown(field)}")
        if not _DECIMAL.fullmatch(field):
            raise ValueError(f"{name} is not a number: {_shown(field)}")
        value = float(field)
        if not math.isfinite(value):
            raise ValueError(f"{name} is not a finite number: {_shown(field)}")
    if value < 0:
        raise ValueError(f"{name} is negative: {_shown(field)}")
    return value


def parse_line(text, measure):
    """Fields of one line as (m, n, k, values); raises ValueError with a reason.

    Fields are separated by one tab; a carriage return before the line end
    (a file written on Windows) is allowed.
    """
    if text.endswith("\r"):
        text = text[:-1]
    fields = text.split("\t") if text else []
    expected = len(PARAMETERS) + len(measure.fields)
    if len(fields) != expected:
        raise ValueError(f"{len(fields)} fields, expected {expected}")
    names = PARAMETERS + tuple(name for name, _ in measure.fields)
    types = (int,) * len(PARAMETERS) + tuple(kind for _, kind in measure.fields)
    parsed = {name: _number(name, kind, field)
              for name, kind, field in zip(names, types, fields)}
    if parsed["m"] == 0 or parsed["n"] == 0:
        raise ValueError("m and n must be positive")
    _check_values(measure.name, parsed)
    values = {name: parsed[name] for name, _ in measure.fields}
    return parsed["m"], parsed["n"], parsed["k"], values


def _check_values(measure, v):
    if measure == "fp" and v["rate"] > 1.0:
        raise ValueError(f"rate above 1: {v['rate']}")
    if measure == "speed" and (v["seconds"] == 0.0 or v["qps"] == 0.0):
        raise ValueError("zero duration or throughput")
    if measure == "access" and v["query_count"] == 0:
        raise ValueError("query_count is 0")


class Unreadable(Exception):
    """A statistics file that is not read; the text says why."""


_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"),
          (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
          (stat.S_ISSOCK, "a socket"))


def _kind(mode):
    return next((text for test, text in _KINDS if test(mode)), "not a regular file")


def _open_regular(path):
    """A file descriptor of path, a regular file, open for reading."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        if os.path.islink(path):
            raise Unreadable("a symbolic link to nothing") from None
        raise Unreadable("no such file") from None
    except OSError as error:
        raise Unreadable(f"cannot open: {error.strerror}") from None
    if not stat.S_ISREG(mode):
        raise Unreadable(f"{_kind(mode)}, not a regular file")
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | getattr(os, "O_CLOEXEC", 0)
    try:
        fd = os.open(path, flags)
    except OSError as error:
        raise Unreadable(f"cannot open: {error.strerror}") from None
    mode = os.fstat(fd).st_mode
    if not stat.S_ISREG(mode):   # replaced since the check
        os.close(fd)
        raise Unreadable(f"{_kind(mode)}, not a regular file")
    return fd


@dataclass
class _Line:
    number: int
    data: bytes     # at most MAX_LINE_BYTES + 1 of them
    length: int     # bytes of the whole line, without its line end
    ended: bool     # False: the file ends inside this line


def _read_lines(fd, problems):
    """Yields the lines of a file, from at most MAX_FILE_BYTES of it;
    problems gets a text when the reading stopped early."""
    number, pending, pending_length = 0, bytearray(), 0
    total = 0
    while True:
        if total >= MAX_FILE_BYTES:
            where = f" inside line {number + 1}" if pending_length else ""
            problems.append(f"read stopped after {MAX_FILE_BYTES} bytes{where}, the rest "
                            f"of the file is not read")
            return
        try:
            chunk = os.read(fd, min(_CHUNK_BYTES, MAX_FILE_BYTES - total))
        except OSError as error:
            problems.append(f"read failed after {number} lines: {error.strerror}")
            return
        if not chunk:
            break
        total += len(chunk)
        start = 0
        while (end := chunk.find(b"\n", start)) >= 0:
            piece = chunk[start:end]
            pending += piece[:MAX_LINE_BYTES + 1 - len(pending)]
            number += 1
            yield _Line(number, bytes(pending), pending_length + len(piece), True)
            pending, pending_length = bytearray(), 0
            start = end + 1
        piece = chunk[start:]
        pending += piece[:MAX_LINE_BYTES + 1 - len(pending)]
        pending_length += len(piece)
    if pending_length:
        yield _Line(number + 1, bytes(pending), pending_length, False)


def _line_problem(line):
    """Why a line is skipped before its fields are looked at, or None."""
    if line.length > MAX_LINE_BYTES:
        return (f"a line of {line.length} bytes, longer than any statistics line "
                f"({MAX_LINE_BYTES} at most)")
    if not line.ended:
        return "no line end: the line is cut off"
    return None


def read_results(folder):
    """Reads every .stat file of folder.

    Returns (records, warnings, summaries): records in file order, line by
    line; warnings as texts naming file and line, at most MAX_WARNINGS and a
    last one that counts the rest; a FileSummary per known file, also for the
    missing ones (lines 0). A folder that cannot be listed raises OSError.
    """
    records, warnings = [], _Warnings()
    summaries = {name: FileSummary(name) for name in KNOWN_FILES}
    try:
        present = sorted(f for f in os.listdir(folder) if f.endswith(".stat"))
    except FileNotFoundError:
        present = []
    for name in present:
        if name not in KNOWN_FILES:
            warnings.append(f"{shorten(name)}: not a statistics file of filter_bench, skipped")
            continue
        variant, measure = KNOWN_FILES[name]
        summary = summaries[name]
        try:
            fd = _open_regular(os.path.join(folder, name))
        except Unreadable as why:
            warnings.append(f"{name}: skipped: {why}")
            continue
        problems = []
        with os.fdopen(fd, "rb", buffering=0):   # closes fd
            for line in _read_lines(fd, problems):
                text = line.data.decode("utf-8", errors="replace")
                summary.lines += 1
                problem = _line_problem(line)
                try:
                    if problem:
                        raise ValueError(problem)
                    m, n, k, values = parse_line(text, measure)
                except ValueError as reason:
                    summary.skipped += 1
                    warnings.append(f"{name}, line {line.number}: skipped ({reason}): "
                                    f"{_shown_line(line)}")
                    continue
                records.append(Record(variant.name, measure.name, m, n, k, values,
                                      name, line.number, text.removesuffix("\r")))
        for problem in problems:
            warnings.append(f"{name}: {problem}")
    return records, warnings.texts(), list(summaries.values())


class _Warnings:
    """The first MAX_WARNINGS texts and the count of the others."""

    def __init__(self):
        self._kept, self._more = [], 0

    def append(self, text):
        if len(self._kept) < MAX_WARNINGS:
            self._kept.append(shorten(text, 4 * SHOWN_CHARS))
        else:
            self._more += 1

    def texts(self):
        more = [f"{self._more} more warnings not listed"] if self._more else []
        return self._kept + more


def limit_messages(texts):
    """The first MAX_WARNINGS texts, each shortened, and one that counts the rest."""
    kept = _Warnings()
    for text in texts:
        kept.append(text)
    return kept.texts()
