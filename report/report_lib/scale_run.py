"""Which of filter_scale's rows are one run's.

A folder can hold rows that are not this run's: a row of another machine or
seed appended to a file, the same cell twice, or a file an earlier job left
behind. The report keeps the rows of one machine and seed, each cell once:
of the machines and seeds the rows name, those that agree with the run
record's latest job (its processor and L3 size), and of those the one with
the most rows. Whatever is left out is counted in one warning.
"""

from collections import Counter, defaultdict

from . import caches
from .scale_csv import FILES

# The columns that say on which machine and with which keys a row was measured.
IDENTITY = ("cpu", "l1d_bytes", "l2_bytes", "l3_bytes", "seed")
# The columns that make a row's cell (threads: of scale_threads.csv, empty
# in the other files).
CELL = ("mode", "variant", "timing", "m", "n", "k", "filters", "threads")
SHOWN = 3   # duplicated cells named in a warning


def identity(row):
    return tuple(str(row.get(c) or "").strip() for c in IDENTITY)


def cell(row):
    return tuple(str(row.get(c) or "").strip() for c in CELL)


def _describe(key):
    cpu, l1d, l2, l3, seed = key
    l3_text = caches.show_bytes(int(l3)) if l3.isascii() and l3.isdigit() else (l3 or "?")
    return f"cpu {cpu or '?'}, L3 {l3_text}, seed {seed or '?'}"


def _agrees(key, job):
    """Whether a row's machine can be the run record's job's."""
    machine = job.get("machine") if isinstance(job, dict) else None
    if not isinstance(machine, dict):
        return True
    cpu, _, _, l3, _ = key
    model = " ".join(str(machine.get("cpu_model") or "").split())
    if model and cpu and cpu != "unknown" and " ".join(cpu.split()) != model:
        return False
    recorded = caches.sizes_of(machine.get("caches")).get("L3")
    return not (recorded and l3.isascii() and l3.isdigit() and int(l3) != recorded)


def _part_ended(tables, jobs, warnings):
    """A warning when the latest job's filter_scale did not end done: its
    files are of a run cut short (a job whose filter_scale was killed after
    scale_sizes.csv was drawn from it without a word)."""
    job = jobs[-1] if jobs and isinstance(jobs[-1], dict) else None
    parts = job.get("parts") if job else None
    part = next((p for p in parts if isinstance(p, dict) and p.get("name") == "filter_scale"),
                None) if isinstance(parts, list) else None
    if not tables or part is None or part.get("outcome") == "done":
        return
    detail = part.get("detail")
    warnings.append(f"filter_scale of the latest job ended {part.get('outcome') or 'unknown'}"
                    + (f" ({detail})" if detail else "")
                    + f"; drawn from what it wrote: {', '.join(FILES[k] for k in tables)}")


def one_run(tables, jobs, warnings):
    """The tables ({kind: rows}) with only the rows of one machine and seed,
    and without the cells that more than one row gives; warnings gets a text
    for what was left out."""
    _part_ended(tables, jobs, warnings)
    counts = Counter(identity(r) for rows in tables.values() for r in rows)
    if len(counts) > 1:
        job = jobs[-1] if jobs else None
        agreeing = [k for k in counts if _agrees(k, job)] or list(counts)
        kept = max(agreeing, key=lambda k: counts[k])
        left = {k: n for k, n in counts.items() if k != kept}
        per_file = [f"{sum(identity(r) != kept for r in tables[kind])} in {FILES[kind]}"
                    for kind in tables if any(identity(r) != kept for r in tables[kind])]
        warnings.append(
            f"filter_scale rows of another machine or seed left out: {sum(left.values())} "
            f"({', '.join(per_file)}; "
            + "; ".join(f"{n} of {_describe(k)}" for k, n in left.items())
            + f"); kept the {counts[kept]} rows of {_describe(kept)}"
            + (", the run record's machine" if job and len(agreeing) < len(counts) else ""))
        tables = {kind: [r for r in rows if identity(r) == kept] for kind, rows in tables.items()}
    out = {}
    for kind, rows in tables.items():
        seen = defaultdict(int)
        for r in rows:
            seen[cell(r)] += 1
        twice = [c for c, n in seen.items() if n > 1]
        if twice:
            names = "; ".join(" ".join(c[:3]) + f" m = {c[3]}" for c in twice[:SHOWN])
            more = f"; {len(twice) - SHOWN} more" if len(twice) > SHOWN else ""
            warnings.append(f"{FILES[kind]}: {len(twice)} cells given by more than one row, left "
                            f"out ({names}{more}): which row is the run's cannot be told")
            rows = [r for r in rows if seen[cell(r)] == 1]
        if rows:
            out[kind] = rows
    return out
