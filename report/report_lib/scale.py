"""The filter_scale section of the report: the filters past the caches.

Reads scale_sizes.csv, scale_many.csv and scale_fp.csv of the results folder
(written by filter_scale) and appends to report.md: ns per query against
filter bytes with the cache sizes marked, hardware misses beside the counted
accesses, the many-filter table and the false-positive rate against bits
per key with each variant's model. Nothing is written when no file exists.
"""

import csv
import io
import math
import os
import sys

from . import models, outputs, statfiles

FILES = {"sizes": "scale_sizes.csv", "many": "scale_many.csv", "fp": "scale_fp.csv"}
MIXES = (("pos", "positive"), ("neg", "negative"), ("mixed", "50/50"))
COLOURS = {"bf": "tab:blue", "onemem": "tab:orange", "twinbit": "tab:green",
           "libbloom": "tab:purple"}
MARKERS = {"bf": "o", "onemem": "s", "twinbit": "^", "libbloom": "D"}
FIGURE_INCHES = (11.0, 5.0)
DPI = 100
UNAVAILABLE = "unavailable"


# At most this much of each CSV file is read: a run of filter_scale writes
# a few hundred rows of some 600 bytes.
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


def read_rows(folder, warnings=None):
    """{"sizes" | "many" | "fp": [row dict]} for the files that exist;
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
            tables[kind] = list(csv.DictReader(io.StringIO(text, newline="")))
        except csv.Error as error:
            warnings.append(f"{name}: skipped: {error}")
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


def model_rate(row):
    """Expected false-positive rate of a row's filter on random keys."""
    variant = row.get("variant")
    try:
        m, n, k = int(row["m"]), int(row["n"]), int(row["k"])
    except (KeyError, TypeError, ValueError):
        return None
    if n == 0:
        return None
    model = {"bf": models.bloom_rate, "onemem": models.onemem_rate,
             "twinbit": models.twinbit_rate}.get(variant)
    if model is not None and models.outside_limits(model, m, n, k):
        return None  # a sum too long to compute
    if variant == "bf":
        return models.bloom_rate(m, n, k)
    if variant == "onemem":
        return models.onemem_rate(m, n, k)
    if variant == "twinbit":
        return models.twinbit_rate(m, n, k)
    if variant == "libbloom":  # a standard Bloom filter of its own bits and k
        bits = round(float(row["bits_per_key"]) * n)
        return models.bloom_rate(bits, n, k)
    return None


def variants_of(rows):
    order = list(COLOURS)
    names = {r["variant"] for r in rows}
    return [v for v in order if v in names] + sorted(names - set(order))


def append_to_report(report_path, folder, plt, log=None):
    """Appends the section to report_path; returns the PNG names written."""
    warnings = []
    tables = read_rows(folder, warnings)
    for text in warnings:
        print(f"report: warning: {text}", file=log or sys.stderr)
    if not tables:
        return []
    written = []
    if plt is not None:
        written = render_plots(plt, tables, os.path.dirname(report_path) or ".")
    lines = section_lines(tables, written)
    outputs.append_text(report_path, "\n" + "\n".join(lines).rstrip("\n") + "\n")
    return written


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
            f"{load}. Each time is the median of {first.get('repetitions')} repetitions of at least "
            f"{first.get('repetition_ms')} ms after an untimed one. One lookup2 hash of a 13-byte key: "
            f"{number(first, 'hash_ns') or 0:.1f} ns. Hardware counters that could not count: "
            f"{missing}.")


def _bytes(value):
    if value is None or value <= 0:
        return "?"
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size:
            return f"{value / size:.4g} {unit}"
    return f"{value:.0f} B"


def _fmt(value, fmt="{:.1f}"):
    return "–" if value is None else fmt.format(value)


def section_lines(tables, written=()):
    all_rows = [r for rows in tables.values() for r in rows]
    lines = ["## Past the caches (filter_scale)", "",
             "Written by filter_scale (see the README): the filters as classes, per-key queries, "
             "keys made on the fly; positive, negative and 50/50 queries timed apart.", ""]
    problems = []
    for r in all_rows:
        if r.get("below_hash_floor"):
            problems.append(f"{r['variant']} {r['mode']} {r['timing']} m = {r['m']}: "
                            f"{r['below_hash_floor']} queries timed below the cost of their hashes")
        if (number(r, "false_negatives") or 0) > 0:
            problems.append(f"{r['variant']} {r['mode']} m = {r['m']}: "
                            f"{r['false_negatives']} inserted keys answered 0")
    if problems:
        lines += ["**Problems:**", ""] + [f"- {p}" for p in problems] + [""]
    for name, caption in (("scale_ns_per_query.png", "ns per query against filter bytes"),
                          ("scale_misses.png", "L1D misses and counted accesses per query"),
                          ("scale_fp.png", "false-positive rate against bits per key")):
        if name in written:
            lines += [f"![{caption}]({name})", ""]
    if "sizes" in tables:
        lines += _sizes_table(tables["sizes"])
    if "many" in tables:
        lines += _many_table(tables["many"])
    if "fp" in tables:
        lines += _fp_table(tables["fp"])
    return lines


_FIGURE_HEAD = ("| variant | timing | pos ns | neg ns | 50/50 ns | L1D misses pos / neg "
                "| accesses pos / neg | FP |")


def _figure_cells(r):
    def pair(column):
        a, b = number(r, f"pos_{column}"), number(r, f"neg_{column}")
        if a is None and b is None:
            return UNAVAILABLE if r.get(f"pos_{column}") == UNAVAILABLE else "–"
        return f"{_fmt(a, '{:.2f}')} / {_fmt(b, '{:.2f}')}"
    return [r["variant"], r["timing"], _fmt(number(r, "pos_ns")), _fmt(number(r, "neg_ns")),
            _fmt(number(r, "mixed_ns")), pair("l1d_misses"), pair("accesses"),
            _fmt(number(r, "fp_rate"), "{:.5f}")]


def _sizes_table(rows):
    timed = [r for r in rows if r["timing"] != "none"]
    if not timed:
        return []
    largest = max(int(r["m"]) for r in timed)
    at_largest = [r for r in timed if int(r["m"]) == largest]
    lines = [f"### The largest filter: m = {largest} bits "
             f"({_bytes(number(at_largest[0], 'filter_bytes'))})", "", _machine_line(rows), "",
             _FIGURE_HEAD, "|---|---|---:|---:|---:|---:|---:|---:|"]
    lines += ["| " + " | ".join(_figure_cells(r)) + " |" for r in at_largest]
    note = _crossing_note(timed)
    return lines + ([""] + [note] if note else []) + [""]


def _crossing_note(rows):
    """Where onemem's query becomes faster than bf's, independent timing."""
    by = {}
    for r in rows:
        if r["timing"] == "independent" and r["variant"] in ("bf", "onemem"):
            by.setdefault(int(r["m"]), {})[r["variant"]] = r
    sizes = sorted(m for m, v in by.items() if len(v) == 2)
    if not sizes:
        return ""
    parts = []
    for column, label in (("pos_ns", "positive"), ("neg_ns", "negative"), ("mixed_ns", "50/50")):
        faster = [m for m in sizes
                  if (number(by[m]["onemem"], column) or math.inf) < (number(by[m]["bf"], column) or 0)]
        # from which size on onemem stays faster
        since = None
        for m in reversed(sizes):
            if m in faster:
                since = m
            else:
                break
        ratios = [number(by[m]["onemem"], column) / number(by[m]["bf"], column) for m in sizes
                  if number(by[m]["onemem"], column) and number(by[m]["bf"], column)]
        where = (f"from m = {since} bits on" if since is not None else "at no size")
        parts.append(f"{label} queries {where} (onemem/bf {min(ratios):.2f}–{max(ratios):.2f})")
    return ("onemem faster than bf (k = " + by[sizes[0]]["bf"]["k"] + ", independent queries): "
            + "; ".join(parts) + ".")


def _many_table(rows):
    first = rows[0]
    total = max(number(r, "total_bytes") or 0 for r in rows)
    lines = ["### Many filters", "",
             f"{first['filters']} filters of m = {first['m']} bits, n = {first['n']} keys each "
             f"({_bytes(total)} of bit arrays, beside the filter objects); uniform: each query "
             "picks a filter at random, skewed: 80 % of the queries go to 20 % of the filters.", "",
             _machine_line(rows), "",
             "| pick " + _FIGURE_HEAD + " k |", "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        pick = r["mode"].replace("many_", "")
        lines.append("| " + " | ".join([pick] + _figure_cells(r) + [r["k"]]) + " |")
    return lines + [""]


def _fp_table(rows):
    lines = ["### False positives against bits per key", "",
             f"m = {rows[0]['m']} bits, {rows[0]['fp_keys']} absent keys per rate; "
             "model as in the sections above (libbloom: a standard Bloom filter of its own bits "
             "and k).", "",
             "| variant | k | bits/key | FP measured | FP model | measured/model |",
             "|---|---:|---:|---:|---:|---:|"]
    for r in rows:
        fp, model = number(r, "fp_rate"), model_rate(r)
        ratio = fp / model if fp is not None and model else None
        lines.append(f"| {r['variant']} | {r['k']} | {_fmt(number(r, 'bits_per_key'), '{:.2f}')} | "
                     f"{_fmt(fp, '{:.6f}')} | {_fmt(model, '{:.6f}')} | {_fmt(ratio, '{:.3f}')} |")
    return lines + [""]


def _mark_caches(ax, row):
    for name, column in (("L1d", "l1d_bytes"), ("L2", "l2_bytes"), ("L3", "l3_bytes")):
        size = number(row, column)
        if size:
            ax.axvline(size, color="grey", linestyle=":", linewidth=1.0)
            ax.text(size, 0.98, f" {name}", transform=ax.get_xaxis_transform(),
                    va="top", ha="left", fontsize="small", color="grey")


def render_plots(plt, tables, folder):
    written = []
    sizes = [r for r in tables.get("sizes", []) if r["timing"] != "none"]
    if sizes:
        written.append(_plot_ns(plt, sizes, folder))
        written.append(_plot_misses(plt, sizes, folder))
    fp_rows = tables.get("fp", [])
    if fp_rows:
        written.append(_plot_fp(plt, fp_rows, folder))
    return written


def _series(rows, variant, timing, column):
    points = sorted((number(r, "filter_bytes"), number(r, column)) for r in rows
                    if r["variant"] == variant and r["timing"] == timing)
    return [p for p in points if p[0] is not None and p[1] is not None]


def _plot_against_bytes(plt, rows, folder, name, title, ylabel, draw):
    """Positive and negative queries side by side against filter bytes (log
    x, the caches marked); draw(ax, variant, mix) plots one variant's lines."""
    fig, axes = plt.subplots(1, 2, figsize=FIGURE_INCHES, dpi=DPI, layout="constrained", sharey=True)
    for ax, (mix, label) in zip(axes, MIXES[:2]):
        for variant in variants_of(rows):
            draw(ax, variant, mix)
        ax.set_xscale("log", base=2)
        ax.set_title(title.format(label))
        ax.set_xlabel("filter bytes (log)")
        ax.grid(True, alpha=0.35)
        _mark_caches(ax, rows[0])
    axes[0].set_ylabel(ylabel)
    axes[0].set_ylim(bottom=0)
    axes[1].legend(fontsize="small", loc="upper left")
    outputs.save_figure(plt, fig, folder, name, DPI)
    return name


def _plot_ns(plt, rows, folder):
    def draw(ax, variant, mix):
        for timing, style in (("independent", "-"), ("dependent", "--")):
            points = _series(rows, variant, timing, f"{mix}_ns")
            if points:
                ax.plot([p[0] for p in points], [p[1] for p in points], linestyle=style,
                        marker=MARKERS.get(variant, "o"), markersize=4,
                        color=COLOURS.get(variant), label=f"{variant} {timing}")
    return _plot_against_bytes(plt, rows, folder, "scale_ns_per_query.png", "{} queries",
                               "ns per query (median)", draw)


def _plot_misses(plt, rows, folder):
    def draw(ax, variant, mix):
        colour = COLOURS.get(variant)
        misses = _series(rows, variant, "independent", f"{mix}_l1d_misses")
        if misses:
            ax.plot([p[0] for p in misses], [p[1] for p in misses], marker=MARKERS.get(variant, "o"),
                    markersize=4, color=colour, label=f"{variant} L1D misses")
        accesses = _series(rows, variant, "independent", f"{mix}_accesses")
        if accesses:
            ax.plot([p[0] for p in accesses], [p[1] for p in accesses], linestyle=":",
                    color=colour, label=f"{variant} counted accesses")
    return _plot_against_bytes(plt, rows, folder, "scale_misses.png",
                               "{} queries (independent)", "per query", draw)


def _plot_fp(plt, rows, folder):
    fig, ax = plt.subplots(figsize=(9.0, 6.0), dpi=DPI, layout="constrained")
    for variant in variants_of(rows):
        mine = sorted((r for r in rows if r["variant"] == variant), key=lambda r: number(r, "bits_per_key"))
        xs = [number(r, "bits_per_key") for r in mine]
        measured = [number(r, "fp_rate") for r in mine]
        modelled = [model_rate(r) for r in mine]
        colour = COLOURS.get(variant)
        ax.plot(xs, [y if y else math.nan for y in measured], marker=MARKERS.get(variant, "o"),
                color=colour, label=f"{variant} measured")
        ax.plot(xs, [y if y else math.nan for y in modelled], linestyle="--", color=colour,
                label=f"{variant} model")
    ax.set_yscale("log")
    ax.set_xlabel("bits per key")
    ax.set_ylabel("false-positive rate")
    ax.set_title(f"False-positive rate against bits per key (m = {rows[0]['m']} bits)")
    ax.grid(True, which="major", alpha=0.35)
    ax.legend(fontsize="small")
    name = "scale_fp.png"
    outputs.save_figure(plt, fig, folder, name, DPI)
    return name
