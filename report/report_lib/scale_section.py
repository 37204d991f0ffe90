"""The filter_scale section of report.md: the filters past the caches.

From filter_scale's points (scale_points): the largest filter's figures,
from which size a variant is faster than the one its row names, the
many-filter table and the false-positive rate against bits per key beside
each filter row's model.
"""

import math

from . import caches, scale_regimes
from .scale_csv import UNAVAILABLE, number
from .scale_plots import CAPTIONS
from .throughput import NOISY_MARK
from .variants import PEERS, VARIANTS


def _machine_line(rows):
    """Machine, load and settings of the run that wrote rows."""
    first = rows[0]
    loads = [number(r, "load_1min") for r in rows]
    loads = [x for x in loads if x is not None and x >= 0]
    caches = ", ".join(f"{name} {_bytes(number(first, col))}" for name, col in
                       (("L1d", "l1d_bytes"), ("L2", "l2_bytes"), ("L3", "l3_bytes")))
    load = f"{min(loads):.1f}–{max(loads):.1f}" if loads else "unknown"
    missing = first.get("counters_missing") or "none"
    return (f"Machine: {first.get('cpu', 'unknown')}, {caches}; one-minute load while measuring "
            f"{load}. Each time is the median of {first.get('repetitions')} rounds, each one repetition "
            f"of at least {first.get('repetition_ms')} ms of every series in a new order, after an "
            f"untimed one; clock {_fmt(number(first, 'clock_ghz'), '{:.2f}')} GHz; rounds "
            f"{first.get('pinning') or 'not pinned'}; huge pages "
            f"{'allowed' if first.get('huge_pages_allowed') == 'yes' else 'not allowed'} (kernel: "
            f"{first.get('transparent_huge_pages') or 'unknown'}). One lookup2 hash of a 13-byte key: "
            f"{number(first, 'hash_ns') or 0:.1f} ns per key, {number(first, 'hash_bulk_ns') or 0:.1f} ns "
            f"batched. Hardware counters that could not count: {missing}.")


def _bytes(value):
    if value is None or value <= 0:
        return "?"
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size:
            return f"{value / size:.4g} {unit}"
    return f"{value:.0f} B"


def _fmt(value, fmt="{:.1f}"):
    return "–" if value is None else fmt.format(value)


def lines(scale, written=()):
    """The section's lines; written holds the names of its PNGs."""
    tables = scale.tables
    all_rows = [r for rows in tables.values() for r in rows]
    lines = ["## Past the caches (filter_scale)", "",
             "Written by filter_scale (docs/regimes.md): the filters as classes, keys made on the "
             "fly, per-key queries (independent and dependent) and batched ones; positive, negative "
             "and 50/50 queries timed apart, beside the run's own floors (random reads over arrays "
             "of the same sizes, one lookup2 hash).", ""]
    problems = []
    for r in all_rows:
        if r.get("below_hash_floor"):
            problems.append(f"{r['variant']} {r['mode']} {r['timing']} m = {r['m']}: "
                            f"{r['below_hash_floor']} queries timed below the cost of their hashes")
        if (number(r, "false_negatives") or 0) > 0:
            problems.append(f"{r['variant']} {r['mode']} m = {r['m']}: "
                            f"{r['false_negatives']} inserted keys answered 0")
    lines += scale_regimes.findings_lines(tables)
    if problems:
        lines += ["**Problems:**", ""] + [f"- {p}" for p in problems] + [""]
    for name, caption in CAPTIONS.items():
        if name in written:
            lines += [f"![{caption}]({name})", ""]
    if "sizes" in tables:
        lines += _sizes_table(tables["sizes"])
    if "many" in tables:
        lines += _many_table(tables["many"])
    lines += _noisy_note([r for kind in ("sizes", "many") for r in tables.get(kind, [])])
    if "equal" in tables:
        lines += scale_regimes.equal_table_lines(tables["equal"])
    if "fp" in tables:
        lines += _fp_table(tables["fp"])
    return lines


_FIGURE_HEAD = ("| variant | timing | pos ns | neg ns | 50/50 ns | L1D misses pos / neg "
                "| accesses pos / neg | FP | insert ns/key |")


def _figure_cells(r):
    def pair(column):
        a, b = number(r, f"pos_{column}"), number(r, f"neg_{column}")
        if a is None and b is None:
            return UNAVAILABLE if r.get(f"pos_{column}") == UNAVAILABLE else "–"
        return f"{_fmt(a, '{:.2f}')} / {_fmt(b, '{:.2f}')}"
    variant = r["variant"] + (f" {NOISY_MARK}" if _noisy(r) else "")
    return [variant, r["timing"], _fmt(number(r, "pos_ns")), _fmt(number(r, "neg_ns")),
            _fmt(number(r, "mixed_ns")), pair("l1d_misses"), pair("accesses"),
            _fmt(number(r, "fp_rate"), "{:.5f}"), _fmt(number(r, "insert_ns_per_key"))]


def _noisy(r):
    return str(r.get("noisy") or "").strip().lower() == "yes"


def _noisy_note(rows):
    """What the mark of a noisy row in the tables above says, when one has it."""
    if not any(_noisy(r) for r in rows):
        return []
    target = number(rows[0], "noise_target")
    share = f"{100 * target:.0f} %" if target else "the run's noise target"
    return [f"{NOISY_MARK} after a variant: a noisy row (`noisy` in the CSV): the median of one of "
            f"its mixes is less sure than {share} over the rounds it kept, after any further rounds "
            "(docs/methodology.md); read its times as rough.", ""]


def _sizes_table(rows):
    timed = [r for r in rows if r["timing"] != "none"]
    if not timed:
        return []
    largest = max(int(r["m"]) for r in timed)
    at_largest = [r for r in timed if int(r["m"]) == largest]
    size = number(at_largest[0], "filter_bytes")
    where = caches.fits_text(size, caches.of_run(None, {"sizes": rows})) if size else "?"
    lines = [f"### The largest filter: m = {largest} bits ({where})", "", _machine_line(rows), "",
             _FIGURE_HEAD, "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    lines += ["| " + " | ".join(_figure_cells(r)) + " |" for r in at_largest]
    notes = _crossing_notes(timed)
    return lines + [""] + scale_regimes.insert_call_note(at_largest) + (notes + [""] if notes else [])


def _crossing_notes(rows):
    """Where a variant's query becomes faster than the one its row names, independent timing."""
    return [note for v in VARIANTS if v.faster_than
            for note in [_crossing_note(rows, v.name, v.faster_than)] if note]


def _crossing_note(rows, fast, slow):
    """Where fast's query becomes faster than slow's, independent timing."""
    by = {}
    for r in rows:
        if r["timing"] == "independent" and r["variant"] in (slow, fast):
            by.setdefault(int(r["m"]), {})[r["variant"]] = r
    sizes = sorted(m for m, v in by.items() if len(v) == 2)
    if not sizes:
        return ""
    parts = []
    for column, label in (("pos_ns", "positive"), ("neg_ns", "negative"), ("mixed_ns", "50/50")):
        faster = [m for m in sizes
                  if (number(by[m][fast], column) or math.inf) < (number(by[m][slow], column) or 0)]
        # from which size on it stays faster
        since = None
        for m in reversed(sizes):
            if m in faster:
                since = m
            else:
                break
        ratios = [number(by[m][fast], column) / number(by[m][slow], column) for m in sizes
                  if number(by[m][fast], column) and number(by[m][slow], column)]
        where = (f"from m = {since} bits on" if since is not None else "at no size")
        parts.append(f"{label} queries {where} ({fast}/{slow} {min(ratios):.2f}–{max(ratios):.2f})")
    return (f"{fast} faster than {slow} (k = " + by[sizes[0]][slow]["k"] + ", independent queries): "
            + "; ".join(parts) + ".")


def _many_table(rows):
    first = rows[0]
    total = max(number(r, "total_bytes") or 0 for r in rows)
    lines = ["### Many filters", "",
             f"{first['filters']} filters of m = {first['m']} bits, n = {first['n']} keys each "
             f"({_bytes(total)} of bit arrays, beside the filter objects); uniform: each query "
             "picks a filter at random, skewed: 80 % of the queries go to 20 % of the filters.", "",
             _machine_line(rows), "",
             "| pick " + _FIGURE_HEAD + " k |", "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        pick = r["mode"].replace("many_", "")
        lines.append("| " + " | ".join([pick] + _figure_cells(r) + [r["k"]]) + " |")
    return lines + [""]


def _fp_table(rows):
    lines = ["### False positives against bits per key", "",
             f"m = {rows[0]['m']} bits, {rows[0]['fp_keys']} absent keys per rate; "
             "model as in the sections above"
             + "".join(f" ({peer.model_text})" for peer in PEERS) + ".", "",
             "| variant | k | bits/key | FP measured | FP model | measured/model |",
             "|---|---:|---:|---:|---:|---:|"]
    for r in rows:
        fp, model = number(r, "fp_rate"), r.model
        ratio = fp / model if fp is not None and model else None
        lines.append(f"| {r['variant']} | {r['k']} | {_fmt(number(r, 'bits_per_key'), '{:.2f}')} | "
                     f"{_fmt(fp, '{:.6f}')} | {_fmt(model, '{:.6f}')} | {_fmt(ratio, '{:.3f}')} |")
    return lines + [""]
