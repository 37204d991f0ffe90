"""filter_scale's regimes and floors: the findings written from a run's own
numbers, the equal-memory table, and two runs' CSVs compared cell by cell.

A cell is one median of one CSV row: (file, mode, variant, timing, m, n, k,
filters) and a mix (pos, neg, mixed). Its spread is (max - min) / median
over the run's rounds (the <mix>_spread column).
"""

import csv
import io
import math
import os
from dataclasses import dataclass

from . import scale_csv

SCALE_FILES = ("scale_sizes.csv", "scale_many.csv", "scale_equal.csv", "scale_fp.csv")
MIXES = (("pos", "positive"), ("neg", "negative"), ("mixed", "50/50"))
REGIMES = ("independent", "dependent", "batched")
NO_CALL = "no_batched_call"
WORST_CELLS = 15


def number(row, column):
    """The float of a column, or None when empty, a mark or absent."""
    text = str(row.get(column) or "").strip()
    try:
        value = float(text)
    except (ValueError, OverflowError):
        return None
    return value if math.isfinite(value) else None


def read_csv(path):
    """The rows of one CSV file, read as the report reads them (capped,
    regular files only); None when it is absent or cannot be read."""
    if not os.path.lexists(path):
        return None
    text = scale_csv._read_capped(path, [])
    if text is None:
        return None
    try:
        return list(csv.DictReader(io.StringIO(text, newline="")))
    except csv.Error:
        return None


def _bytes(value):
    if value is None or value <= 0:
        return "?"
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size:
            return f"{value / size:.4g} {unit}"
    return f"{value:.0f} B"


def _size(row):
    """A row's filter size as m bits in bytes (the variants' arrays differ by a word)."""
    return _bytes(int(row["m"]) / 8)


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


# --- two runs compared ------------------------------------------------------

@dataclass(frozen=True)
class Cell:
    file: str
    key: tuple          # (mode, variant, timing, m, n, k, filters)
    mix: str
    old: float
    new: float
    old_spread: float
    new_spread: float

    @property
    def ratio(self):
        return self.new / self.old

    @property
    def verdict(self):
        """Within the spread when |ln ratio| is at most the mean of the two
        spreads (each (max - min) / median over its rounds)."""
        allowed = (self.old_spread + self.new_spread) / 2
        if abs(math.log(self.ratio)) <= allowed:
            return "within the spread"
        return "faster" if self.ratio < 1 else "slower"

    def label(self):
        mode, variant, timing, m, n, k, filters = self.key
        many = f" x {filters}" if filters not in ("", "1") else ""
        return f"{self.file} {mode} {variant} {timing} m = {m}{many}, k = {k}, {self.mix}"


def _row_key(r):
    return tuple(r.get(c, "") for c in ("mode", "variant", "timing", "m", "n", "k", "filters"))


def compare_cells(old_dir, new_dir):
    """(cells, only_one, fp_differing): the timed cells both folders hold,
    the cells one of them lacks, and the false-positive rates that differ
    (the keys are the same, so they should not)."""
    cells, only_one, fp_differing = [], [], []
    for name in SCALE_FILES:
        old_rows, new_rows = read_csv(os.path.join(old_dir, name)), read_csv(os.path.join(new_dir, name))
        if old_rows is None and new_rows is None:
            continue
        old = {_row_key(r): r for r in old_rows or []}
        new = {_row_key(r): r for r in new_rows or []}
        for key in sorted(old.keys() ^ new.keys()):
            only_one.append(f"{name} {' '.join(key[:3])} m = {key[3]}: only in "
                            f"{'OLD' if key in old else 'NEW'}")
        for key in sorted(old.keys() & new.keys()):
            a, b = old[key], new[key]
            if a.get("fp_rate") != b.get("fp_rate"):
                fp_differing.append(f"{name} {' '.join(key[:3])} m = {key[3]}: "
                                    f"OLD {a.get('fp_rate')}, NEW {b.get('fp_rate')}")
            for mix, _ in MIXES:
                x, y = number(a, f"{mix}_ns"), number(b, f"{mix}_ns")
                if x is None or y is None or x <= 0 or y <= 0:
                    continue
                cells.append(Cell(name, key, mix, x, y, number(a, f"{mix}_spread") or 0.0,
                                  number(b, f"{mix}_spread") or 0.0))
    return cells, only_one, fp_differing


FLOORS = (("hash_ns", "lookup2 per key"), ("hash_bulk_ns", "lookup2 batched"),
          ("read_independent_ns", "independent read"), ("read_dependent_ns", "dependent read"))


def floor_moves(old_dir, new_dir):
    """[(what, old, new)]: the machine's own floors, as each run measured
    them beside its cells, per floor and (for the reads) per array size; the
    median over the rows that give one."""
    moves = []
    for name in SCALE_FILES:
        old_rows, new_rows = read_csv(os.path.join(old_dir, name)), read_csv(os.path.join(new_dir, name))
        if not old_rows or not new_rows:
            continue
        for column, what in FLOORS:
            per_size = column.startswith("read_")
            def values(rows):
                out = {}
                for r in rows:
                    v = number(r, column)
                    if v is not None and v > 0:
                        out.setdefault(r.get("m", "") if per_size else "", []).append(v)
                return {k: sorted(v)[len(v) // 2] for k, v in out.items()}
            a, b = values(old_rows), values(new_rows)
            for size in sorted(a.keys() & b.keys(), key=lambda m: int(m) if m.isdigit() else 0):
                label = f"{name} {what}" + (f", array of {_bytes(int(size) // 8)}" if size.isdigit() else "")
                moves.append((label, a[size], b[size]))
    return moves


def floor_lines(old_dir, new_dir):
    """What the machine's own floors did between the runs: cells can move as
    far as these did with no change of code."""
    moves = floor_moves(old_dir, new_dir)
    if not moves:
        return []
    ratios = [b / a for _, a, b in moves]
    lines = [f"The machine's own floors, timed in each run beside its cells, moved by NEW/OLD "
             f"{min(ratios):.2f}–{max(ratios):.2f}: a cell can move as far with no change of code.", "",
             "| floor | OLD ns | NEW ns | NEW/OLD |", "|---|---:|---:|---:|"]
    lines += [f"| {what} | {a:.2f} | {b:.2f} | {b / a:.3f} |" for what, a, b in moves]
    return lines + [""]


def _share(count, total):
    return f"{count} of {total} ({math.floor(1000 * count / total) / 10:.1f} %)" if total else "0 of 0"


def compare_lines(old_dir, new_dir):
    """The filter_scale section of compare.md; [] when neither folder has a
    scale CSV."""
    if not any(os.path.isfile(os.path.join(d, n)) for d in (old_dir, new_dir) for n in SCALE_FILES):
        return []
    cells, only_one, fp_differing = compare_cells(old_dir, new_dir)
    lines = ["## filter_scale, cell by cell", ""]
    total = len(cells)
    within = {w: sum(abs(c.ratio - 1) <= w for c in cells) for w in (0.10, 0.25)}
    spread = sum(c.verdict == "within the spread" for c in cells)
    lines += [f"{total} timed cells (median ns per query of one row and mix) in both folders: "
              f"{_share(within[0.10], total)} within 10 %, {_share(within[0.25], total)} within 25 %, "
              f"{_share(spread, total)} within their spread (|ln NEW/OLD| at most the mean of the two "
              "spreads, each (max - min) / median over its rounds).", ""]
    for name in SCALE_FILES:
        mine = [c for c in cells if c.file == name]
        if mine:
            lines.append(f"- {name}: {_share(sum(abs(c.ratio - 1) <= 0.10 for c in mine), len(mine))} "
                         f"within 10 %, ratios {min(c.ratio for c in mine):.2f}–{max(c.ratio for c in mine):.2f}")
    lines.append("")
    lines += floor_lines(old_dir, new_dir)
    if fp_differing:
        lines += ["**False-positive rates that differ** (same keys, so they should not):", ""]
        lines += [f"- {d}" for d in fp_differing] + [""]
    if only_one:
        lines += [f"Cells in one folder only: {len(only_one)}", ""]
        lines += [f"- {d}" for d in only_one[:20]] + [""]
    if cells:
        worst = sorted(cells, key=lambda c: -abs(math.log(c.ratio)))[:WORST_CELLS]
        lines += [f"The {len(worst)} cells furthest apart:", "",
                  "| cell | OLD ns (spread) | NEW ns (spread) | NEW/OLD | verdict |",
                  "|---|---:|---:|---:|---|"]
        for c in worst:
            verdict = c.verdict if c.verdict == "within the spread" else f"**{c.verdict}**"
            lines.append(f"| {c.label()} | {c.old:.1f} ({100 * c.old_spread:.0f} %) | "
                         f"{c.new:.1f} ({100 * c.new_spread:.0f} %) | {c.ratio:.3f} | {verdict} |")
        lines.append("")
    return lines
