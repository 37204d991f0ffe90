"""The figures of the filter_scale section: ns per query and misses against
filter bytes with the caches marked, the false-positive rate against bits per
key with each filter's model. Colours and markers come from the filter rows."""

import math

from . import models, variants
from .scale_csv import MIXES, number
from .scale_points import filter_names

FIGURE_INCHES = (11.0, 5.0)
DPI = 100

CAPTIONS = {"scale_ns_per_query.png": "ns per query against filter bytes",
            "scale_misses.png": "L1D misses and counted accesses per query",
            "scale_fp.png": "false-positive rate against bits per key",
            "scale_equal.png": "equal memory: false-positive rate and ns per query against bits per key"}


def _colour(name):
    row = variants.filter_rows().get(name)
    return row.colour if row else None


def _marker(name):
    row = variants.filter_rows().get(name)
    return row.marker if row else "o"


def _mark_caches(ax, row):
    for name, column in (("L1d", "l1d_bytes"), ("L2", "l2_bytes"), ("L3", "l3_bytes")):
        size = number(row, column)
        if size:
            ax.axvline(size, color="grey", linestyle=":", linewidth=1.0)
            ax.text(size, 0.98, f" {name}", transform=ax.get_xaxis_transform(),
                    va="top", ha="left", fontsize="small", color="grey")


def render(plt, scale, figures):
    """Draws the figures that have data into figures (outputs.Figures);
    returns their names."""
    tables, written = scale.tables, []
    sizes = [r for r in tables.get("sizes", []) if r["timing"] != "none"]
    if sizes:
        written.append(_plot_ns(plt, sizes, figures))
        written.append(_plot_misses(plt, sizes, figures))
    fp_rows = tables.get("fp", [])
    if fp_rows:
        written.append(_plot_fp(plt, fp_rows, figures))
    equal = [r for r in tables.get("equal", []) if r["timing"] == "independent"]
    if equal:
        written.append(_plot_equal(plt, equal, figures))
    return written


def _series(rows, variant, timing, column):
    points = ((number(r, "filter_bytes"), number(r, column)) for r in rows
              if r["variant"] == variant and r["timing"] == timing)
    return sorted(p for p in points if p[0] is not None and p[1] is not None)


def _plot_against_bytes(plt, rows, figures, name, title, ylabel, draw, log_y=False):
    """Positive and negative queries side by side against filter bytes (log
    x, the caches marked); draw(ax, variant, mix) plots one variant's lines."""
    fig, axes = plt.subplots(1, 2, figsize=FIGURE_INCHES, dpi=DPI, layout="constrained", sharey=True)
    for ax, (mix, label) in zip(axes, MIXES[:2]):
        for variant in filter_names(rows):
            draw(ax, variant, mix)
        ax.set_xscale("log", base=2)
        ax.set_title(title.format(label))
        ax.set_xlabel("filter bytes (log)")
        ax.grid(True, alpha=0.35)
        _mark_caches(ax, rows[0])
    axes[0].set_ylabel(ylabel)
    if log_y:
        axes[0].set_yscale("log")
    else:
        axes[0].set_ylim(bottom=0)
    axes[1].legend(fontsize="small", loc="upper left")
    figures.add(plt, fig, name, DPI)
    return name


def _k_of(rows, variant):
    """The k (or ks) of a variant's rows, for its legend."""
    ks = sorted({r["k"] for r in rows if r["variant"] == variant}, key=lambda k: int(k) if k.isdigit() else 0)
    return "/".join(ks) or "?"


def _draw_floors(ax, rows):
    """The memory floors of the run: one random read, independent and
    dependent, over an array of each filter's size."""
    seen = {}
    for r in rows:
        x = number(r, "filter_bytes")
        if x is not None:
            seen[x] = r
    xs = sorted(seen)
    for column, style, label in (("read_independent_ns", "-", "floor: one independent read"),
                                 ("read_dependent_ns", "--", "floor: one dependent read")):
        points = [(x, number(seen[x], column)) for x in xs if number(seen[x], column)]
        if points:
            ax.plot([p[0] for p in points], [p[1] for p in points], linestyle=style, color="black",
                    linewidth=2.0, alpha=0.45, label=label)


def _plot_ns(plt, rows, figures):
    names = filter_names(rows)

    def draw(ax, variant, mix):
        for timing, style in (("independent", "-"), ("dependent", "--"), ("batched", ":")):
            points = _series(rows, variant, timing, f"{mix}_ns")
            if points:
                ax.plot([p[0] for p in points], [p[1] for p in points], linestyle=style,
                        marker=_marker(variant), markersize=4, color=_colour(variant),
                        label=f"{variant} k={_k_of(rows, variant)} {timing}")
        if variant == names[-1]:
            _draw_floors(ax, rows)
    return _plot_against_bytes(plt, rows, figures, "scale_ns_per_query.png", "{} queries",
                               "ns per query (median, log)", draw, log_y=True)


def _plot_misses(plt, rows, figures):
    def draw(ax, variant, mix):
        colour = _colour(variant)
        misses = _series(rows, variant, "independent", f"{mix}_l1d_misses")
        if misses:
            ax.plot([p[0] for p in misses], [p[1] for p in misses], marker=_marker(variant),
                    markersize=4, color=colour, label=f"{variant} k={_k_of(rows, variant)} L1D misses")
        accesses = _series(rows, variant, "independent", f"{mix}_accesses")
        if accesses:
            ax.plot([p[0] for p in accesses], [p[1] for p in accesses], linestyle=":",
                    color=colour, label=f"{variant} counted accesses")
    return _plot_against_bytes(plt, rows, figures, "scale_misses.png",
                               "{} queries (independent)", "per query", draw)


def _plot_fp(plt, rows, figures):
    fig, ax = plt.subplots(figsize=(9.0, 6.0), dpi=DPI, layout="constrained")
    for variant in filter_names(rows):
        mine = sorted((r for r in rows if r["variant"] == variant), key=lambda r: number(r, "bits_per_key"))
        xs = [number(r, "bits_per_key") for r in mine]
        measured = [number(r, "fp_rate") for r in mine]
        modelled = [r.model for r in mine]
        colour = _colour(variant)
        ax.plot(xs, [y if y else math.nan for y in measured], marker=_marker(variant),
                color=colour, label=f"{variant} k={_k_of(mine, variant)} measured")
        ax.plot(xs, [y if y else math.nan for y in modelled], linestyle="--", color=colour,
                label=f"{variant} model")
    ax.set_yscale("log")
    ax.set_xlabel("bits per key")
    ax.set_ylabel("false-positive rate")
    ax.set_title(f"False-positive rate against bits per key (m = {rows[0]['m']} bits)")
    ax.grid(True, which="major", alpha=0.35)
    ax.legend(fontsize="small")
    name = "scale_fp.png"
    figures.add(plt, fig, name, DPI)
    return name


def _plot_equal(plt, rows, figures):
    """The equal-memory mode against bits per key: each filter's measured
    false-positive rate with its model dashed (and the 32-bit hash floor of
    LevelDB's filter, n / 2^32, where it runs), and its independent ns per
    query, negative solid and positive dashed, over the band between the
    memory floors of the same sizes (one independent and one dependent
    random read)."""
    fig, (fp_ax, ns_ax) = plt.subplots(1, 2, figsize=(14.0, 6.5), dpi=DPI, layout="constrained")
    n = rows[0]["n"]
    for variant in filter_names(rows):
        mine = sorted((r for r in rows if r["variant"] == variant and number(r, "bits_per_key") is not None),
                      key=lambda r: number(r, "bits_per_key"))
        xs = [number(r, "bits_per_key") for r in mine]
        colour, marker = _colour(variant), _marker(variant)
        fp_ax.plot(xs, [number(r, "fp_rate") or math.nan for r in mine], marker=marker, markersize=4,
                   color=colour, label=f"{variant} k={_k_of(mine, variant)}")
        fp_ax.plot(xs, [r.model or math.nan for r in mine], linestyle="--", color=colour, linewidth=1.0)
        ns_ax.plot(xs, [number(r, "neg_ns") or math.nan for r in mine], marker=marker, markersize=4,
                   color=colour, label=f"{variant} negative")
        ns_ax.plot(xs, [number(r, "pos_ns") or math.nan for r in mine], linestyle="--", color=colour,
                   linewidth=1.0)
    if any(r["variant"] == "leveldb" for r in rows):
        fp_ax.axhline(models.hash32_floor(int(n)), color="black", linestyle=":", linewidth=1.5,
                      label="32-bit hash floor 1 − (1 − 2^-32)^n")
    floors = sorted({(number(r, "bits_per_key"), number(r, "read_independent_ns"), number(r, "read_dependent_ns"))
                     for r in rows if r["variant"] in variants.BY_NAME and number(r, "read_independent_ns")
                     and number(r, "bits_per_key") is not None})
    if floors:
        ns_ax.fill_between([f[0] for f in floors], [f[1] for f in floors], [f[2] or f[1] for f in floors],
                           color="grey", alpha=0.25, label="memory floors: one independent to one dependent read")
    fp_ax.set_yscale("log")
    fp_ax.set_xlabel("bits per key")
    fp_ax.set_ylabel("false-positive rate (model dashed)")
    fp_ax.set_title(f"False positives at equal memory, n = {n}")
    ns_ax.set_yscale("log")
    ns_ax.set_xlabel("bits per key")
    ns_ax.set_ylabel("ns per query, independent (negative solid, positive dashed)")
    ns_ax.set_title("Query time at equal memory")
    for ax in (fp_ax, ns_ax):
        ax.grid(True, which="major", alpha=0.35)
        ax.legend(fontsize="x-small", ncol=2)
    name = "scale_equal.png"
    figures.add(plt, fig, name, DPI)
    return name
