"""Reading the CSV files of filter_scale: scale_sizes.csv, scale_many.csv and
scale_fp.csv, one row per filter and setting, cells by column."""

import csv
import math
import os

FILES = {"sizes": "scale_sizes.csv", "many": "scale_many.csv", "fp": "scale_fp.csv"}
UNAVAILABLE = "unavailable"


def read_tables(folder):
    """{"sizes" | "many" | "fp": [row dict]} for the files that exist."""
    tables = {}
    for kind, name in FILES.items():
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            try:
                with open(path, newline="", encoding="utf-8") as f:
                    tables[kind] = list(csv.DictReader(f))
            except (OSError, UnicodeDecodeError, csv.Error):
                continue  # unreadable: the section goes without this file
    return tables


def number(row, column):
    """The float of a column, or None when empty, unavailable or absent."""
    text = (row.get(column) or "").strip()
    if not text or text == UNAVAILABLE:
        return None
    try:
        value = float(text)
    except (ValueError, OverflowError):
        return None
    return value if math.isfinite(value) else None
