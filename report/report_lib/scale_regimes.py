"""filter_scale's regimes and floors: the findings written from a run's own
numbers and the equal-memory table."""

from .caches import show_bytes
from .scale_csv import NO_CALL, REGIMES, number


def _size(row):
    """A row's filter size as m bits in bytes (the variants' arrays differ by a word)."""
    return show_bytes(int(row["m"]) / 8, digits=4)


def _timed(rows, timing):
    return [r for r in rows if r.get("timing") == timing and number(r, "pos_ns") is not None
            and number(r, "m") is not None]


# --- findings ---------------------------------------------------------------

def findings_lines(tables):
    """A paragraph of findings from tables ({"sizes": rows, ...}); [] when
    nothing was timed."""
    sizes = tables.get("sizes", [])
    sentences = []
    sentences += _fastest(sizes)
    sentences += _overtaking(sizes)
    sentences += _distance(sizes)
    sentences += _equal_ranking(tables.get("equal", []))
    if not sentences:
        return []
    return ["**Findings of this run.** " + " ".join(sentences), ""]


def _fastest(rows):
    out = []
    for timing in REGIMES:
        timed = _timed(rows, timing)
        if not timed:
            continue
        parts = []
        for m in sorted({int(number(r, "m")) for r in timed}):
            at = [r for r in timed if int(number(r, "m")) == m]
            pos = min(at, key=lambda r: number(r, "pos_ns"))
            negs = [r for r in at if number(r, "neg_ns") is not None]
            neg_text = "–"
            if negs:
                neg = min(negs, key=lambda r: number(r, "neg_ns"))
                neg_text = f"{neg['variant']} {number(neg, 'neg_ns'):.0f}"
            parts.append(f"{_size(pos)} {pos['variant']} {number(pos, 'pos_ns'):.0f} / {neg_text} ns")
        out.append(f"Fastest {timing} (positive / negative, by filter size): " + "; ".join(parts) + ".")
    return out


def _overtaking(rows):
    out = []
    for timing in REGIMES:
        by = {}
        for r in _timed(rows, timing):
            if r["variant"] in ("bf", "onemem"):
                by.setdefault(int(number(r, "m")), {})[r["variant"]] = r
        sizes = sorted(m for m, v in by.items() if len(v) == 2)
        if not sizes:
            continue
        since = None
        for m in reversed(sizes):
            if number(by[m]["onemem"], "pos_ns") < number(by[m]["bf"], "pos_ns"):
                since = m
            else:
                break
        if since is None:
            out.append(f"onemem is not faster than bf on positive {timing} queries at the largest size.")
        else:
            ratio = number(by[sizes[-1]]["onemem"], "pos_ns") / number(by[sizes[-1]]["bf"], "pos_ns")
            out.append(f"onemem overtakes bf on positive {timing} queries from "
                       f"{_size(by[since]['bf'])} on "
                       f"(onemem/bf {ratio:.2f} at the largest size).")
    return out


def _distance(rows):
    timed = [r for r in rows if number(r, "pos_ns") is not None and number(r, "m") is not None]
    if not timed:
        return []
    largest = max(int(number(r, "m")) for r in timed)
    parts = []
    for timing in REGIMES:
        for r in _timed(rows, timing):
            if int(number(r, "m")) != largest:
                continue
            mem, hashing = number(r, "pos_over_memory_floor"), number(r, "pos_over_hash_floor")
            if mem is None:
                continue
            text = f"{r['variant']} {timing} {mem:.1f}x its memory floor"
            if hashing is not None and number(r, "pos_floor_hash_ns"):
                text += f", {hashing:.1f}x its hash floor ({r.get('pos_binds', '?')} binds)"
            parts.append(text)
    if not parts:
        return []
    first = next(r for r in timed if int(number(r, "m")) == largest)
    return [f"At {_size(first)} (one random read "
            f"{number(first, 'read_independent_ns') or 0:.1f} ns independent, "
            f"{number(first, 'read_dependent_ns') or 0:.1f} ns dependent; one lookup2 hash "
            f"{number(first, 'hash_ns') or 0:.1f} ns per key, {number(first, 'hash_bulk_ns') or 0:.1f} ns "
            "batched), positive queries take: " + "; ".join(parts) + "."]


def _equal_ranking(rows):
    out = []
    for timing in ("batched", "independent"):
        timed = _timed(rows, timing)
        if not timed:
            continue
        parts = []
        for bpk in sorted({round(number(r, "bits_per_key") or 0) for r in timed}):
            at = sorted((r for r in timed if round(number(r, "bits_per_key") or 0) == bpk),
                        key=lambda r: number(r, "neg_ns") + number(r, "pos_ns"))
            parts.append(f"{bpk} bits/key: " + " < ".join(f"{r['variant']} (k={r['k']})" for r in at))
        out.append(f"At equal memory, best k, {timing} (positive + negative ns): " + "; ".join(parts) + ".")
        break
    fp = [r for r in rows if r.get("timing") in REGIMES and number(r, "fp_rate") is not None]
    if fp:
        parts = []
        for bpk in sorted({round(number(r, "bits_per_key") or 0) for r in fp}):
            seen = {}
            for r in fp:
                if round(number(r, "bits_per_key") or 0) == bpk:
                    seen[r["variant"]] = r
            ranked = sorted(seen.values(), key=lambda r: number(r, "fp_rate"))
            parts.append(f"{bpk}: " + " < ".join(f"{r['variant']} {number(r, 'fp_rate'):.2g}" for r in ranked))
        out.append("False-positive rate at equal memory: " + "; ".join(parts) + ".")
    return out


# --- the equal-memory table -------------------------------------------------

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
    return ["insert ns/key: " + "; ".join(parts) + " (`insert_call`).", ""]


def equal_table_lines(rows):
    timed = [r for r in rows if r.get("timing") in REGIMES]
    if not timed:
        return []
    n = timed[0]["n"]
    lines = ["### Equal memory, best k", "",
             f"n = {n} keys per filter; each filter with the k its model finds best (k_policy "
             "best), a peer that sizes itself with its own. ns per query: positive / negative.", "",
             "| bits/key | variant | k | k policy | FP | FP model | insert ns/key "
             + "".join(f"| {t} " for t in REGIMES) + "|",
             "|---:|---|---:|---|---:|---:|---:" + "|---:" * len(REGIMES) + "|"]
    keys = []
    for r in timed:
        key = (number(r, "bits_per_key"), r["variant"])
        if key not in keys:
            keys.append(key)
    for bpk, variant in sorted(keys, key=lambda k: (k[0] or 0, k[1])):
        mine = {r["timing"]: r for r in timed if r["variant"] == variant and number(r, "bits_per_key") == bpk}
        first = next(iter(mine.values()))
        cells = []
        for t in REGIMES:
            r = mine.get(t)
            if r is None:
                cells.append("–")
            elif (r.get("pos_ns") or "") == NO_CALL:
                cells.append("no batched call")
            else:
                cells.append(f"{number(r, 'pos_ns') or 0:.1f} / {number(r, 'neg_ns') or 0:.1f}")
        model = number(first, "fp_model")
        lines.append(f"| {bpk:.3g} | {variant} | {first['k']} | {first.get('k_policy', '')} | "
                     f"{number(first, 'fp_rate') or 0:.5f} | {'–' if model is None else f'{model:.5f}'} | "
                     f"{number(first, 'insert_ns_per_key') or 0:.1f} | " + " | ".join(cells) + " |")
    return lines + [""] + insert_call_note(timed)
