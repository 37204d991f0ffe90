"""What a run found, in a few lines written from its own figures.

Each line is computed from the points of the run (and filter_scale's CSV
files when present): the fastest variant of each sweep, the accuracy per
bit of each variant, where twinbit's word count puts its second bits into
one residue class (so that its rate there measures that, not the design),
and which variant is fastest once the filters leave the caches. report.md
opens with them; `report --findings` also prints them, as tools/run_benchmark
does at its end.
"""

import statistics

from . import caches, claims, field, fp_interval, models, scale_threads, variants
from .scale_csv import number
from .sweeps import SWEEPS


def _reference():
    """The filter the others are set against: the table's first row."""
    return variants.VARIANTS[0]

TITLE = "Findings"


def _median(values):
    return statistics.median(values) if values else None


def _span(values, fmt="{:.2f}", unit=""):
    low, high = min(values), max(values)
    if fmt.format(low) == fmt.format(high):
        return fmt.format(low) + unit
    return f"{fmt.format(low)}–{fmt.format(high)}{unit}"


def _names(items):
    return ", ".join(items[:-1]) + (" and " if len(items) > 1 else "") + items[-1]


def _speed_part(per_variant):
    """The fastest variant of a sweep by ns per query, counted only at the
    points where it is faster than every other beyond their spreads (the
    quartiles of the lines), with its false-positive rate beside it; None
    without a point that two variants share."""
    by_x = {}
    for variant, points in per_variant.items():
        for p in points:
            if p.qps is not None:
                by_x.setdefault(p.x, {})[variant] = p
    shared = {x: v for x, v in by_x.items() if len(v) > 1}
    if not shared:
        return None
    calls = {x: claims.fastest({name: claims.of_throughput(p) for name, p in per.items()})
             for x, per in shared.items()}
    judged = {x: call for x, call in calls.items()
              if all(claims.of_throughput(p).has_spread for p in shared[x].values())}
    counted = {}
    for x, call in (judged or calls).items():
        if call.clear or not judged:
            counted.setdefault(call.name, []).append(x)
    medians = {}
    for variant in (v.name for v in variants.VARIANTS):
        points = [per[variant] for per in shared.values() if variant in per]
        if points:
            medians[variant] = _median([p.qps for p in points])
    ranked = sorted(medians, key=lambda name: -medians[name])
    if not judged:
        fastest = max(counted, key=lambda name: (len(counted[name]), medians.get(name, 0)))
        text = (f"{fastest} has the lowest median at {len(counted[fastest])} of {len(shared)} "
                "points (one line per point: no spread to tell it from the others)")
    elif counted:
        fastest = max(counted, key=lambda name: (len(counted[name]), medians.get(name, 0)))
        text = (f"{fastest} is the fastest beyond the spread (quartiles of the lines) at "
                f"{len(counted[fastest])} of {len(shared)} points")
        others = sorted((n for n in counted if n != fastest), key=lambda n: -len(counted[n]))
        text += "".join(f", {n} at {len(counted[n])}" for n in others)
        unclear = len(judged) - sum(len(v) for v in counted.values())
        if unclear:
            text += f", no variant at {unclear}"
    else:
        fastest = None
        text = f"no variant is the fastest beyond the spread (quartiles of the lines) at any of {len(judged)} points"
    if len(judged) < len(shared) and judged:
        text += f" ({len(shared) - len(judged)} points of one line not judged)"
    if fastest:
        text += _fp_beside(per_variant, fastest, counted[fastest])
    return text + " (median ns per query over the sweep: " + ", ".join(
        f"{name} {1e9 / medians[name]:.1f}" for name in ranked) + ")"


def _fp_beside(per_variant, name, xs):
    """", at FP 0.0085–0.21 (17.3–287× bf's)": the false-positive rate of the
    fastest variant at the points counted."""
    mine = {p.x: p for p in per_variant.get(name, []) if p.x in xs and p.fp is not None}
    if not mine:
        return ""
    text = f", at FP {_span([p.fp for p in mine.values()], '{:.3g}')}"
    first = _reference()
    if name != first.name:
        reference = {p.x: p for p in per_variant.get(first.name, []) if p.fp}
        against = [p.fp / reference[x].fp for x, p in mine.items() if x in reference]
        if against:
            text += f" ({_span(against, '{:.3g}', '×')} {first.name}'s)"
    return text


def _accuracy_parts(per_variant):
    """FP against the reference's, bits over the minimum and measured/model per variant."""
    first = _reference()
    reference = {p.x: p for p in per_variant.get(first.name, []) if p.fp}
    vs_bf, over, fit = [], [], []
    for variant in variants.VARIANTS:
        points = [p for p in per_variant.get(variant.name, []) if p.fp is not None]
        if not points:
            continue
        comparisons = [p.check for p in points]
        ratios = [c.ratio for c in comparisons if c.ratio is not None]
        outside = sum(c.outside_band for c in comparisons)
        minimum = [c.over_minimum for c in comparisons if c.over_minimum is not None]
        if ratios:
            band = f" ({outside} of {len(comparisons)} outside the band)" if outside else ""
            fit.append(f"{variant.name} {_span(ratios, '{:.3f}')}{band}")
        if minimum:
            over.append(f"{variant.name} {_median(minimum):.2f}")
        if variant is not first:
            against = [p.fp / reference[p.x].fp for p in points if p.x in reference]
            if against:
                vs_bf.append(f"{variant.name} {_span(against, unit='×')}")
    parts = []
    if vs_bf:
        parts.append(f"FP against {first.name}'s at the same m, n, k: " + ", ".join(vs_bf))
    if over:
        parts.append("bits per key over the minimum: " + ", ".join(over))
    if fit:
        parts.append("measured/model: " + ", ".join(fit))
    return parts


def sweep_line(sweep, per_variant):
    """One sweep: its fastest variant and each variant's accuracy per bit."""
    parts = [part for part in [_speed_part(per_variant)] + _accuracy_parts(per_variant) if part]
    if not parts:
        return None
    return f"{sweep.name} sweep ({sweep.setting}): " + "; ".join(parts) + "."


def residue_lines(results):
    """Where a variant's model has a residue class effect (class_terms):
    twinbit's word count W = m/64 + 1 sharing a factor g with 64."""
    lines = (_residue_line(results, v) for v in variants.VARIANTS if v.class_terms)
    return [line for line in lines if line]


def _residue_line(results, variant):
    affected, clean = [], []
    for sweep in SWEEPS:
        points = [p for p in results.sweep_points(sweep.name).get(variant.name, [])
                  if p.fp is not None and p.check is not None and p.check.g is not None]
        if not points:
            continue
        hit = [p for p in points if p.check.g > 1]
        if not hit:
            clean.append(sweep.name)
            continue
        words = sorted({models.word_count(p.m) for p in hit})
        gs = sorted({p.check.g for p in hit})
        model = [p.check.model / p.check.ideal for p in hit if p.check.ideal]
        measured = [p.fp / p.check.ideal for p in hit if p.check.ideal]
        where = "every point" if len(hit) == len(points) else f"{len(hit)} of {len(points)} points"
        text = (f"{sweep.name} sweep (W = {_span(words, '{:d}')} words, g = gcd(W, 64) = "
                f"{_span(gs, '{:d}')} at {where})")
        if model:
            text += (f": model {_span(model, '{:.1f}', '×')}, measured "
                     f"{_span(measured, '{:.1f}', '×')} the ideal rate")
        affected.append(text)
    plural = "s" if len(clean) > 1 else ""
    if not affected:
        if not clean:
            return None
        return (f"{variant.name}: the word count W = m/64 + 1 is odd at every point of the "
                f"{_names(clean)} sweep{plural} (g = gcd(W, 64) = 1): its false-positive rate "
                "there is the design's own.")
    text = (f"{variant.name}'s word-count residue artefact: where the word count W shares a "
            "factor g with 64, the word index and the first bit (one hash value) put every "
            "first bit of a word into one residue class modulo g, and offsets that are "
            "multiples of g put the second bit there too. That applies in the "
            + "; ".join(affected) + ". There its false-positive rate measures this artefact, "
            "not the design")
    if clean:
        text += (f"; the {_names(clean)} sweep{plural}, with odd word counts (g = 1), "
                 f"measure{'' if plural else 's'} the design")
    return text + "."


def _terms_line(results):
    """How to read the sweep lines, and the spread behind their speeds."""
    counts = {p.speed_lines for per in results.points.values() for points in per.values()
              for p in points if p.qps is not None}
    text = ("Bits per key over the minimum is bits per key ÷ log2(1/FP), 1 the "
            "information-theoretic minimum (median over the sweep); at the same m the filters "
            "hold up to 63 bits apart (a whole number of words or not); measured/model should "
            "lie within each point's band (see The models).")
    if counts == {1}:
        text += " Each throughput is one line (one round): no spread to judge the gaps by."
    elif counts:
        text += (f" Each throughput is the median of {_span(sorted(counts), '{:d}')} lines "
                 "(rounds).")
    return text


def in_cache_line(results, sizes):
    """Where the in-cache sweeps' filters sit."""
    sizes_seen = [variants.BY_NAME[p.variant].bits_used(p.m) / 8
                  for per in results.points.values() for points in per.values() for p in points]
    if not sizes_seen:
        return None
    low, high = min(sizes_seen), max(sizes_seen)
    levels = {caches.level_of(s, sizes) for s in (low, high)}
    where = ("cache sizes unknown" if None in levels
             else "fits " + " to ".join(sorted(levels)) if len(levels) > 1
             else f"all in {levels.pop()}")
    return (f"The sweeps' filters hold {caches.show_bytes(low)} to {caches.show_bytes(high)} "
            f"({where}); their timed queries are half inserted, half absent keys.")


def _scale_rank(rows, column="mixed_ns"):
    timed = {}
    for r in rows:
        if r.get("timing") == "independent" and (number(r, column) or 0) > 0:
            timed[r.get("variant")] = r
    return sorted(timed.values(), key=lambda r: number(r, column))


def _ranked_text(rows, column="mixed_ns"):
    """The fastest design of rows (named so only beyond the spreads), then
    onemem and bf set against bf, each with its false-positive rate."""
    ranked = _scale_rank(rows, column)
    if not ranked:
        return ranked, ""
    first = _reference().name
    by_name = {r.get("variant"): r for r in ranked}
    reference = by_name.get(first)
    call = claims.fastest({name: claims.of_row(r, "mixed") for name, r in by_name.items()})

    def figure(r):
        ns = number(r, column)
        text = f"{r.get('variant')} {ns:.1f} ns"
        if reference is not None and r is not reference:
            text += f" ({ns / number(reference, column):.2f}× {first})"
        rate = fp_interval.of_row(r)
        return text + (f" at FP {rate.short_text()}" if rate is not None else "")

    shown = [ranked[0]] + [by_name[n] for n in ("onemem", first)
                           if n in by_name and by_name[n] is not ranked[0]]
    if call is None or call.clear:
        lead = "fastest "
    elif not call.judged:
        lead = "lowest median (no spread to judge by) "
    else:
        lead = f"lowest median, within the spread of {', '.join(call.within)}: "
    return ranked, lead + "; ".join(figure(r) for r in shown)


def scale_lines(tables, sizes):
    """The headline of filter_scale: the largest single filter and many filters."""
    lines = []
    timed = [r for r in tables.get("sizes", []) if r.get("timing") == "independent"]
    ms = [int(number(r, "m")) for r in timed if number(r, "m")]
    if ms:
        largest = [r for r in timed if number(r, "m") == max(ms)]
        ranked, text = _ranked_text(largest)
        if ranked:
            size = number(ranked[0], "filter_bytes")
            lines.append(f"filter_scale, one filter of m = {max(ms)} bits "
                         f"({caches.fits_text(size, sizes)}), 50/50 queries, independent: "
                         f"{text}.")
    many = [r for r in tables.get("many", []) if r.get("mode") == "many_uniform"]
    if many:
        ranked, text = _ranked_text(many)
        if ranked:
            total = number(ranked[0], "total_bytes")
            lines.append(f"filter_scale, {ranked[0].get('filters')} filters of m = "
                         f"{ranked[0].get('m')} bits (together {caches.fits_text(total, sizes)}), "
                         f"a random filter per query, 50/50 queries, independent: "
                         f"{text}.")
    line = scale_threads.headline(tables.get("threads", []))
    if line:
        lines.append(line)
    return lines


def findings(report):
    """The lines of the findings of the pipeline's points (pipeline.Points)."""
    results = report.results
    tables = report.scale.tables if report.scale else {}
    sizes = report.sizes
    lines = []
    for sweep in SWEEPS:
        line = sweep_line(sweep, results.sweep_points(sweep.name))
        if line:
            lines.append(line)
    if lines:
        lines.append(_terms_line(results))
    lines += residue_lines(results)
    line = in_cache_line(results, sizes)
    if line:
        lines.append(line)
    lines += field.findings_lines(field.entries(tables.get("equal", [])))
    lines += scale_lines(tables, sizes)
    if any(" ±" in line for line in lines):
        lines.append("FP x ±y %: the rate and the wider side of its 95 % interval over its absent "
                     "keys (both ends and the count of keys are in the tables).")
    return lines


def printed(lines):
    """The findings as report --findings prints them."""
    return [f"- {line}" for line in lines] or ["no usable statistics line: no findings"]


def section(lines):
    """The findings as the opening section of report.md."""
    if not lines:
        return [f"## {TITLE}", "", "No figures to draw findings from: the folder holds no "
                "usable statistics line.", ""]
    return [f"## {TITLE}", ""] + [f"- {line}" for line in lines] + [""]
