"""Two runs of filter_scale compared cell by cell (report --compare).

A cell is one median of one CSV row: (file, mode, variant, timing, m, n, k,
filters) and a mix (pos, neg, mixed). Its spread is (max - min) / median
over the run's rounds (the <mix>_spread column). The rows are those the
read stage kept (scale_csv.read_tables), {kind: rows} of each folder.

The cells of a group timed together (a file's mode) move together when the
machine does: a neighbour, another clock, a busier memory bus. The group's
median NEW/OLD ratio is its shift, said beside the ratio of the floors timed
with it, and each cell is judged by its ratio over the shift. A change of
one design stands out of the median; a change of every design alike reads as
the shift, the machine's or one shared by every design. A group of one
design has no shift: its change cannot be told from the machine's.
"""

import dataclasses
import math
import statistics
from dataclasses import dataclass

from .caches import show_bytes
from .scale_csv import FILES, MIXES, number

WORST_CELLS = 15
# A shift within this reads as none (two quiet runs here: the groups' median
# ratios within 2 %).
SHIFT_SEEN = 0.05
NOISY = "noisy"
# Two runs on a quiet machine differ by more than one run's spread: where
# the filter's array lands, the clock of the minutes each ran in. Two quiet
# main jobs here agreed within 10 % on every one of their 1248 cells
# (docs/methodology.md), so a cell is called faster or slower only beyond
# that as well as beyond its spreads.
RUN_TO_RUN = 0.10
# A neighbour moves the designs of one size and regime unlike each other
# (one bound by its hashing barely, one bound by its cache lines far): a cell
# is called only beyond this many robust standard deviations of its part's
# cells around their shift, as well. 4: beside a neighbour on every other
# CPU, 10 of 1248 cells lay beyond it (docs/methodology.md).
SCATTER_Z = 4


@dataclass(frozen=True)
class Cell:
    file: str
    key: tuple          # (mode, variant, timing, m, n, k, filters, threads)
    mix: str
    old: float
    new: float
    old_spread: float
    new_spread: float
    group: tuple = ()   # the cells timed together: (file, mode[, group])
    noisy: bool = False     # either run marked its row noisy
    part: tuple = ()        # its group's cells of its timing and size, which move alike
    shift: float = 1.0      # its part's median ratio
    scatter: float = 0.0    # the robust sd of ln(ratio / shift) over its part

    @property
    def ratio(self):
        return self.new / self.old

    @property
    def relative(self):
        """The ratio over its group's shift."""
        return self.ratio / self.shift

    @property
    def run_allowed(self):
        """|ln ratio| that chance gives one cell: the mean of the two
        spreads (each (max - min) / median over its rounds), at least what
        two quiet runs differ by (RUN_TO_RUN)."""
        return max((self.old_spread + self.new_spread) / 2, math.log1p(RUN_TO_RUN))

    @property
    def allowed(self):
        """run_allowed, and at least SCATTER_Z robust sd of its part."""
        return max(self.run_allowed, SCATTER_Z * self.scatter)

    @property
    def verdict(self):
        """Noisy when either run said so; else within the spread when
        |ln relative| is at most the allowed, faster or slower beyond."""
        if self.noisy:
            return NOISY
        if abs(math.log(self.relative)) <= self.allowed:
            return "within the spread"
        return "faster" if self.relative < 1 else "slower"

    def label(self):
        mode, variant, timing, m, n, k, filters = self.key[:7]
        threads = self.key[7] if len(self.key) > 7 else ""
        many = f" x {filters}" if filters not in ("", "1") else ""
        from_threads = f", {threads} threads" if threads else ""
        return f"{self.file} {mode} {variant} {timing} m = {m}{many}, k = {k}{from_threads}, {self.mix}"


def _row_key(r):
    """(mode, variant, timing, m, n, k, filters, threads): threads is empty
    but in scale_threads.csv."""
    return tuple(r.get(c, "") for c in ("mode", "variant", "timing", "m", "n", "k", "filters", "threads"))


def _files(old_tables, new_tables):
    """(file name, OLD rows or None, NEW rows or None) of each CSV either has."""
    for kind, name in FILES.items():
        if kind in old_tables or kind in new_tables:
            yield name, old_tables.get(kind), new_tables.get(kind)


def _group(name, row):
    """The cells timed together: a file's mode, split further by a group
    column when filter_scale writes one, and by the thread count: a machine
    that moved moves the cells of every CPU otherwise than one thread's."""
    return ((name, row.get("mode", "")) + ((row["group"],) if row.get("group") else ())
            + ((f"{row['threads']} threads",) if row.get("threads") else ()))


def _noisy(row):
    return str(row.get("noisy") or "").strip().lower() == "yes"


def compare_cells(old_tables, new_tables):
    """(cells, only_one, fp_differing): the timed cells both folders hold,
    each with its group's shift, the cells one of them lacks, and the
    false-positive rates that differ."""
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
                group = _group(name, b)
                cells.append(Cell(name, key, mix, x, y, number(a, f"{mix}_spread") or 0.0,
                                  number(b, f"{mix}_spread") or 0.0, group,
                                  _noisy(a) or _noisy(b), group + (b.get("timing", ""), b.get("m", ""))))
    shifts = group_shifts(cells, by="part")
    cells = [dataclasses.replace(c, shift=shifts[c.part].ratio) for c in cells]
    logs = {}
    for c in cells:
        if not c.noisy:
            logs.setdefault(c.part, []).append(abs(math.log(c.relative)))
    # One design: no shift, and its cells' scatter is its own change.
    scatter = {part: 1.4826 * statistics.median(v) for part, v in logs.items() if shifts[part].designs > 1}
    cells = [dataclasses.replace(c, scatter=scatter.get(c.part, 0.0)) for c in cells]
    return cells, only_one, fp_differing


@dataclass(frozen=True)
class Shift:
    group: tuple
    cells: int
    designs: int
    ratio: float              # the median NEW/OLD of its cells; 1 with one design
    median: float             # the median NEW/OLD of its cells
    floors: float = None      # the median NEW/OLD of the floors timed with them

    @property
    def moved(self):
        return self.designs > 1 and abs(math.log(self.ratio)) > SHIFT_SEEN


def group_shifts(cells, floors=None, by="group"):
    """{group: Shift} of cells (by="part": of their parts); floors ({group:
    ratio}) adds the floors' ratio."""
    by_group = {}
    for c in cells:
        by_group.setdefault(getattr(c, by), []).append(c)
    shifts = {}
    for group, mine in by_group.items():
        median = statistics.median(c.ratio for c in mine)
        designs = len({c.key[1] for c in mine})
        shifts[group] = Shift(group, len(mine), designs, median if designs > 1 else 1.0, median,
                              (floors or {}).get(group))
    return shifts


FLOORS = (("hash_ns", "lookup2 per key"), ("hash_bulk_ns", "lookup2 batched"),
          ("read_independent_ns", "independent read"), ("read_dependent_ns", "dependent read"),
          ("random_read_ns", "random reads of all threads"), ("stream_line_ns", "streams of all threads"))
# The floors given per array size (and, of scale_threads.csv, per thread count).
_PER_SIZE = ("read_independent_ns", "read_dependent_ns", "random_read_ns", "stream_line_ns")


def floor_moves(old_tables, new_tables):
    """[(what, old, new)]: the machine's own floors, as each run measured
    them beside its cells, per floor and (for the reads) per array size; the
    median over the rows that give one."""
    moves = []
    for name, old_rows, new_rows in _files(old_tables, new_tables):
        if not old_rows or not new_rows:
            continue
        for column, what in FLOORS:
            per_size = column in _PER_SIZE

            def values(rows):
                out = {}
                for r in rows:
                    v = number(r, column)
                    if v is not None and v > 0:
                        key = (r.get("m", ""), r.get("threads") or "") if per_size else ("", "")
                        out.setdefault(key, []).append(v)
                return {k: sorted(v)[len(v) // 2] for k, v in out.items()}
            a, b = values(old_rows), values(new_rows)

            def order(key):
                size, threads = key
                return (int(size) if size.isdigit() else 0, int(threads) if threads.isdigit() else 0)
            for key in sorted(a.keys() & b.keys(), key=order):
                size, threads = key
                label = (f"{name} {what}" + (f", array of {show_bytes(int(size) // 8, digits=4)}"
                                             if size.isdigit() else "")
                         + (f", {threads} threads" if threads else ""))
                moves.append((label, a[key], b[key]))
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


def group_floors(old_tables, new_tables):
    """{group: the median NEW/OLD of the floors} timed beside each group's
    cells, over the rows both folders hold."""
    ratios = {}
    for name, old_rows, new_rows in _files(old_tables, new_tables):
        old = {_row_key(r): r for r in old_rows or []}
        for b in new_rows or []:
            a = old.get(_row_key(b))
            if a is None:
                continue
            for column, _ in FLOORS:
                x, y = number(a, column), number(b, column)
                if x and y and x > 0 and y > 0:
                    ratios.setdefault(_group(name, b), []).append(y / x)
    return {group: statistics.median(values) for group, values in ratios.items()}


# The settings of a run, as its rows give them; a cell can move with any.
SETTINGS = (("seed", "seed (the keys)"), ("huge_pages_allowed", "huge pages allowed"),
            ("huge_pages", "huge pages used"), ("transparent_huge_pages", "transparent huge pages"),
            ("repetitions", "repetitions"), ("repetition_ms", "repetition ms"),
            ("build_threads", "build threads"), ("pinning", "pinning"), ("cpu", "processor"),
            ("l1d_bytes", "L1d bytes"), ("l2_bytes", "L2 bytes"), ("l3_bytes", "L3 bytes"))
SHOWN_VALUES = 3


def _values(tables, column):
    values = sorted({str(r.get(column) or "").strip() for rows in tables.values() for r in rows}
                    - {""})
    if not values:
        return "not recorded"
    more = f" and {len(values) - SHOWN_VALUES} more" if len(values) > SHOWN_VALUES else ""
    return ", ".join(values[:SHOWN_VALUES]) + more


def setting_differences(old_tables, new_tables, old_commit=None, new_commit=None):
    """[(setting, OLD's values, NEW's values)] of the settings that differ."""
    rows = [(what, _values(old_tables, column), _values(new_tables, column))
            for column, what in SETTINGS]
    rows.append(("commit", old_commit or "not recorded", new_commit or "not recorded"))
    return [(what, a, b) for what, a, b in rows if a != b]


def settings_lines(old_tables, new_tables, old_commit=None, new_commit=None):
    differ = setting_differences(old_tables, new_tables, old_commit, new_commit)
    if not differ:
        return ["Settings: the same in both folders (" + ", ".join(w for _, w in SETTINGS)
                + ", commit).", ""]
    return (["**Settings that differ between OLD and NEW** (a cell can move with any of "
             "them, not only with the code):", "", "| setting | OLD | NEW |", "|---|---|---|"]
            + [f"| {what} | {a} | {b} |" for what, a, b in differ] + [""])


def _group_name(group):
    file, mode, *rest = group
    return f"{file} {mode}" + (f" group {rest[0]}" if rest else "")


def _reading(shift):
    if shift.designs < 2:
        return "one design: its change cannot be told from the machine's"
    if not shift.moved:
        return f"no shift (within {SHIFT_SEEN * 100:.0f} %)"
    text = "the machine, or a change shared by every design"
    if shift.floors is not None:
        alike = abs(math.log(shift.floors)) > SHIFT_SEEN and (shift.floors > 1) == (shift.ratio > 1)
        text += "; the floors moved alike" if alike else "; the floors did not move as far"
    return text


def shift_lines(cells, floors):
    """The shift of each group of cells timed together, at the top of the section."""
    shifts = group_shifts(cells, floors)
    if not shifts:
        return []
    parts = {}
    for part, shift in group_shifts(cells, by="part").items():
        parts.setdefault(part[:-2], []).append(shift.ratio)
    lines = ["**The machine's shift**, per group of cells timed together: the median NEW/OLD "
             "over its cells, beside the median NEW/OLD of the floors timed with them. A "
             "machine moves the sizes and regimes of a group unlike each other, so each cell "
             "is judged by its NEW/OLD over the shift of its part (its group's cells of its "
             "timing and size; the range of those is given), the raw ratio beside it: a "
             "change of one design stands out of the median, a change of every design alike "
             "is the shift.", "",
             "| cells timed together | cells (designs) | median NEW/OLD | its parts (timing, size) | "
             "floors NEW/OLD | reads as |",
             "|---|---:|---:|---:|---:|---|"]
    for group in sorted(shifts):
        shift = shifts[group]
        floor = "–" if shift.floors is None else f"{shift.floors:.3f}"
        mine = parts.get(group, [shift.ratio])
        span = f"{min(mine):.3f}–{max(mine):.3f} ({len(mine)})"
        lines.append(f"| {_group_name(group)} | {shift.cells} ({shift.designs}) | "
                     f"{shift.median:.3f} | {span} | {floor} | {_reading(shift)} |")
    return lines + [""]


def _seed(tables):
    seeds = {str(r.get("seed") or "").strip() for rows in tables.values() for r in rows} - {""}
    return seeds.pop() if len(seeds) == 1 else None


def _fp_lines(fp_differing, old_tables, new_tables):
    if not fp_differing:
        return []
    old_seed, new_seed = _seed(old_tables), _seed(new_tables)
    if old_seed and new_seed and old_seed != new_seed:
        return [f"False-positive rates that differ: {len(fp_differing)}, as they must: the seeds "
                f"differ (OLD {old_seed}, NEW {new_seed}), so the keys do; no sign of a change "
                "of code.", ""]
    why = ("the same seed, so the same keys: they should not; a filter, a hash or the keys "
           "changed" if old_seed and new_seed else
           "the seed of a folder is not recorded: with the same keys they should not")
    return ([f"**False-positive rates that differ** ({why}):", ""]
            + [f"- {d}" for d in fp_differing] + [""])


def _share(count, total):
    return f"{count} of {total} ({math.floor(1000 * count / total) / 10:.1f} %)" if total else "0 of 0"


STANDING_OUT = 5


def standing_out(cells):
    """[(design, timing, beyond, cells)]: per design and timing, its cells
    beyond their allowance over the shift, noisy ones included, the largest
    share first. A design's change stands out here even on a machine so
    disturbed that most of its cells read "noisy"."""
    beyond, total = {}, {}
    for c in cells:
        key = (c.key[1], c.key[2])
        total[key] = total.get(key, 0) + 1
        if abs(math.log(c.relative)) > c.allowed:
            beyond[key] = beyond.get(key, 0) + 1
    ranked = sorted(beyond.items(), key=lambda kv: (-kv[1] / total[kv[0]], kv[0]))
    return [(design, timing, n, total[(design, timing)]) for (design, timing), n in ranked]


def compare_lines(old_tables, new_tables, old_commit=None, new_commit=None):
    """The filter_scale section of compare.md; [] when neither folder has a
    scale CSV. The commits are those of the folders' run records."""
    if not old_tables and not new_tables:
        return []
    cells, only_one, fp_differing = compare_cells(old_tables, new_tables)
    lines = ["## filter_scale, cell by cell", ""]
    lines += settings_lines(old_tables, new_tables, old_commit, new_commit)
    lines += shift_lines(cells, group_floors(old_tables, new_tables))
    total = len(cells)
    within = {w: sum(abs(c.ratio - 1) <= w for c in cells) for w in (0.10, 0.25)}
    relative = sum(abs(c.relative - 1) <= 0.10 for c in cells)
    spread = sum(c.verdict == "within the spread" for c in cells)
    noisy = sum(c.verdict == NOISY for c in cells)
    called = sum(c.verdict in ("faster", "slower") for c in cells)
    raw_called = sum(not c.noisy and abs(math.log(c.ratio)) > c.run_allowed for c in cells)
    lines += [f"{total} timed cells (median ns per query of one row and mix) in both folders: "
              f"{_share(within[0.10], total)} within 10 %, {_share(within[0.25], total)} within 25 %; "
              f"over their group's shift {_share(relative, total)} within 10 % and "
              f"{_share(spread, total)} within their spread (|ln| at most the mean of the two "
              "spreads, each (max - min) / median over its rounds, at least "
              f"{100 * RUN_TO_RUN:.0f} %, what two quiet runs differ by, and at least "
              f"{SCATTER_Z} robust standard deviations of its part's cells)"
              + (f"; {noisy} marked noisy by a run" if noisy else "") + ". "
              f"Faster or slower over the shift: {called}; by the raw ratio it would be "
              f"{raw_called}.", ""]
    out = standing_out(cells)
    if out:
        lines += ["Designs whose cells stand out of their part's shift (beyond the allowance, "
                  "noisy cells included), the largest share first: "
                  + "; ".join(f"{d} {t} {n} of {of}" for d, t, n, of in out[:STANDING_OUT]) + ".", ""]
    for name in FILES.values():
        mine = [c for c in cells if c.file == name]
        if mine:
            lines.append(f"- {name}: {_share(sum(abs(c.ratio - 1) <= 0.10 for c in mine), len(mine))} "
                         f"within 10 %, ratios {min(c.ratio for c in mine):.2f}–{max(c.ratio for c in mine):.2f}")
    lines.append("")
    lines += floor_lines(old_tables, new_tables)
    lines += _fp_lines(fp_differing, old_tables, new_tables)
    if only_one:
        lines += [f"Cells in one folder only: {len(only_one)}", ""]
        lines += [f"- {d}" for d in only_one[:20]] + [""]
    if cells:
        worst = sorted(cells, key=lambda c: -abs(math.log(c.relative)))[:WORST_CELLS]
        lines += [f"The {len(worst)} cells furthest from their group's shift:", "",
                  "| cell | OLD ns (spread) | NEW ns (spread) | NEW/OLD | over the shift | verdict |",
                  "|---|---:|---:|---:|---:|---|"]
        for c in worst:
            verdict = c.verdict if c.verdict in ("within the spread", NOISY) else f"**{c.verdict}**"
            lines.append(f"| {c.label()} | {c.old:.1f} ({100 * c.old_spread:.0f} %) | "
                         f"{c.new:.1f} ({100 * c.new_spread:.0f} %) | {c.ratio:.3f} | "
                         f"{c.relative:.3f} | {verdict} |")
        lines.append("")
    return lines
