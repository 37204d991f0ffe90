"""Two runs of filter_scale compared cell by cell (report --compare).

A cell is one median of one CSV row: (file, mode, variant, timing, m, n, k,
filters) and a mix (pos, neg, mixed). Its spread is (max - min) / median
over the run's rounds (the <mix>_spread column). The rows are those the
read stage kept (scale_csv.read_tables), {kind: rows} of each folder.
"""

import math
from dataclasses import dataclass

from .caches import show_bytes
from .scale_csv import FILES, MIXES, number

WORST_CELLS = 15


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


def _files(old_tables, new_tables):
    """(file name, OLD rows or None, NEW rows or None) of each CSV either has."""
    for kind, name in FILES.items():
        if kind in old_tables or kind in new_tables:
            yield name, old_tables.get(kind), new_tables.get(kind)


def compare_cells(old_tables, new_tables):
    """(cells, only_one, fp_differing): the timed cells both folders hold,
    the cells one of them lacks, and the false-positive rates that differ
    (the keys are the same, so they should not)."""
    cells, only_one, fp_differing = [], [], []
    for name, old_rows, new_rows in _files(old_tables, new_tables):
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


def floor_moves(old_tables, new_tables):
    """[(what, old, new)]: the machine's own floors, as each run measured
    them beside its cells, per floor and (for the reads) per array size; the
    median over the rows that give one."""
    moves = []
    for name, old_rows, new_rows in _files(old_tables, new_tables):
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
                label = f"{name} {what}" + (f", array of {show_bytes(int(size) // 8, digits=4)}"
                                            if size.isdigit() else "")
                moves.append((label, a[size], b[size]))
    return moves


def floor_lines(old_tables, new_tables):
    """What the machine's own floors did between the runs: cells can move as
    far as these did with no change of code."""
    moves = floor_moves(old_tables, new_tables)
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


def compare_lines(old_tables, new_tables):
    """The filter_scale section of compare.md; [] when neither folder has a
    scale CSV."""
    if not old_tables and not new_tables:
        return []
    cells, only_one, fp_differing = compare_cells(old_tables, new_tables)
    lines = ["## filter_scale, cell by cell", ""]
    total = len(cells)
    within = {w: sum(abs(c.ratio - 1) <= w for c in cells) for w in (0.10, 0.25)}
    spread = sum(c.verdict == "within the spread" for c in cells)
    lines += [f"{total} timed cells (median ns per query of one row and mix) in both folders: "
              f"{_share(within[0.10], total)} within 10 %, {_share(within[0.25], total)} within 25 %, "
              f"{_share(spread, total)} within their spread (|ln NEW/OLD| at most the mean of the two "
              "spreads, each (max - min) / median over its rounds).", ""]
    for name in FILES.values():
        mine = [c for c in cells if c.file == name]
        if mine:
            lines.append(f"- {name}: {_share(sum(abs(c.ratio - 1) <= 0.10 for c in mine), len(mine))} "
                         f"within 10 %, ratios {min(c.ratio for c in mine):.2f}–{max(c.ratio for c in mine):.2f}")
    lines.append("")
    lines += floor_lines(old_tables, new_tables)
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
