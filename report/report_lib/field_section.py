"""The field's section of report.md, after the findings and the run record:
the equal-memory tables and their picture."""

from . import field

PICTURE = "scale_field.png"
CAPTION = ("The field at equal memory: false-positive rate against ns per 50/50 query, "
           "per key (filled) and batched (open), one panel per bits per key")


def lines(scale, written=()):
    """The section's lines ([] without equal-memory rows); written holds the
    names of the PNGs drawn."""
    items = field.entries(scale.tables.get("equal", []))
    if not items:
        return []
    out = field.table_lines(items)
    if PICTURE in written:
        out[2:2] = [f"![{CAPTION}]({PICTURE})", ""]
    return out
