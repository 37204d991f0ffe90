"""filter_scale's findings as one short table: per size and regime the
fastest design on 50/50 queries (only where it is faster than every other
beyond their spreads), how far it stands above its binding floor, its
false-positive rate, and onemem against bf."""

from . import caches, claims, field, fp_interval
from .scale_csv import number, regimes_of

MIX = "mixed"
PAIR = ("onemem", "bf")     # the pair the last column sets against each other


def _size(row):
    return caches.show_bytes(int(row["m"]) / 8)


def table_lines(rows, sizes=None):
    """The table of the sizes mode's rows ([] when none was timed)."""
    regimes = regimes_of(rows)
    timed = [r for r in rows if r.get("timing") in regimes and claims.of_row(r, MIX) is not None]
    if not timed:
        return []
    ms = sorted({int(r["m"]) for r in timed})
    flagged = {}
    lines = ["**Findings of this run**, on 50/50 queries (ns per query: median over the rounds, "
             "fastest–slowest round; a design is named the fastest only where it is faster than "
             "every other beyond both spreads, else the designs within its spread are named):", "",
             f"| filter | regime | fastest | ns per query | × its binding floor | its FP [95 %] "
             f"| {PAIR[0]} / {PAIR[1]} |",
             "|---|---|---|---:|---:|---:|---|"]
    for m in ms:
        for timing in regimes:
            at = {r["variant"]: r for r in timed if int(r["m"]) == m and r["timing"] == timing}
            if not at:
                continue
            call = claims.fastest({name: claims.of_row(r, MIX) for name, r in at.items()})
            if call is None:
                continue
            best = at[call.name]
            if call.clear:
                name = call.name
            elif not call.judged:
                name = f"{call.name} (lowest median; no spread to judge by)"
            else:
                name = f"{call.name}, within the spread of {', '.join(call.within)}"
            floor = field.cell_of(best, MIX)
            over = "–" if floor.over_floor is None else f"{floor.over_floor:.2f} ({floor.binds})"
            rate, agreement = field.agreement_of(best)
            fp = rate.text() if rate else "–"
            if agreement is not None and agreement.outside:
                fp = f"{field.FLAG} {fp}"
                flagged.setdefault(call.name, (best, rate, agreement, []))[3].append(_size(best))
            where = caches.fits_text(number(best, "filter_bytes"), sizes) if sizes else _size(best)
            lines.append(f"| {where} | {timing} | {name} | {call.timing.range_text()} | {over} | "
                         f"{fp} | {pair_text(at)} |")
    keys = fp_interval.keys_text([fp_interval.of_row(r) for r in timed])
    lines += ([""] + [keys + "."] if keys else []) + [""]
    for name, (row, rate, agreement, where) in flagged.items():
        note = field.flag_text(name, rate, field.model_of(row), agreement, field.off_model_reason(row))
        lines += [note.replace(f"{name}: ", f"{name} at {', '.join(dict.fromkeys(where))}"
                               f"{' (the first)' if len(where) > 1 else ''}: ", 1), ""]
    return lines


def pair_text(at, mix=MIX):
    """"0.58, onemem faster beyond the spreads" for the rows of one size
    and regime by name; "–" without both."""
    a, b = (claims.of_row(at[n], mix) if n in at else None for n in PAIR)
    if a is None or b is None:
        return "–"
    if not (a.has_spread and b.has_spread):
        verdict = "no spread to judge by"
    elif claims.faster(a, b):
        verdict = f"{PAIR[0]} faster"
    elif claims.faster(b, a):
        verdict = f"{PAIR[1]} faster"
    else:
        verdict = "within the spreads"
    return f"{a.ns / b.ns:.2f}, {verdict}"


def crossing_line(rows, fast, slow):
    """From which size on fast is faster than slow beyond the spreads, per
    mix, independent queries; "" without sizes both were timed at."""
    by = {}
    for r in rows:
        if r.get("timing") == "independent" and r["variant"] in (slow, fast):
            by.setdefault(int(r["m"]), {})[r["variant"]] = r
    ms = sorted(m for m, v in by.items() if len(v) == 2)
    if not ms:
        return ""
    parts = []
    for mix, label in (("pos", "positive"), ("neg", "negative"), ("mixed", "50/50")):
        pairs = [(m, claims.of_row(by[m][fast], mix), claims.of_row(by[m][slow], mix)) for m in ms]
        pairs = [(m, a, b) for m, a, b in pairs if a is not None and b is not None]
        if not pairs:
            continue
        since = None
        for m, a, b in reversed(pairs):
            if not claims.faster(a, b):
                break
            since = m
        ratios = [a.ns / b.ns for _, a, b in pairs]
        where = (f"from {caches.show_bytes(since / 8)} on" if since is not None
                 else "at no size from which on it stays so")
        parts.append(f"{label} {where} ({fast}/{slow} {min(ratios):.2f}–{max(ratios):.2f})")
    if not parts:
        return ""
    rates = [(name, fp_interval.of_row(by[ms[-1]][name])) for name in (fast, slow)]
    fp = ", ".join(f"{name} {rate.short_text()}" for name, rate in rates if rate is not None)
    return (f"{fast} faster than {slow} beyond the spreads (k = {by[ms[0]][slow]['k']}, independent "
            "queries): " + "; ".join(parts) + (f"; FP at the largest size (± the wider side of its 95 % interval) {fp}" if fp else "") + ".")
