"""The filter_scale section of report.md: the filters past the caches.

From filter_scale's points (scale_points): the findings as one short table,
a table per size past the caches (the largest size when none is past L3),
the many-filter table and the false-positive rate against bits per key
beside each filter row's model. Every timing with its fastest and slowest
round, every rate with its 95 % interval; a rate outside its model's band
is flagged where it is shown.
"""

from . import caches, claims, field, fp_interval, scale_findings, scale_threads
from .scale_csv import NO_CALL, UNTIMED, load_range, number, regimes_of
from .scale_plots import CAPTIONS, counted
from .scale_points import filter_names
from .throughput import NOISY_MARK
from .variants import VARIANTS

FLAG = field.FLAG


def _machine_line(rows):
    """Machine, load and settings of the run that wrote rows, and the
    counters it could not count (said here once). The timing settings and
    the hash's cost come from a timed row: an untimed one (fp) carries 0s."""
    first = rows[0]
    timed = next((r for r in rows if r.get("timing") != UNTIMED), None)
    sizes = ", ".join(f"{name} {_bytes(number(first, col))}" for name, col in
                      (("L1d", "l1d_bytes"), ("L2", "l2_bytes"), ("L3", "l3_bytes")))
    load = load_range(rows)
    missing = first.get("counters_missing") or ""
    counters = (f"Hardware counters that could not count: {missing}; their columns and "
                "pictures are left out." if missing else "Every hardware counter counted.")
    if timed is None:
        timing = "Nothing was timed (false positives only); "
        hashes = ""
    else:
        timing = (f"Each time is the median of {timed.get('repetitions')} rounds, each one "
                  f"repetition of at least {timed.get('repetition_ms')} ms of every series in a "
                  f"new order, after an untimed one; clock "
                  f"{_fmt(number(timed, 'clock_ghz'), '{:.2f}')} GHz; rounds "
                  f"{timed.get('pinning') or 'not pinned'}; ")
        hashes = (f" One lookup2 hash of a 13-byte key: {_ns(number(timed, 'hash_ns'))} per key, "
                  f"{_ns(number(timed, 'hash_bulk_ns'))} batched.")
    return (f"Machine: {first.get('cpu', 'unknown')}, {sizes}; one-minute load while measuring "
            f"{load}. {timing}huge pages "
            f"{'allowed' if first.get('huge_pages_allowed') == 'yes' else 'not allowed'} (kernel: "
            f"{first.get('transparent_huge_pages') or 'unknown'}).{hashes} {counters}")


def _ns(value):
    return f"{value:.1f} ns" if value and value > 0 else "not measured"


def _bytes(value):
    return caches.show_bytes(value, digits=4)


def _fmt(value, fmt="{:.1f}"):
    return "–" if value is None else fmt.format(value)


def lines(scale, written=()):
    """The section's lines; written holds the names of its PNGs."""
    tables = scale.tables
    all_rows = [r for kind, rows in tables.items() if kind != "equal" for r in rows]
    if not all_rows:
        return []
    sizes = caches.of_rows(all_rows)
    out = ["## Past the caches (filter_scale)", "",
           "Written by filter_scale (docs/regimes.md): the filters as classes, keys made on the "
           "fly, per-key queries (independent and dependent) and batched ones; positive, negative "
           "and 50/50 queries timed apart, beside the run's own floors (random reads over arrays "
           "of the same sizes, one lookup2 hash).", "", _machine_line(all_rows), ""]
    problems = []
    for r in all_rows:
        if r.get("below_hash_floor"):
            problems.append(f"{r['variant']} {r['mode']} {r['timing']} m = {r['m']}: "
                            f"{r['below_hash_floor']} queries timed below the cost of their hashes")
        if (number(r, "false_negatives") or 0) > 0:
            problems.append(f"{r['variant']} {r['mode']} m = {r['m']}: "
                            f"{r['false_negatives']} inserted keys answered 0")
    if problems:
        out += ["**Problems:**", ""] + [f"- {p}" for p in problems] + [""]
    sized = tables.get("sizes", [])
    out += scale_findings.table_lines(sized, sizes)
    crossings = [line for v in VARIANTS if v.faster_than
                 for line in [scale_findings.crossing_line(sized, v.name, v.faster_than)] if line]
    out += [c for line in crossings for c in (line, "")]
    for name, caption in CAPTIONS.items():
        if name in written:
            out += [f"![{caption}]({name})", ""]
    if sized:
        out += _sizes_tables(sized, sizes)
    if "many" in tables:
        out += _many_tables(tables["many"])
    out += _noisy_note([r for kind in ("sizes", "many") for r in tables.get(kind, [])])
    if "fp" in tables:
        out += _fp_table(tables["fp"])
    out += scale_threads.lines(tables.get("threads", []), written)
    return out


# --- one table of designs, regimes across -----------------------------------

def _cell(row, mix):
    if row is None:
        return "–"
    if (row.get(f"{mix}_ns") or "").strip() == NO_CALL:
        return "no batched call"
    t = claims.of_row(row, mix)
    if t is None:
        return "–"
    return t.range_text() + (f" {NOISY_MARK}" if _noisy(row) else "")


def _noisy(row):
    return str(row.get("noisy") or "").strip().lower() == "yes"


def _noisy_note(rows):
    """What the mark of a noisy row's times in the tables above says, when one has it."""
    if not any(_noisy(r) for r in rows):
        return []
    target = number(rows[0], "noise_target")
    share = f"{100 * target:.0f} %" if target else "the run's noise target"
    return [f"{NOISY_MARK} after a time: its row is noisy (`noisy` in the CSV): the median of one "
            f"of its mixes is less sure than {share} over the rounds it kept, after any further "
            "rounds (docs/methodology.md); read it as rough.", ""]


def _pair(row, column):
    if row is None:
        return "–"
    a, b = number(row, f"pos_{column}"), number(row, f"neg_{column}")
    if a is None and b is None:
        return "–"
    return f"{_fmt(a, '{:.2f}')} / {_fmt(b, '{:.2f}')}"


def _design_table(rows, head_note=""):
    """One row per design (in the rows' order), its regimes across: k, FP
    [95 %], insert ns/key, positive and negative ns per regime, accesses
    and, where counted, L1D misses. Returns (lines, flagged designs)."""
    regimes = regimes_of(rows)
    misses = counted(rows, "l1d_misses")
    head = ["design", "k", "FP [95 %]", "insert ns/key"]
    for t in regimes:
        label = t + (head_note if t == "batched" else "")
        head += [f"{label}: positive ns", f"{label}: negative ns"]
    head += ["accesses pos / neg"] + (["L1D misses pos / neg"] if misses else [])
    out = ["| " + " | ".join(head) + " |", "|---|---:|" + "---:|" * (len(head) - 2)]
    flagged = []
    for name in filter_names(rows):
        mine = {r["timing"]: r for r in rows if r["variant"] == name}
        first = next(iter(mine.values()))
        rate, agreement = field.agreement_of(first)
        fp = rate.text() if rate else "–"
        if agreement is not None and agreement.outside:
            fp = f"{FLAG} {fp}"
            flagged.append(field.flag_text(name, rate, field.model_of(first), agreement,
                                           field.off_model_reason(first)))
        cells = [name, first.get("k", "?"), fp, _fmt(number(first, "insert_ns_per_key"))]
        for t in regimes:
            cells += [_cell(mine.get(t), "pos"), _cell(mine.get(t), "neg")]
        probe = mine.get("independent") or first
        cells.append(_pair(probe, "accesses"))
        if misses:
            cells.append(_pair(probe, "l1d_misses"))
        out.append("| " + " | ".join(cells) + " |")
    return out + [""], flagged


def _past_the_caches(rows, sizes):
    """The sizes of the table: every one past L3, or the largest when none is."""
    ms = sorted({int(r["m"]) for r in rows})
    l3 = sizes.get("L3")
    past = [m for m in ms if l3 and m / 8 > l3]
    return past or ms[-1:]


def _sizes_tables(rows, sizes):
    timed = [r for r in rows if r["timing"] != "none"]
    if not timed:
        return []
    out = []
    keys = fp_interval.keys_text([fp_interval.of_row(r) for r in timed])
    for m in _past_the_caches(timed, sizes):
        at = [r for r in timed if int(r["m"]) == m]
        where = caches.fits_text(number(at[0], "filter_bytes"), sizes)
        table, flagged = _design_table(at)
        out += [f"### One filter of m = {m:,} bits ({where})", "",
                f"n = {int(at[0]['n']):,} keys; ns per query: median (fastest–slowest round); "
                + (keys + "." if keys else ""), ""] + table
        out += [f for line in flagged for f in (line, "")]
    return out + insert_call_note(timed)


def insert_call_note(rows):
    """How the keys went in, for the insert ns/key column: one line, or none
    for rows written before the column."""
    by_call = {}
    for r in rows:
        call = r.get("insert_call") or ""
        if call and r["variant"] not in by_call.setdefault(call, []):
            by_call[call].append(r["variant"])
    if not by_call:
        return []
    parts = [f"{', '.join(names)} through {'insert_batch' if call == 'insert_batch' else 'insert, key by key'}"
             for call, names in sorted(by_call.items())]
    return ["insert ns/key: one timed build; " + "; ".join(parts) + " (`insert_call`).", ""]


def _keys_per_call(rows):
    values = sorted(v for v in (number(r, "keys_per_call") for r in rows if r["timing"] == "batched")
                    if v is not None)
    if not values:
        return ""
    text = f"{values[0]:.2f}" if f"{values[0]:.2f}" == f"{values[-1]:.2f}" else \
        f"{values[0]:.2f}–{values[-1]:.2f}"
    return f" ({text} keys per call)"


def _many_tables(rows):
    first = rows[0]
    total = max(number(r, "total_bytes") or 0 for r in rows)
    out = ["### Many filters", "",
           f"{first['filters']} filters of m = {first['m']} bits, n = {first['n']} keys each "
           f"({_bytes(total)} of bit arrays, beside the filter objects). Batched: the keys of a "
           "batch grouped by filter, one call per run of keys to one filter, so the keys per call "
           "say how much a call has to work with.", ""]
    keys = fp_interval.keys_text([fp_interval.of_row(r) for r in rows])
    for mode, what in (("many_uniform", "uniform: each query picks a filter at random"),
                       ("many_skewed", "skewed: 80 % of the queries go to 20 % of the filters")):
        mine = [r for r in rows if r["mode"] == mode]
        if not mine:
            continue
        table, flagged = _design_table(mine, _keys_per_call(mine))
        out += [f"{what[0].upper()}{what[1:]}; " + (keys + "." if keys else ""), ""] + table
        out += [f for line in flagged for f in (line, "")]
    return out


def _fp_table(rows):
    rates = [fp_interval.of_row(r) for r in rows]
    out = ["### False positives against bits per key", "",
           f"m = {int(rows[0]['m']):,} bits; {fp_interval.keys_text(rates)}; model as in The models "
           "and the peers' rows of docs/peers.md.", "",
           "| design | k | bits/key | FP [95 %] | FP model | measured/model |",
           "|---|---:|---:|---:|---:|---:|"]
    notes = []
    for r in rows:
        rate, agreement = field.agreement_of(r)
        model = field.model_of(r)
        fp = rate.text() if rate else "–"
        if agreement is not None and agreement.outside:
            fp = f"{FLAG} {fp}"
            notes.append(field.flag_text(r["variant"], rate, model, agreement, field.off_model_reason(r)))
        ratio = rate.rate / model if rate is not None and model else None
        out.append(f"| {r['variant']} | {r['k']} | {_fmt(number(r, 'bits_per_key'), '{:.2f}')} | "
                   f"{fp} | {_fmt(model, '{:.3g}')} | {_fmt(ratio, '{:.3f}')} |")
    out.append("")
    reasons = {}
    for note in notes:
        name = note.split(":")[0]
        reasons.setdefault(name, []).append(note)
    for name, mine in reasons.items():
        # one note per design: the first, with how many of its rows are flagged
        out += [mine[0] + (f" ({len(mine)} of its rows flagged.)" if len(mine) > 1 else ""), ""]
    return out
