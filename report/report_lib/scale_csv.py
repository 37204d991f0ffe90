"""Reading the CSV files of filter_scale: scale_sizes.csv, scale_many.csv,
scale_equal.csv and scale_fp.csv, one row per filter and setting, cells by
column."""

import csv
import io
import math
import os

from . import statfiles

FILES = {"sizes": "scale_sizes.csv", "many": "scale_many.csv", "equal": "scale_equal.csv",
         "fp": "scale_fp.csv"}
UNAVAILABLE = "unavailable"
# The timed queries of a row: the column prefix of each mix and its name.
MIXES = (("pos", "positive"), ("neg", "negative"), ("mixed", "50/50"))
REGIMES = ("independent", "dependent", "batched")
NO_CALL = "no_batched_call"    # the times of a peer without a batched call


# At most this much of each file is read, as of a statistics file: a run of
# filter_scale writes a few hundred rows of some 600 bytes.
MAX_CSV_BYTES = statfiles.MAX_FILE_BYTES


def _read_capped(path, warnings):
    """The text of the regular file path, cut after MAX_CSV_BYTES at the last
    whole line (with a warning); None when it cannot be read."""
    name = os.path.basename(path)
    try:
        fd = statfiles._open_regular(path)
    except statfiles.Unreadable as why:
        warnings.append(f"{name}: skipped: {why}")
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


def read_tables(folder, warnings=None):
    """{"sizes" | "many" | "equal" | "fp": [row dict]} for the files that exist;
    warnings gets a text for each file skipped or cut."""
    warnings = [] if warnings is None else warnings
    tables = {}
    for kind, name in FILES.items():
        path = os.path.join(folder, name)
        if not os.path.lexists(path):
            continue
        text = _read_capped(path, warnings)
        if text is None:
            continue  # unreadable: the section goes without this file
        try:
            rows = list(csv.DictReader(io.StringIO(text, newline="")))
        except csv.Error as error:
            warnings.append(f"{name}: skipped: {error}")
            continue
        whole = [r for r in rows if _is_whole_row(r)]
        if len(whole) < len(rows):
            warnings.append(f"{name}: {len(rows) - len(whole)} rows skipped: no mode, variant or "
                            f"timing, or an m, n or k that is not a whole number")
        tables[kind] = whole
    return tables


KEY_COLUMNS = ("mode", "variant", "timing")
WHOLE_COLUMNS = ("m", "n", "k")


def _is_whole_row(row):
    """Whether the columns every stage keys on are there: the names, and m, n
    and k as whole numbers."""
    if any(not isinstance(row.get(c), str) or not row[c].strip() for c in KEY_COLUMNS):
        return False
    for c in WHOLE_COLUMNS:
        text = row.get(c)
        if not isinstance(text, str) or not text.strip().isdigit():
            return False
    return True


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
