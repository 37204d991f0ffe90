"""The field's comparison: every design at the same memory with its best k
(scale_equal.csv), one table per bits per key, and the designs that no
other beats on both false-positive rate and ns per query.

A design beats another when it is at least as good on both axes and better
on one beyond the uncertainty: ns per query beyond the two cells' ranges
over their rounds (claims.faster), FP beyond the two 95 % intervals.
"""

from dataclasses import dataclass, field
from typing import Optional

from . import claims, fp_interval
from .scale_csv import NO_CALL, number
from .scale_points import filter_names

REGIMES = (("independent", "per key"), ("batched", "batched"))
FLAG = "⚠"
# The axis of the picture and of the non-dominated designs: a 50/50 mix.
PICTURE_MIX = "mixed"


@dataclass(frozen=True)
class Cell:
    timing: claims.Timing
    over_floor: Optional[float]     # measured / the higher (binding) floor
    binds: str                      # "hash" or "memory", "" unknown

    def text(self):
        floor = "" if self.over_floor is None else f" ×{self.over_floor:.2f} {self.binds}".rstrip()
        return self.timing.range_text() + floor


@dataclass
class Entry:
    """One design at one bits per key."""
    bits_per_key: int               # the nominal bits per key of its table
    design: str
    k: str
    k_policy: str
    bits_used: Optional[float]      # bits the filter holds per key
    n: str
    rate: Optional[fp_interval.Rate]
    model: Optional[float]
    agreement: Optional[fp_interval.Agreement]
    off_model_reason: str
    insert_ns: Optional[float]
    insert_call: str
    cells: dict = field(default_factory=dict)       # (timing, mix) -> Cell
    no_call: set = field(default_factory=set)       # timings without a batched call
    keys_per_call: Optional[float] = None


def cell_of(row, mix):
    timing = claims.of_row(row, mix)
    if timing is None:
        return None
    ratios = {b: number(row, f"{mix}_over_{b}_floor") for b in ("hash", "memory")}
    ratios = {b: v for b, v in ratios.items() if v is not None and v > 0}
    binds = (row.get(f"{mix}_binds") or "").strip()
    if binds not in ratios:
        # the binding floor is the higher one: the lower measured/floor
        binds = min(ratios, key=ratios.get) if ratios else ""
    return Cell(timing, ratios.get(binds), binds)


def entries(rows):
    """The Entries of the equal-memory rows, in the filter rows' order by bits per key."""
    by_key = {}
    for r in rows:
        bpk = number(r, "bits_per_key")
        if bpk is None or r.get("timing") not in ("independent", "dependent", "batched"):
            continue
        by_key.setdefault((round(bpk), r["variant"]), []).append(r)
    order = {name: i for i, name in enumerate(filter_names(rows))}
    out = []
    for (bpk, design), mine in sorted(by_key.items(), key=lambda kv: (kv[0][0], order[kv[0][1]])):
        out.append(_entry(bpk, design, mine))
    return out


def model_of(row):
    """The model rate of a filter_scale row: the report's, else the CSV's."""
    model = getattr(row, "model", None)
    return number(row, "fp_model") if model is None else model


def agreement_of(row):
    """(Rate, Agreement or None) of a filter_scale row against its model."""
    rate = fp_interval.of_row(row)
    try:
        m, n, k = int(row["m"]), int(row["n"]), int(row["k"])
    except (KeyError, ValueError):
        m = n = k = None
    model_fn = getattr(getattr(row, "filter", None), "model", None)
    return rate, fp_interval.against_model(rate, model_of(row), model_fn, m, n, k)


def off_model_reason(row):
    return getattr(getattr(row, "filter", None), "off_model_reason", "")


def _entry(bpk, design, rows):
    first = rows[0]
    rate, agreement = agreement_of(first)
    entry = Entry(bpk, design, first.get("k", "?"), first.get("k_policy", "") or "",
                  number(first, "bits_per_key"), first.get("n", "?"), rate, model_of(first),
                  agreement, off_model_reason(first), number(first, "insert_ns_per_key"),
                  first.get("insert_call", "") or "")
    for r in rows:
        timing = r["timing"]
        if (r.get("pos_ns") or "").strip() == NO_CALL:
            entry.no_call.add(timing)
            continue
        for mix in ("pos", "neg", "mixed"):
            c = cell_of(r, mix)
            if c is not None:
                entry.cells[(timing, mix)] = c
        if timing == "batched" and number(r, "keys_per_call") is not None:
            entry.keys_per_call = number(r, "keys_per_call")
    return entry


def by_bits_per_key(items):
    out = {}
    for e in items:
        out.setdefault(e.bits_per_key, []).append(e)
    return out


def _fp_better(a, b):
    return a.rate is not None and b.rate is not None and a.rate.high < b.rate.low


def beats(a, b, timing, mix=PICTURE_MIX):
    """Whether a beats b in timing: better on one axis beyond the
    uncertainty and not worse beyond it on the other."""
    ta, tb = a.cells.get((timing, mix)), b.cells.get((timing, mix))
    if ta is None or tb is None or a.rate is None or b.rate is None:
        return False
    faster, slower = claims.faster(ta.timing, tb.timing), claims.faster(tb.timing, ta.timing)
    better, worse = _fp_better(a, b), _fp_better(b, a)
    return (faster or better) and not (slower or worse)


def non_dominated(items, timing, mix=PICTURE_MIX):
    """The designs of one bits per key that no other beats in timing."""
    timed = [e for e in items if (timing, mix) in e.cells and e.rate is not None]
    return [e for e in timed if not any(beats(o, e, timing, mix) for o in timed if o is not e)]


# --- the tables -------------------------------------------------------------

def table_lines(items):
    """The field's tables, one per bits per key, with the notes they need."""
    if not items:
        return []
    rates = [e.rate for e in items]
    ns = sorted({e.n for e in items})
    lines = ["## The field at equal memory", "",
             f"Every design with the same bits per key over n = {_join_keys(ns)} keys, each at the k its "
             "model finds best (k policy best) or at its own (own). "
             f"{fp_interval.keys_text(rates)}; model: each design's reference rate (The models). "
             "ns per query: median over the rounds (fastest–slowest round), then × its binding "
             "floor (the higher of its hash and memory floors, named). insert ns/key: one timed "
             "build, no spread.", ""]
    for bpk, mine in by_bits_per_key(items).items():
        lines += _one_table(bpk, mine)
    return lines


def _join_keys(ns):
    return " and ".join(f"{int(n):,}" if str(n).isdigit() else str(n) for n in ns)


_MIXES = (("pos", "positive"), ("neg", "negative"), ("mixed", "50/50"))
_HEAD = ("| design | k | bits/key | FP [95 %] | FP model | insert ns/key | "
         + " | ".join(f"{label}: {mix} ns" for _, label in REGIMES for _, mix in _MIXES) + " |")


def _one_table(bpk, items):
    lines = [f"### {bpk} bits per key", "", _HEAD, "|---|" + "---:|" * (5 + len(REGIMES) * len(_MIXES))]
    best = {t: {e.design for e in non_dominated(items, t)} for t, _ in REGIMES}
    flagged = []
    for e in items:
        name = e.design
        if any(e.design in best[t] for t, _ in REGIMES):
            name = f"**{name}**"
        k = e.k + (" (own)" if e.k_policy == "own" else "")
        fp = e.rate.text() if e.rate else "–"
        if e.agreement is not None and e.agreement.outside:
            fp = f"{FLAG} {fp}"
            flagged.append(e)
        cells = []
        for timing, _ in REGIMES:
            for mix, _ in _MIXES:
                c = e.cells.get((timing, mix))
                if c is not None:
                    cells.append(c.text())
                elif timing in e.no_call:
                    cells.append("no batched call")
                else:
                    cells.append("–")
        lines.append("| " + " | ".join([
            name, k, _fmt(e.bits_used, "{:.2f}"), fp, _fmt(e.model, "{:.3g}"),
            _fmt(e.insert_ns, "{:.1f}")] + cells) + " |")
    lines.append("")
    parts = []
    for timing, label in REGIMES:
        front = non_dominated(items, timing)
        if front:
            parts.append(f"{label}: " + ", ".join(e.design for e in front))
    if parts:
        lines += ["In bold, not beaten on both FP and 50/50 ns per query beyond the uncertainty "
                  "(the picture's axes) — " + "; ".join(parts) + ".", ""]
    for e in flagged:
        lines += [flag_note(e), ""]
    return lines


def flag_note(e):
    """The sentence under a table for a design whose FP misses its model's band."""
    return flag_text(e.design, e.rate, e.model, e.agreement, e.off_model_reason)


def flag_text(design, rate, model, agreement, reason):
    why = f" {reason}" if reason else " Why is not known: a fault to look for."
    return (f"{FLAG} {design}: measured {rate.text()} is {agreement.ratio:.2f}× its model "
            f"{model:.3g}, outside the band {agreement.band[0]:.3g}–{agreement.band[1]:.3g} that "
            "one build and its absent keys allow (4 sd + 2 %)." + why)


def _fmt(value, fmt):
    return "–" if value is None else fmt.format(value)


# --- the findings -----------------------------------------------------------

def findings_lines(items):
    """The non-dominated designs per regime and bits per key, each with its
    FP and ns, for the findings."""
    if not items:
        return []
    lines = []
    for timing, label in REGIMES:
        parts = []
        for bpk, mine in by_bits_per_key(items).items():
            front = sorted(non_dominated(mine, timing), key=lambda e: e.cells[(timing, PICTURE_MIX)].timing.ns)
            if front:
                parts.append(f"{bpk} bits/key " + ", ".join(
                    f"{e.design} ({e.cells[(timing, PICTURE_MIX)].timing.ns:.1f} ns, FP {e.rate.short_text()})"
                    for e in front))
        if parts:
            lines.append(f"The field at equal memory, {label}: not beaten on both FP and 50/50 ns "
                         "per query — " + "; ".join(parts) + ".")
    flagged = [e for e in items if e.agreement is not None and e.agreement.outside]
    if flagged:
        names = sorted({e.design for e in flagged})
        lines.append(f"{FLAG} FP outside its model's band at equal memory: " + ", ".join(
            f"{name} ({', '.join(f'{e.agreement.ratio:.2f}×' for e in flagged if e.design == name)})"
            for name in names) + " (see the field's tables).")
    return lines
