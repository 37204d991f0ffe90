"""Reading the CSV files of filter_scale: scale_sizes.csv, scale_many.csv,
scale_equal.csv, scale_fp.csv and scale_threads.csv, one row per filter and
setting, cells by column."""

import csv
import datetime
import io
import math
import os
import re

from . import statfiles

FILES = {"sizes": "scale_sizes.csv", "many": "scale_many.csv", "equal": "scale_equal.csv",
         "fp": "scale_fp.csv", "threads": "scale_threads.csv"}
UNAVAILABLE = "unavailable"
# The timed queries of a row: the column prefix of each mix and its name.
MIXES = (("pos", "positive"), ("neg", "negative"), ("mixed", "50/50"))
REGIMES = ("independent", "dependent", "batched")   # the order regimes are shown in
UNTIMED = "none"                # the timing word of a row that times nothing (fp)


def regimes_of(rows):
    """The timing regimes the rows were timed in: those of REGIMES in its
    order, then any other in the order the rows first give it, so that a
    regime filter_scale adds is shown without a change here."""
    seen = []
    for r in rows:
        t = r.get("timing")
        if t and t != UNTIMED and t not in seen:
            seen.append(t)
    return [t for t in REGIMES if t in seen] + [t for t in seen if t not in REGIMES]
NO_CALL = "no_batched_call"    # the times of a peer without a batched call


# At most this much of each file is read, as of a statistics file: a run of
# filter_scale writes a few hundred rows of some 600 bytes.
MAX_CSV_BYTES = statfiles.MAX_FILE_BYTES


def _read_capped(path, warnings, not_before=None):
    """The text of the regular file path, cut after MAX_CSV_BYTES at the last
    whole line (with a warning); None when it cannot be read, or when it was
    last written before not_before (seconds since the epoch)."""
    name = os.path.basename(path)
    try:
        fd = statfiles._open_regular(path)
    except statfiles.Unreadable as why:
        warnings.append(f"{name}: skipped: {why}")
        return None
    written = os.fstat(fd).st_mtime
    if not_before is not None and written < not_before:
        os.close(fd)
        warnings.append(f"{name}: skipped: written {_utc(written)}, before the folder's latest "
                        f"main job started ({_utc(not_before)}): an earlier job's file")
        return None
    data = bytearray()
    try:
        with os.fdopen(fd, "rb") as f:
            while len(data) <= MAX_CSV_BYTES:
                chunk = f.read(min(1 << 20, MAX_CSV_BYTES + 1 - len(data)))
                if not chunk:
                    break
                data += chunk
    except OSError as error:
        warnings.append(f"{name}: skipped: read failed: {error.strerror}")
        return None
    if len(data) > MAX_CSV_BYTES:
        del data[data.rfind(b"\n", 0, MAX_CSV_BYTES) + 1:]
        warnings.append(f"{name}: read stopped after {MAX_CSV_BYTES} bytes, the rest of the "
                        f"file is not read")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        warnings.append(f"{name}: skipped: not UTF-8 text")
        return None


def _utc(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


def read_tables(folder, warnings=None, not_before=None):
    """{"sizes" | "many" | "equal" | "fp" | "threads": [row dict]} for the files that exist
    and hold a usable row; warnings gets one text for each file skipped, cut
    or with rows left out. A file last written before not_before (seconds
    since the epoch: the start of the folder's latest job) is skipped."""
    warnings = [] if warnings is None else warnings
    tables = {}
    for kind, name in FILES.items():
        path = os.path.join(folder, name)
        if not os.path.lexists(path):
            continue
        text = _read_capped(path, warnings, not_before)
        if text is None:
            continue  # unreadable: the section goes without this file
        rows = _rows(kind, name, text, warnings)
        if rows:
            tables[kind] = rows
    return tables


BOM = "\ufeff"
# What every stage keys a row on, and the further columns each file's rows
# are read by.
KEY_COLUMNS = ("mode", "variant", "timing")
WHOLE_COLUMNS = ("m", "n", "k")
_TIMES = tuple(f"{mix}_ns" for mix, _ in MIXES)
# The times a timed row of each file gives: from threads, positive and
# negative queries only (the 50/50 ones are one thread's).
TIMES = {"threads": _TIMES[:2]}
REQUIRED = {"sizes": _TIMES, "many": ("filters",) + _TIMES, "equal": _TIMES, "threads": ("threads",) + _TIMES,
            "fp": ("bits_per_key", "fp_rate", "fp_keys")}
UNTIMED = "none"       # the timing of a row whose queries were not timed
# A file's warning names this many of its skipped rows and counts the others.
SHOWN_ROWS = 3
_WHOLE = re.compile(r"[0-9]{1,20}")   # ASCII digits: str.isdigit() also takes "²"


def _rows(kind, name, text, warnings):
    """The usable rows of one file's text; [] when there are none."""
    if text.startswith(BOM):
        text = text[len(BOM):]
        warnings.append(f"{name}: starts with a UTF-8 byte-order mark (U+FEFF), read without it")
    try:
        reader = csv.DictReader(io.StringIO(text, newline=""))
        header = reader.fieldnames
        rows = list(reader)
    except csv.Error as error:
        warnings.append(f"{name}: skipped: {error}")
        return []
    if not header:
        warnings.append(f"{name}: skipped: empty")
        return []
    missing = [c for c in KEY_COLUMNS + WHOLE_COLUMNS + REQUIRED[kind] if c not in header]
    if missing:
        warnings.append(f"{name}: skipped: no column {', '.join(missing)}")
        return []
    if not rows:
        warnings.append(f"{name}: skipped: a header and no rows")
        return []
    kept, problems = [], []
    for line, row in enumerate(rows, 2):   # line 1 is the header
        why = row_problem(row, TIMES.get(kind, _TIMES))
        if why:
            problems.append(f"line {line}: {why}")
        else:
            kept.append(row)
    if problems:
        shown = "; ".join(problems[:SHOWN_ROWS])
        more = f"; {len(problems) - SHOWN_ROWS} more" if len(problems) > SHOWN_ROWS else ""
        end = "" if kept else "; no row left, the file is not used"
        warnings.append(f"{name}: {len(problems)} of {len(rows)} rows skipped ({shown}{more}){end}")
    return kept


def _shown(text):
    return statfiles.shorten(repr(text), statfiles.SHOWN_CHARS)


def row_problem(row, times=_TIMES):
    """Why a row cannot be used, or None: the names every stage keys on, m,
    n and k as whole numbers (m and n positive), a positive bits per key
    where the file has the column, and of a timed row every time of times a
    positive number (or every one the mark of a peer without the call)."""
    if None in row:
        return "more fields than the header"
    for c in KEY_COLUMNS:
        if not isinstance(row.get(c), str) or not row[c].strip():
            return f"no {c}"
    for c in WHOLE_COLUMNS + (("filters",) if "filters" in row else ()):
        text = row.get(c)
        if not isinstance(text, str) or not _WHOLE.fullmatch(text.strip()):
            return f"{c} is not a whole number: {_shown(text)}"
        if c != "k" and int(text) == 0:
            return f"{c} is 0"
    if "bits_per_key" in row and not (number(row, "bits_per_key") or 0) > 0:
        return f"bits_per_key is not a positive number: {_shown(row['bits_per_key'])}"
    if row["timing"].strip() == UNTIMED:
        return None
    times = [(c, (row.get(c) or "").strip()) for c in times]
    if all(text == NO_CALL for _, text in times):
        return None
    for c, text in times:
        if not (number(row, c) or 0) > 0:
            return f"{c} is not a positive number: {_shown(text)}"
    return None


def number(row, column):
    """The float of a column, or None when empty, unavailable, not finite or
    absent. The one parser of the CSV's numbers."""
    text = str(row.get(column) or "").strip()
    if not text or text == UNAVAILABLE:
        return None
    try:
        value = float(text)
    except (ValueError, OverflowError):
        return None
    return value if math.isfinite(value) else None


def load_range(rows):
    """The one-minute loads the rows were measured at, "1.7–2.7" (one
    decimal), "unknown" when none gives one."""
    loads = [number(r, "load_1min") for r in rows]
    loads = [x for x in loads if x is not None and x >= 0]
    return f"{min(loads):.1f}–{max(loads):.1f}" if loads else "unknown"
