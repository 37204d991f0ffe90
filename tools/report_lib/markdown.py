"""report.md: the tables, the notes and the embedded plots."""

import os

from .compare import RATIO_BAND, compare
from .plots import PLOT_MEASURES
from .sweeps import SWEEPS
from .variants import BY_NAME, VARIANTS

REPORT_NAME = "report.md"

_PLOT_CAPTIONS = {
    "fp": "False-positive rate against the model",
    "throughput": "Query throughput",
    "accesses": "Memory accesses per query",
}

_FLAG = "⚠"


def write_report(folder, results, warnings, summaries, plots, plots_missing=None,
                 results_dir=None):
    """Writes report.md into folder and returns its path.

    plots maps (sweep name, measure) to the PNG file names; plots_missing,
    when given, says why there are none; results_dir is the folder of the
    statistics files when it is not folder.
    """
    lines = ["# filter_bench results", "",
             "Three approximate membership filters over the same keys: bf, the standard Bloom "
             "filter (k bits anywhere in m bits); onemem, all k bits of a key in one 64-bit word; "
             "twinbit, k/2 words per key with two bits in each.", ""]
    lines += _files_section(results_dir or folder, summaries)
    if plots_missing:
        lines += [f"**No plots:** {plots_missing}", ""]
    lines += _list_section("Warnings", warnings + results.notes)
    lines += _summary_section(results)
    for sweep in SWEEPS:
        lines += _sweep_section(sweep, results.sweep_points(sweep.name), plots)
    lines += _unassigned_section(results.unassigned)
    lines += _models_section()
    path = os.path.join(folder, REPORT_NAME)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines).rstrip("\n") + "\n")
    return path


def _files_section(folder, summaries):
    lines = [f"Statistics files of `{os.path.abspath(folder)}`:", "",
             "| file | lines | skipped |", "|---|---:|---:|"]
    for s in summaries:
        lines.append(f"| {s.name} | {s.lines if s.lines else 'none'} | {s.skipped} |")
    return lines + [""]


def _list_section(title, items):
    if not items:
        return []
    return [f"## {title}", ""] + [f"- {item}" for item in items] + [""]


def _summary_section(results):
    lines = ["## Summary", "",
             f"measured/model should lie within {RATIO_BAND[0]}–{RATIO_BAND[1]} on random keys; "
             f"points outside are marked {_FLAG} in the sweep tables.", "",
             "| sweep | variant | points | measured/model | outside the band | median Mq/s |",
             "|---|---|---:|---|---:|---|"]
    for sweep in SWEEPS:
        for variant in VARIANTS:
            points = results.sweep_points(sweep.name).get(variant.name, [])
            if not points:
                continue
            ratios = [c.ratio for c in map(compare, points) if c.ratio is not None]
            flagged = sum(compare(p).outside_band for p in points)
            speeds = [p.qps / 1e6 for p in points if p.qps is not None]
            lines.append(f"| {sweep.name} | {variant.name} | {len(points)} | "
                         f"{_range(ratios, '{:.3f}')} | {flagged} | {_range(speeds, '{:.2f}')} |")
    return lines + [""]


def _range(values, fmt):
    if not values:
        return "–"
    low, high = min(values), max(values)
    return fmt.format(low) if low == high else f"{fmt.format(low)} – {fmt.format(high)}"


def _sweep_section(sweep, per_variant, plots):
    points = [p for v in VARIANTS for p in per_variant.get(v.name, [])]
    lines = [f"## {sweep.name} sweep: {sweep.setting}", ""]
    if not points:
        return lines + ["No lines of this sweep.", ""]
    xs = sorted({p.x for p in points})
    lines += [f"Swept: {sweep.axis_label}, {xs[0]} to {xs[-1]} ({len(xs)} values).", ""]
    for measure in PLOT_MEASURES:
        name = plots.get((sweep.name, measure))
        if name:
            lines += [f"![{_PLOT_CAPTIONS[measure]}, {sweep.name} sweep]({name})", ""]
    lines += _twinbit_note(per_variant.get("twinbit", []))
    lines += _flagged_list(points)
    lines += _sweep_table(points)
    return lines + ["", "k is the k of the line: for twinbit the words per key, half the sweep's k.", ""]


def _twinbit_note(points):
    points = [p for p in points if p.fp is not None and compare(p).model is not None]
    if not points:
        return []
    comparisons = [compare(p) for p in points]
    g_values = sorted({c.g for c in comparisons})
    if g_values == [1]:
        return ["twinbit: the word count W = m/64 + 1 is odd at every point (g = gcd(W, 64) = 1), "
                "so its model is the plain two-bits-per-word one.", ""]
    words = sorted({p.m // 64 + 1 for p in points})
    g = max(g_values)
    over_ideal = [c.model / c.ideal for c in comparisons if c.ideal > 0]
    measured_over_ideal = [p.fp / c.ideal for p, c in zip(points, comparisons) if c.ideal > 0]
    shares = [100.0 * c.in_class_share for c in comparisons]
    return [
        f"**twinbit and the residue class:** W = {_join(words)} words, g = gcd(W, 64) = {g}. "
        f"The word index and the first bit come from one hash value, so every first bit set in a "
        f"word lies in the same residue class modulo {g}, {64 // g} of its 64 bit numbers. "
        f"The {63 // g} of 63 offsets that are multiples of {g} put the second bit into that "
        f"already crowded class: these {100.0 * (63 // g) / 63:.0f} % of the queried keys give "
        f"{_range(shares, '{:.0f}')} % of the false positives in the model. "
        f"The model is {_range(over_ideal, '{:.1f}')} × the ideal two-bits-per-word rate "
        f"(g = 1, dotted in the plot); measured/ideal is {_range(measured_over_ideal, '{:.1f}')}.",
        ""]


def _join(values):
    return ", ".join(str(v) for v in values)


def _flagged_list(points):
    flagged = [(p, compare(p)) for p in points if compare(p).outside_band]
    if not flagged:
        return [f"Every measured/model ratio lies within {RATIO_BAND[0]}–{RATIO_BAND[1]}.", ""]
    items = [f"{p.variant} at m = {p.m}, n = {p.n}, k = {p.k}: {c.ratio:.3f}" for p, c in flagged]
    return [f"{_FLAG} **measured/model outside {RATIO_BAND[0]}–{RATIO_BAND[1]}** "
            f"(on random keys a fault in a filter, in the key file or in the model): "
            + "; ".join(items) + ".", ""]


_TABLE_HEAD = [
    "| variant | m | n | k | FP measured | FP model | measured/model | bits/key "
    "| bits/key ÷ log2(1/FP) | Mq/s (runs) | accesses/query |",
    "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
]


def _sweep_table(points):
    lines = list(_TABLE_HEAD)
    for p in points:
        c = compare(p)
        lines.append("| " + " | ".join([
            p.variant, str(p.m), str(p.n), str(p.k),
            _fmt(p.fp, "{:.6f}"), _fmt(c.model, "{:.6f}"), _ratio(c),
            f"{c.bits_per_key:.2f}", _fmt(c.over_minimum, "{:.2f}"),
            _speed(p), _accesses(p),
        ]) + " |")
    return lines


def _fmt(value, fmt):
    return "–" if value is None else fmt.format(value)


def _ratio(c):
    if c.ratio is None:
        return "–"
    text = f"{c.ratio:.3f}"
    return f"{_FLAG} **{text}**" if c.outside_band else text


def _speed(p):
    if p.qps is None:
        return "–"
    return f"{p.qps / 1e6:.2f} ({p.speed_lines})"


def _accesses(p):
    if "access" not in BY_NAME[p.variant].measures:
        return "1 (by construction)"
    return _fmt(p.accesses, "{:.3f}")


def _unassigned_section(records):
    if not records:
        return []
    lines = ["## Lines that fit no sweep", "",
             "Where the lines of each sweep lie: " + "; ".join(s.description for s in SWEEPS)
             + ". These lines fit none of them.", "",
             "| file | line | text |", "|---|---:|---|"]
    for r in records:
        lines.append(f"| {r.file} | {r.line_no} | `{r.text}` |")
    return lines + [""]


def _models_section():
    return [
        "## The models",
        "",
        "Expected false-positive rates on random keys; W = ⌊m/64⌋ + 1 words, "
        "Bin(j; N, p) the binomial probability.",
        "",
        "- bf: (1 − (1 − 1/m)^(k·n))^k.",
        "- onemem: a word receives j keys with probability Bin(j; n, 1/W); its k·j bit numbers, "
        "drawn with replacement, set S distinct bits (the occupancy distribution), and a query "
        "passes with probability (S/64)^k: Σ_j Bin(j; n, 1/W) · E[(S/64)^k].",
        "- twinbit with k words per key: a word receives j hits with probability Bin(j; k·n, 1/W); "
        "g = gcd(W, 64) and r = 64/g. Pa = 1 − (1/r + (1 − 1/r)/63); for an offset that is a "
        "multiple of g, Pab = (r − 2)/r · 61/63 and a word passes with "
        "s_in = Σ_j Bin(j) · (1 − 2·Pa^j + Pab^j); otherwise Pb = 62/63, "
        "Pab' = (r − 1)/r · 61/63 and s_out = Σ_j Bin(j) · (1 − Pa^j − Pb^j + Pab'^j). "
        "The rate is (⌊63/g⌋ · s_in^k + (63 − ⌊63/g⌋) · s_out^k) / 63; "
        "g = 1 gives the ideal two-bits-per-word filter.",
        "- bits/key counts the bits the filter holds: m for bf, 64·W for the others; divided by "
        "log2(1/FP) it is the factor above the information-theoretic minimum.",
        "- Repeated runs: throughput is the median of a triple's lines (their count in "
        "brackets); false-positive and memory-access lines should repeat exactly, and the "
        "latest is used.",
        "",
    ]
