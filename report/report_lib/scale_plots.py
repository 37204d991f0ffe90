"""The figures of the filter_scale section, as small multiples: one panel
per group of designs (variants.GROUPS, a few designs each) and regime, the
legends outside the axes, the floors drawn and named. ns per query against
filter bytes with the caches marked and each median's fastest-slowest
round as a band; counted accesses (and L1D misses where the machine
counted them); the false-positive rate against bits per key with its 95 %
interval and each filter's model; and the field at equal memory, FP
against ns per query. Colours and markers come from the filter rows."""

import math

from . import claims, field, fp_interval, scale_threads, variants
from .scale_csv import MIXES, UNTIMED, number, regimes_of
from .scale_points import filter_names

DPI = 100
PANEL_INCHES = (4.6, 3.1)
LEGEND_INCHES = 2.6

CAPTIONS = {"scale_ns_per_query.png": "ns per query against filter bytes, one row of panels "
                                      "per group of designs, one column per regime",
            "scale_misses.png": "counted accesses per query (and L1D misses where the machine counted them)",
            "scale_fp.png": "false-positive rate against bits per key, one panel per group of designs"}
FIELD_PICTURE = "scale_field.png"


def _colour(name):
    return variants.style(name)[0]


def _marker(name):
    return variants.style(name)[1]


def _group(name):
    row = variants.filter_rows().get(name)
    return row.group if row else variants.GROUPS[-1]


def groups_of(rows):
    """[(group, [names])] of the rows' designs, in the table's order."""
    names = filter_names(rows)
    out = []
    for group in variants.GROUPS:
        mine = [n for n in names if _group(n) == group]
        if mine:
            out.append((group, mine))
    return out


def counted(rows, column):
    """Whether any row has a number in pos_<column> or neg_<column>: a
    counter the machine could count."""
    return any(number(r, f"{mix}_{column}") is not None for r in rows for mix in ("pos", "neg"))


def _mark_caches(ax, row):
    for name, column in (("L1d", "l1d_bytes"), ("L2", "l2_bytes"), ("L3", "l3_bytes")):
        size = number(row, column)
        if size:
            ax.axvline(size, color="grey", linestyle=":", linewidth=1.0)
            ax.text(size, 0.98, f" {name}", transform=ax.get_xaxis_transform(),
                    va="top", ha="left", fontsize="small", color="grey")


def _outside_legend(ax, handles=None, labels=None):
    kwargs = {"loc": "upper left", "bbox_to_anchor": (1.03, 1.0), "borderaxespad": 0.0,
              "fontsize": "small", "frameon": False, "handlelength": 4.0}
    if handles is not None:
        ax.legend(handles, labels, **kwargs)
    else:
        ax.legend(**kwargs)


def render(plt, scale, figures):
    """Draws the figures that have data into figures (outputs.Figures);
    returns their names."""
    tables, written = scale.tables, []
    sizes = [r for r in tables.get("sizes", []) if r["timing"] != UNTIMED]
    if sizes and any(claims.of_row(r, "pos") for r in sizes):
        written.append(_plot_ns(plt, sizes, figures))
        if counted(sizes, "accesses") or counted(sizes, "l1d_misses"):
            written.append(_plot_misses(plt, sizes, figures))
    fp_rows = [r for r in tables.get("fp", []) if number(r, "bits_per_key") is not None]
    if fp_rows:
        written.append(_plot_fp(plt, fp_rows, figures))
    items = field.entries(tables.get("equal", []))
    if any(e.cells for e in items):
        written.append(_plot_field(plt, items, figures))
    drawn = scale_threads.picture(plt, tables.get("threads", []), figures, _colour, _marker)
    if drawn:
        written.append(drawn)
    return written


def _series(rows, variant, timing, mix):
    """[(bytes, Timing)] of a design's rows in one regime, by size."""
    out = []
    for r in rows:
        if r["variant"] != variant or r["timing"] != timing:
            continue
        x, t = number(r, "filter_bytes"), claims.of_row(r, mix)
        if x is not None and t is not None:
            out.append((x, t))
    return sorted(out, key=lambda p: p[0])


def _k_of(rows, variant):
    """The k (or ks) of a variant's rows, for its legend."""
    ks = sorted({r["k"] for r in rows if r["variant"] == variant}, key=lambda k: int(k) if k.isdigit() else 0)
    return "/".join(ks) or "?"


_FLOORS = {  # regime -> [(column, style, label, short label at the line's end)]
    "independent": [("read_independent_ns", "-", "floor: one independent read", "read"),
                    ("hash_ns", "-.", "floor: one lookup2 hash", "lookup2")],
    "dependent": [("read_dependent_ns", "--", "floor: one dependent read", "dependent read")],
    "batched": [("read_independent_ns", "-", "floor: one independent read", "read"),
                ("hash_bulk_ns", "-.", "floor: one lookup2 hash, batched", "lookup2")],
}
FLOOR_STYLE = {"color": "black", "linewidth": 3.0, "alpha": 0.3}


def _draw_floors(ax, rows, timing):
    seen = {}
    for r in rows:
        x = number(r, "filter_bytes")
        if x is not None and r["variant"] in variants.BY_NAME:
            seen.setdefault(x, r)
    xs = sorted(seen)
    # A regime filter_scale adds has no floor of its own here yet.
    for column, style, label, short in _FLOORS.get(timing, ()):
        points = [(x, number(seen[x], column)) for x in xs if number(seen[x], column)]
        if points:
            ax.plot([p[0] for p in points], [p[1] for p in points], linestyle=style, label=label,
                    **FLOOR_STYLE)
            ax.annotate(short, points[0], textcoords="offset points", xytext=(0, 3),
                        fontsize="x-small", color="0.3")


def _plot_ns(plt, rows, figures):
    groups = groups_of(rows)
    regimes = regimes_of(rows)
    fig, axes = plt.subplots(len(groups), len(regimes), squeeze=False, sharex=True, sharey=True,
                             figsize=(PANEL_INCHES[0] * len(regimes) + LEGEND_INCHES,
                                      PANEL_INCHES[1] * len(groups)),
                             dpi=DPI, layout="constrained")
    for i, (group, names) in enumerate(groups):
        for j, timing in enumerate(regimes):
            ax = axes[i][j]
            for name in names:
                for mix, style in (("pos", "-"), ("neg", "--")):
                    points = _series(rows, name, timing, mix)
                    if not points:
                        continue
                    xs = [p[0] for p in points]
                    label = f"{name} k={_k_of(rows, name)}" if mix == "pos" else None
                    ax.plot(xs, [p[1].ns for p in points], linestyle=style, marker=_marker(name),
                            markersize=3.5, color=_colour(name), label=label)
                    spread = [p for p in points if p[1].has_spread]
                    if spread:
                        ax.fill_between([p[0] for p in spread], [p[1].low for p in spread],
                                        [p[1].high for p in spread], color=_colour(name), alpha=0.15,
                                        linewidth=0)
            _draw_floors(ax, rows, timing)
            ax.set_xscale("log", base=2)
            ax.set_yscale("log")
            ax.grid(True, alpha=0.3)
            _mark_caches(ax, rows[0])
            if i == 0:
                ax.set_title(f"{timing} queries")
            if i == len(groups) - 1:
                ax.set_xlabel("filter bytes (log)")
            if j == 0:
                ax.set_ylabel(f"{group}\nns per query (log)")
        seen = {}
        for ax in axes[i]:
            for handle, label in zip(*ax.get_legend_handles_labels()):
                seen.setdefault(label, handle)
        designs = [label for label in seen if not label.startswith("floor")]
        floors = [label for label in seen if label.startswith("floor")]
        handles = [seen[label] for label in designs]
        handles += [plt.Line2D([], [], color="grey", linestyle="-"),
                    plt.Line2D([], [], color="grey", linestyle="--")] + [seen[f] for f in floors]
        labels = designs + ["positive (solid; band: fastest–slowest round)", "negative (dashed)"] + floors
        _outside_legend(axes[i][-1], handles, labels)
    name = "scale_ns_per_query.png"
    figures.add(plt, fig, name, DPI)
    return name


def _plot_misses(plt, rows, figures):
    misses = counted(rows, "l1d_misses")
    fig, axes = plt.subplots(1, 2, figsize=(2 * PANEL_INCHES[0] + LEGEND_INCHES, PANEL_INCHES[1] + 0.6),
                             dpi=DPI, layout="constrained", sharey=True)
    for ax, (mix, label) in zip(axes, MIXES[:2]):
        for name in filter_names(rows):
            for column, style, what in (("accesses", "-", "counted accesses"),
                                        ("l1d_misses", ":", "L1D misses")):
                if column == "l1d_misses" and not misses:
                    continue
                points = [(number(r, "filter_bytes"), number(r, f"{mix}_{column}")) for r in rows
                          if r["variant"] == name and r["timing"] == "independent"]
                points = sorted(p for p in points if None not in p)
                if points:
                    ax.plot([p[0] for p in points], [p[1] for p in points], linestyle=style,
                            marker=_marker(name), markersize=3.5, color=_colour(name),
                            label=f"{name} k={_k_of(rows, name)} {what}")
        ax.set_xscale("log", base=2)
        ax.set_ylim(bottom=0)
        ax.set_title(f"{label} queries (independent)")
        ax.set_xlabel("filter bytes (log)")
        ax.grid(True, alpha=0.3)
        _mark_caches(ax, rows[0])
    axes[0].set_ylabel("per query")
    _outside_legend(axes[1])
    name = "scale_misses.png"
    figures.add(plt, fig, name, DPI)
    return name


def _grid(count):
    columns = min(2, count)
    return math.ceil(count / columns), columns


def _plot_fp(plt, rows, figures):
    groups = groups_of(rows)
    nrows, ncols = _grid(len(groups))
    fig, axes = plt.subplots(nrows, ncols, squeeze=False, sharex=True, sharey=True,
                             figsize=(ncols * (PANEL_INCHES[0] + LEGEND_INCHES * 0.9), nrows * PANEL_INCHES[1]),
                             dpi=DPI, layout="constrained")
    for index, (group, names) in enumerate(groups):
        ax = axes[index // ncols][index % ncols]
        for name in names:
            mine = sorted((r for r in rows if r["variant"] == name), key=lambda r: number(r, "bits_per_key"))
            xs, ys, low, high, model = [], [], [], [], []
            for r in mine:
                rate = fp_interval.of_row(r)
                if rate is None or rate.rate <= 0:
                    continue
                xs.append(number(r, "bits_per_key"))
                ys.append(rate.rate)
                low.append(rate.rate - rate.low)
                high.append(rate.high - rate.rate)
                model.append(field.model_of(r) or math.nan)
            if not xs:
                continue
            colour = _colour(name)
            ax.errorbar(xs, ys, yerr=[low, high], marker=_marker(name), markersize=4, color=colour,
                        capsize=2, linewidth=1.2, label=f"{name} k={_k_of(mine, name)}")
            ax.plot(xs, model, linestyle="--", color=colour, linewidth=1.0)
        ax.set_yscale("log")
        ax.tick_params(labelbottom=True)
        ax.set_title(group)
        ax.grid(True, which="major", alpha=0.3)
        ax.set_xlabel("bits per key")
        if index % ncols == 0:
            ax.set_ylabel("false-positive rate (log)")
        _outside_legend(ax)
    for index in range(len(groups), nrows * ncols):
        axes[index // ncols][index % ncols].set_visible(False)
    fig.suptitle(f"False-positive rate against bits per key, m = {int(rows[0]['m']):,} bits "
                 "(bars: 95 % interval; dashed: model)")
    name = "scale_fp.png"
    figures.add(plt, fig, name, DPI)
    return name


def _plot_field(plt, items, figures):
    """The field at equal memory: FP against ns per 50/50 query, one panel
    per bits per key, per key filled and batched open; bars: the fastest
    and slowest round and the 95 % interval; the designs that no other
    beats named beside their markers."""
    per_bpk = field.by_bits_per_key(items)
    nrows, ncols = (1, len(per_bpk)) if len(per_bpk) <= 2 else (math.ceil(len(per_bpk) / 2), 2)
    fig, axes = plt.subplots(nrows, ncols, squeeze=False, sharex=True,
                             figsize=(ncols * 5.2 + LEGEND_INCHES, nrows * 4.2), dpi=DPI,
                             layout="constrained")
    handles = {}
    for index, (bpk, mine) in enumerate(per_bpk.items()):
        ax = axes[index // ncols][index % ncols]
        for timing, filled in (("independent", True), ("batched", False)):
            front = {e.design for e in field.non_dominated(mine, timing)}
            for e in mine:
                cell = e.cells.get((timing, field.PICTURE_MIX))
                if cell is None or e.rate is None or e.rate.rate <= 0:
                    continue
                t = cell.timing
                colour = _colour(e.design)
                xerr = [[t.ns - t.low], [t.high - t.ns]] if t.has_spread else None
                drawn = ax.errorbar([t.ns], [e.rate.rate], xerr=xerr,
                                    yerr=[[e.rate.rate - e.rate.low], [e.rate.high - e.rate.rate]],
                                    marker=_marker(e.design), markersize=7, color=colour,
                                    markerfacecolor=colour if filled else "white", linestyle="none",
                                    capsize=2, linewidth=1.0)
                handles.setdefault(e.design, drawn)
                if e.design in front:
                    ax.annotate(e.design, (t.ns, e.rate.rate), textcoords="offset points",
                                xytext=(5, 4), fontsize="x-small", color=colour)
        ax.set_xscale("log")
        ax.set_yscale("log")
        _plain_log_ticks(ax.xaxis)
        _plain_log_ticks(ax.yaxis)
        ax.tick_params(labelbottom=True)
        ax.grid(True, which="both", alpha=0.25)
        ax.set_title(f"{bpk} bits per key, n = {_keys(mine)}")
        ax.set_xlabel("ns per 50/50 query (log)")
        if index % ncols == 0:
            ax.set_ylabel("false-positive rate (log)")
    for index in range(len(per_bpk), nrows * ncols):
        axes[index // ncols][index % ncols].set_visible(False)
    names = list(handles)
    labels = names + ["filled: per key (independent)", "open: batched",
                      "named: no other design better on both axes"]
    extra = [plt.Line2D([], [], marker="o", color="grey", linestyle="none"),
             plt.Line2D([], [], marker="o", color="grey", markerfacecolor="white", linestyle="none"),
             plt.Line2D([], [], linestyle="none")]
    _outside_legend(axes[0][-1], [handles[n] for n in names] + extra, labels)
    name = FIELD_PICTURE
    figures.add(plt, fig, name, DPI)
    return name


def _plain_log_ticks(axis):
    """Ticks at 1, 2 and 5 of each decade, written as plain numbers (a log
    axis within one decade has no major tick of its own)."""
    from matplotlib import ticker
    axis.set_major_locator(ticker.LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
    axis.set_major_formatter(ticker.FuncFormatter(lambda v, _: f"{v:g}"))
    axis.set_minor_formatter(ticker.NullFormatter())


def _keys(items):
    ns = sorted({e.n for e in items})
    return ", ".join(f"{int(n):,}" if str(n).isdigit() else str(n) for n in ns)
