"""Cache sizes of the run's CPU and the level a number of bytes fits.

Sizes come from run_info.json (sysfs texts such as "32K", "1024K") or from
filter_scale's CSV columns (l1d_bytes, l2_bytes, l3_bytes).
"""

import re

from .scale_csv import number

LEVELS = ("L1d", "L2", "L3")
_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
_SIZE = re.compile(r"\s*(\d{1,12})\s*([KMG]?)i?B?\s*", re.IGNORECASE)


def parse_size(text):
    """Bytes of a sysfs size text ("32K", "1M"), or None."""
    if isinstance(text, bool):
        return None
    if isinstance(text, int):
        return text if text > 0 else None
    if not isinstance(text, str):
        return None
    match = _SIZE.fullmatch(text)
    if not match:
        return None
    size = int(match.group(1)) * _UNITS[match.group(2).upper()]
    return size or None


def sizes_of(caches):
    """{"L1d": bytes, ...} of a record's caches mapping, the levels it has."""
    if not isinstance(caches, dict):
        return {}
    sizes = {}
    for level in LEVELS:
        size = parse_size(caches.get(level))
        if size:
            sizes[level] = size
    return sizes


def level_of(size, sizes):
    """The smallest cache level that holds size bytes ("L1d", "L2", "L3"),
    "past L3" (past the largest known level), or None without sizes."""
    if not sizes:
        return None
    for level in LEVELS:
        if level in sizes and size <= sizes[level]:
            return level
    return f"past {[lv for lv in LEVELS if lv in sizes][-1]}"


def show_bytes(value, digits=3):
    """1536 -> "1.5 KiB"; bytes below 1 KiB as they are; "?" for no size."""
    if value is None or value <= 0:
        return "?"
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size:
            return f"{value / size:.{digits}g} {unit}"
    return f"{value:.0f} B"


def fits_text(size, sizes):
    """"2.8 KiB, fits L1d of 32 KiB" or "128 MiB, 4× L3 of 32 MiB"."""
    if size is None or size <= 0:
        return "size unknown"
    level = level_of(size, sizes)
    if level is None:
        return f"{show_bytes(size)} (cache sizes unknown)"
    if level.startswith("past "):
        largest = level.split()[1]
        return (f"{show_bytes(size)}, {size / sizes[largest]:.3g}× {largest} of "
                f"{show_bytes(sizes[largest])}")
    return f"{show_bytes(size)}, fits {level} of {show_bytes(sizes[level])}"


def of_run(jobs, scale_tables=None):
    """The cache sizes of the run: the latest job's of the run record (jobs),
    else those filter_scale wrote into its rows; {} when neither has them."""
    if jobs and isinstance(jobs[-1].get("machine"), dict):
        sizes = sizes_of(jobs[-1]["machine"].get("caches"))
        if sizes:
            return sizes
    return of_rows([r for rows in (scale_tables or {}).values() for r in rows])


def of_rows(rows):
    """The cache sizes filter_scale wrote into the first of rows; {} without."""
    sizes = {}
    if rows:
        for level, column in zip(LEVELS, ("l1d_bytes", "l2_bytes", "l3_bytes")):
            value = number(rows[0], column)
            if value and value > 0:
                sizes[level] = int(value)
    return sizes
