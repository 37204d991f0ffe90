"""report.md: the tables, the notes and the embedded plots."""

import os

from . import caches, field_section, findings, fp_interval, fp_scatter, run_record, scale_section, throughput, variants
from .plots import PLOT_MEASURES
from .sweeps import SWEEPS

REPORT_NAME = "report.md"

_PLOT_CAPTIONS = {
    "fp": "False-positive rate against the model",
    "throughput": "Query throughput",
    "accesses": "Memory accesses per query",
}

_FLAG = "⚠"
# The table of lines that fit no sweep lists this many, then counts the rest.
MAX_UNASSIGNED_ROWS = 100


def report_lines(report, plots, plots_missing=None):
    """The lines of report.md.

    report is the pipeline's Points; plots maps (sweep name, measure) to the
    PNG file names and "scale" to those of filter_scale; plots_missing, when
    given, says why there are none.
    """
    results = report.results
    lines = ["# filter_bench results", "",
             f"{_count_word(len(variants.VARIANTS))} approximate membership filters over the "
             "same keys: " + "; ".join(v.summary for v in variants.VARIANTS) + ".", ""]
    lines += findings.section(findings.findings(report))
    lines += _record_section(report.jobs, report.record_error, report.clock_summary)
    if plots_missing:
        lines += [f"**No plots:** {plots_missing}", ""]
    lines += _list_section("Warnings", report.warnings + results.notes)
    if report.scale:
        lines += field_section.lines(report.scale, plots.get("scale", ()))
    lines += _files_section(report.results_dir, report.summaries)
    lines += _summary_section(results)
    for sweep in SWEEPS:
        lines += _sweep_section(sweep, results.sweep_points(sweep.name), plots, report.sizes,
                                bool(report.scale))
    lines += _unassigned_section(results.unassigned)
    lines += _models_section(report.scale)
    if report.scale:
        lines += scale_section.lines(report.scale, plots.get("scale", ()))
    return lines


def _count_word(count):
    words = ("No", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine")
    return words[count] if count < len(words) else str(count)


def _record_section(jobs, error, clock_summary=None):
    if error:
        return [f"**Run record:** {error}.", ""]
    if not jobs:
        return [f"No run record ({run_record.RECORD_NAME}): the folder was not written by "
                "tools/run_benchmark, so machine, build and key file are unknown.", ""]
    rows = run_record.describe(jobs[-1])
    if clock_summary:
        rows.append(("clock", f"{clock_summary[0]:.2f} GHz median over the runs "
                              f"({clock_summary[1]:.2f}–{clock_summary[2]:.2f}), probed on the "
                              f"runs' CPU before and after each run (`clock.tsv`); the tables' "
                              f"cycles per query use each run's clock"))
    lines = ["## Run record", "", f"From `{run_record.RECORD_NAME}`, the latest main job:", "",
             "| | |", "|---|---|"] + [f"| {name} | {value} |" for name, value in rows] + [""]
    if len(jobs) > 1:
        lines += [f"The statistics files hold the lines of {len(jobs)} main jobs: "
                  + "; ".join(run_record.short_text(j) for j in jobs) + ".", ""]
        if len({str((j.get("key_file") or {}).get("sha256")) for j in jobs}) > 1:
            lines += ["**The jobs used different key files**: their false-positive and "
                      "memory-access lines cannot be compared.", ""]
    return lines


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
             "Per sweep and variant, the ranges over its points. The measured/model ratio of "
             "the false-positive rate should lie within each point's band, the scatter expected "
             "between random filter builds (see The models); points outside are marked "
             f"{_FLAG} in the sweep tables. Throughput points whose "
             f"interquartile range exceeds {throughput.NOISY_IQR:.0%} of their median are "
             f"marked {throughput.NOISY_MARK} (too noisy to read).", "",
             "| sweep | variant | points | measured/model | outside the band | median Mq/s "
             "| throughput CV | too noisy |",
             "|---|---|---:|---|---:|---|---|---:|"]
    for sweep in SWEEPS:
        for variant in variants.VARIANTS:
            points = results.sweep_points(sweep.name).get(variant.name, [])
            if not points:
                continue
            ratios = [p.check.ratio for p in points if p.check.ratio is not None]
            flagged = sum(p.check.outside_band for p in points)
            speeds = [p.qps / 1e6 for p in points if p.qps is not None]
            cvs = [100.0 * p.qps_cv for p in points if p.qps_cv is not None and p.speed_lines > 1]
            noisy = sum(throughput.too_noisy(p) for p in points)
            lines.append(f"| {sweep.name} | {variant.name} | {len(points)} | "
                         f"{_range(ratios, '{:.3f}')} | {flagged} | {_range(speeds, '{:.2f}')} | "
                         f"{_range(cvs, '{:.0f} %')} | {noisy} |")
    return lines + [""]


def _range(values, fmt):
    if not values:
        return "–"
    low, high = min(values), max(values)
    return fmt.format(low) if low == high else f"{fmt.format(low)} – {fmt.format(high)}"


# What filter_bench times at each point: passes over keys 0 .. 2n - 1 of the
# key file, the first n inserted (driver/experiment.h).
TIMED_PASSES = 10


def _setting(points, sizes, inserts_elsewhere=False):
    """Where the sweep's filters sit and what its timed queries are."""
    held = []
    for variant in variants.VARIANTS:
        mine = [variant.bits_used(p.m) / 8 for p in points if p.variant == variant.name]
        if mine:
            low, high = min(mine), max(mine)
            held.append(f"{variant.name} {caches.show_bytes(low)}"
                        + (f" to {caches.show_bytes(high)}" if high != low else ""))
    largest = max(variants.BY_NAME[p.variant].bits_used(p.m) / 8 for p in points)
    level = caches.level_of(largest, sizes)
    where = ("the cache sizes are unknown (no run record)" if level is None
             else f"the largest {caches.fits_text(largest, sizes)}")
    ns = sorted({p.n for p in points})
    return (f"Setting: one filter per point holding {', '.join(held)} ({where}), built from "
            f"the first n keys of the key file. The timed queries are {TIMED_PASSES} passes over "
            f"the first 2n keys, half inserted and half absent (50/50), "
            f"{2 * TIMED_PASSES}·n = {2 * TIMED_PASSES * ns[0]}"
            + (f" to {2 * TIMED_PASSES * ns[-1]}" if len(ns) > 1 else "")
            + " queries a line; ns/query is 1000 over Mq/s, cycles/query uses the clock of "
            "each line's run. filter_bench does not time the inserts"
            + (" (filter_scale's section below gives insert ns per key)." if inserts_elsewhere
               else "."))


def _sweep_section(sweep, per_variant, plots, sizes=None, inserts_elsewhere=False):
    points = [p for v in variants.VARIANTS for p in per_variant.get(v.name, [])]
    lines = [f"## {sweep.name} sweep: {sweep.setting}", ""]
    if not points:
        return lines + ["No lines of this sweep.", ""]
    xs = sorted({p.x for p in points})
    lines += [f"Swept: {sweep.axis_label}, {xs[0]} to {xs[-1]} ({len(xs)} values).", "",
              _setting(points, sizes or {}, inserts_elsewhere), ""]
    for measure in PLOT_MEASURES:
        name = plots.get((sweep.name, measure))
        if name:
            lines += [f"![{_PLOT_CAPTIONS[measure]}, {sweep.name} sweep]({name})", ""]
    for variant in variants.VARIANTS:
        if variant.class_terms is not None:
            lines += _class_note(variant, per_variant.get(variant.name, []))
    lines += _flagged_list(points)
    lines += [f"FP measured over the {fp_scatter.MAX_KEYS:,} − n absent keys of the key file, with "
              "its 95 % interval (Wilson); the band is that of measured/model (The models).", ""]
    lines += _sweep_table(points)
    handed = "; ".join(f"for {v.name} {v.handed_k_text}" for v in variants.VARIANTS
                       if v.k_divisor != 1)
    return lines + [""] + ([f"k is the k of the line: {handed}.", ""] if handed else [])


def _class_note(variant, points):
    """The residue class effect of a variant whose model has one."""
    points = [p for p in points if p.fp is not None and p.check.model is not None]
    if not points:
        return []
    comparisons = [p.check for p in points]
    g_values = sorted({c.g for c in comparisons})
    if g_values == [1]:
        return [f"{variant.name}: the word count W = m/64 + 1 is odd at every point (g = gcd(W, 64) = 1), "
                "so its model is the plain two-bits-per-word one.", ""]
    words = sorted({p.m // 64 + 1 for p in points})
    g = max(g_values)
    over_ideal = [c.model / c.ideal for c in comparisons if c.ideal > 0]
    measured_over_ideal = [p.fp / c.ideal for p, c in zip(points, comparisons) if c.ideal > 0]
    shares = [100.0 * c.in_class_share for c in comparisons]
    return [
        f"**{variant.name} and the residue class:** W = {_join(words)} words, g = gcd(W, 64) = {g}. "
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
    flagged = [(p, p.check) for p in points if p.check.outside_band]
    if not flagged:
        return ["Every measured/model ratio lies within its point's band.", ""]
    items = [f"{p.variant} at m = {p.m}, n = {p.n}, k = {p.k}: {c.ratio:.3f} "
             f"(band {_band(c)})" for p, c in flagged]
    return [f"{_FLAG} **measured/model outside the band of random filter builds** "
            f"(on random keys a fault in a filter, in the key file or in the model): "
            + "; ".join(items) + ".", ""]


def _band(c):
    return "–" if c.band is None else f"{c.band[0]:.3f}–{c.band[1]:.3f}"


_TABLE_HEAD = [
    "| variant | m | n | k | FP measured [95 %] | FP model | measured/model | band | bits/key "
    "| bits/key ÷ log2(1/FP) | Mq/s median (lines) | ns/query | Mq/s quartiles | CV "
    "| cycles/query | accesses/query |",
    "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
]


def _sweep_table(points):
    lines = list(_TABLE_HEAD)
    for p in points:
        c = p.check
        lines.append("| " + " | ".join([
            p.variant, str(p.m), str(p.n), str(p.k),
            _fp_text(p), _fmt(c.model, "{:.6f}"), _ratio(c), _band(c),
            f"{c.bits_per_key:.2f}", _fmt(c.over_minimum, "{:.2f}"),
            _speed(p), _fmt(1e9 / p.qps if p.qps else None, "{:.1f}"), _quartiles(p), _cv(p),
            _fmt(p.cpq, "{:.0f}"), _accesses(p),
        ]) + " |")
    return lines


def _fmt(value, fmt):
    return "–" if value is None else fmt.format(value)


def _fp_text(p):
    """The point's rate with its 95 % interval over its MAX_KEYS − n absent keys."""
    rate = fp_interval.of_counts(p.fp, fp_scatter.MAX_KEYS - p.n)
    return "–" if rate is None else f"{p.fp:.6f} [{rate.low:.6f}–{rate.high:.6f}]"


def _ratio(c):
    if c.ratio is None:
        return "–"
    text = f"{c.ratio:.3f}"
    return f"{_FLAG} **{text}**" if c.outside_band else text


def _speed(p):
    if p.qps is None:
        return "–"
    mark = f" {throughput.NOISY_MARK}" if throughput.too_noisy(p) else ""
    return f"{p.qps / 1e6:.2f} ({p.speed_lines}){mark}"


def _quartiles(p):
    if p.qps is None or p.speed_lines < 2:
        return "–"
    return f"{p.qps_q1 / 1e6:.2f}–{p.qps_q3 / 1e6:.2f}"


def _cv(p):
    if p.qps_cv is None or p.speed_lines < 2:
        return "–"
    return f"{100.0 * p.qps_cv:.0f} %"


def _accesses(p):
    if p.by_construction is not None:
        return f"{p.by_construction:g} (by construction)"
    if "access" not in variants.BY_NAME[p.variant].measures:
        return "n/a (not counted)"   # and not known by construction
    return _fmt(p.accesses, "{:.3f}")


def _unassigned_section(records):
    if not records:
        return []
    lines = ["## Lines that fit no sweep", "",
             "Where the lines of each sweep lie: " + "; ".join(s.description for s in SWEEPS)
             + ". These lines fit none of them.", "",
             "| file | line | text |", "|---|---:|---|"]
    for r in records[:MAX_UNASSIGNED_ROWS]:
        lines.append(f"| {r.file} | {r.line_no} | `{r.text}` |")
    rest = records[MAX_UNASSIGNED_ROWS:]
    if rest:
        per_file = {}
        for r in rest:
            per_file[r.file] = per_file.get(r.file, 0) + 1
        lines += ["", f"{len(rest)} more lines fit no sweep, not listed: "
                  + ", ".join(f"{count} in {name}" for name, count in per_file.items()) + "."]
    return lines + [""]


def _peer_models(scale):
    """The models of the peers filter_scale's rows name, one line each."""
    names = {r["variant"] for rows in (scale.tables.values() if scale else ()) for r in rows}
    return [f"- {p.model_text}." if p.model_text.startswith(p.name + ":") else f"- {p.name}, {p.model_text}."
            for p in variants.PEERS if p.name in names]


def _models_section(scale=None):
    return [
        "## The models",
        "",
        "Expected false-positive rates on random keys; W = ⌊m/64⌋ + 1 words, "
        "Bin(j; N, p) the binomial probability.",
        "",
    ] + [f"- {v.model_text}" for v in variants.VARIANTS] + _peer_models(scale) + [
        "- The band of measured/model: one experiment builds one filter, so its rate is one "
        "draw from the scatter between random filter builds (plus the binomial scatter of its "
        "MAX_KEYS − n queries). That scatter is computed analytically: bf's rate is (X/m)^k of "
        "its X set bits, whose variance the occupancy of m bins gives; onemem's and twinbit's "
        "rates are means over the W words of a word term (onemem (S/64)^k; twinbit, with r = "
        "64/g class positions holding A set bits and B others, k/63 · (s_in^(k−1) A(A−1) + "
        "s_out^(k−1) A·B)/r, the delta method), whose variance comes from the word's occupancy "
        "distribution, the words independent apart from their fixed total of keys or hits. "
        f"The band is 1 ± ({fp_scatter.Z_LIMIT:g} sd + {fp_scatter.MODEL_TOLERANCE:.0%}); "
        "a simulation of 400 random builds gave the same sd within 7 %.",
        "- bits/key counts the bits the filter holds: m for bf, 64·W for the others; divided by "
        "log2(1/FP) it is the factor above the information-theoretic minimum.",
        "- Repeated runs: throughput is the median of a triple's lines (their count in "
        "brackets), with the quartiles and the coefficient of variation (standard deviation "
        "over mean) of the lines; the plots draw the interquartile range. "
        f"{throughput.NOISY_MARK} marks a point whose interquartile range exceeds "
        f"{throughput.NOISY_IQR:.0%} of its median. False-positive and memory-access lines "
        "should repeat exactly, and the latest is used.",
        "",
    ]
