"""The figures of the report: three per sweep, the three variants together.

matplotlib's pyplot is handed in by the caller, so that this module can be
imported, and the tables written, where matplotlib is missing.
"""

import math

from . import throughput, variants
from .sweeps import SWEEPS

FIGURE_INCHES = (9.0, 6.0)
DPI = 100

PLOT_MEASURES = ("fp", "throughput", "accesses")


def png_name(sweep, measure):
    return f"{sweep.name}_sweep_{measure}.png"


def render_all(plt, results, figures):
    """Draws every plot that has data into figures (outputs.Figures);
    returns {(sweep name, measure): file name}."""
    written = {}
    for sweep in SWEEPS:
        per_variant = results.sweep_points(sweep.name)
        if not any(per_variant.values()):
            continue
        for measure in PLOT_MEASURES:
            name = png_name(sweep, measure)
            fig = _DRAW[measure](plt, sweep, per_variant)
            if sweep.swept == "k":  # few values: a tick at each
                fig.axes[0].set_xticks(sorted({p.x for ps in per_variant.values() for p in ps}))
            figures.add(plt, fig, name, DPI)
            written[(sweep.name, measure)] = name
    return written


def _figure(plt, sweep, title):
    fig, ax = plt.subplots(figsize=FIGURE_INCHES, dpi=DPI, layout="constrained")
    ax.set_title(f"{title}\n{sweep.name} sweep: {sweep.setting}")
    ax.set_xlabel(sweep.axis_label)
    ax.grid(True, which="major", alpha=0.35)
    ax.ticklabel_format(axis="x", style="plain", useOffset=False)
    return fig, ax


def _marker_size(points):
    """Smaller markers where many points would hide the lines."""
    return 5 if len(points) <= 25 else 3


def _legend_below(ax, columns=3):
    if not ax.get_legend_handles_labels()[0]:
        ax.text(0.5, 0.5, "no lines of this measure", transform=ax.transAxes,
                ha="center", va="center", color="grey")
        return
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.13), ncol=columns,
              frameon=False, fontsize="small")


def _draw_fp(plt, sweep, per_variant):
    fig, ax = _figure(plt, sweep, "False-positive rate: measured against the model")
    flagged_x, flagged_y = [], []
    for variant in variants.VARIANTS:
        points = [p for p in per_variant[variant.name] if p.fp is not None]
        if not points:
            continue
        xs = [p.x for p in points]
        comparisons = [p.check for p in points]
        ax.plot(xs, [p.fp for p in points], marker=variant.marker, color=variant.colour,
                linewidth=1.0, markersize=_marker_size(points), alpha=0.85, zorder=2,
                label=f"{variant.name} measured")
        ax.plot(xs, [_positive(c.model) for c in comparisons], linestyle="--",
                color=variant.colour,
                linewidth=1.6, zorder=3, label=f"{variant.name} model")
        if variant.class_terms is not None:
            ax.plot(xs, [_positive(c.ideal) for c in comparisons], linestyle=":",
                    color=variant.colour,
                    linewidth=2.0, zorder=3, label=_ideal_label(variant, comparisons))
        for p, c in zip(points, comparisons):
            if c.outside_band:
                flagged_x.append(p.x)
                flagged_y.append(p.fp)
    if flagged_x:
        ax.scatter(flagged_x, flagged_y, s=160, facecolors="none", edgecolors="red",
                   linewidths=1.5, zorder=5,
                   label="measured/model outside the scatter of random builds")
    _plain_log_axis(plt, ax)
    ax.set_ylabel("false-positive rate (log scale)")
    _legend_below(ax, columns=2)
    return fig


def _positive(rate):
    """A rate for the log axis: a gap where there is none or it underflowed to 0."""
    return rate if rate is not None and rate > 0.0 else math.nan


def _ideal_label(variant, comparisons):
    label = f"{variant.name} ideal: {variant.ideal_text}"
    g_values = sorted({c.g for c in comparisons if c.g is not None})
    if g_values in ([1], []):
        return label + ("; here g = 1 too" if g_values else "")
    factors = [c.model / c.ideal for c in comparisons if c.ideal]
    if not factors:
        return label + f"\nhere g = {max(g_values)}"
    low, high = min(factors), max(factors)
    times = f"{low:.0f}" if round(low) == round(high) else f"{low:.0f}–{high:.0f}"
    return label + f"\nhere g = {max(g_values)}: the model lies {times} × above it"


def _plain_log_axis(plt, ax):
    """Log-scale y with decimal tick labels, more of them on a short range."""
    if not any(y > 0.0 for line in ax.get_lines() for y in line.get_ydata()):
        return   # every rate 0: nothing a log axis could show
    ticker = plt.matplotlib.ticker
    ax.set_yscale("log")
    low, high = ax.get_ylim()
    short = math.log10(high / low) < 1.5
    ax.yaxis.set_major_locator(ticker.LogLocator(base=10))
    ax.yaxis.set_minor_locator(ticker.LogLocator(
        base=10, subs=(1.5, 2.0, 3.0, 4.0, 5.0, 7.0) if short else (2.0, 5.0)))
    plain = ticker.FuncFormatter(lambda value, _pos: _decimal(value))
    ax.yaxis.set_major_formatter(plain)
    ax.yaxis.set_minor_formatter(plain)
    ax.grid(True, which="minor", axis="y", alpha=0.2)


def _decimal(value):
    """0.00005 rather than 5e-05."""
    return f"{value:.12f}".rstrip("0").rstrip(".")


def _draw_throughput(plt, sweep, per_variant):
    repeated = any(p.speed_lines > 1 for points in per_variant.values() for p in points)
    title = ("Query throughput: median over the runs, bars the interquartile range, "
             "dotted the slowest and fastest"
             if repeated else "Query throughput: one run per point")
    fig, ax = _figure(plt, sweep, title)
    dodge = _dodge(per_variant)
    noisy = []
    for index, variant in enumerate(variants.VARIANTS):
        points = [p for p in per_variant[variant.name] if p.qps is not None]
        if not points:
            continue
        # side by side, so that the run bars of the variants do not overlap
        xs = [p.x + (index - (len(variants.VARIANTS) - 1) / 2) * dodge for p in points]
        median = [p.qps / 1e6 for p in points]
        low = [(p.qps - p.qps_q1) / 1e6 for p in points]
        high = [(p.qps_q3 - p.qps) / 1e6 for p in points]
        runs = sorted({p.speed_lines for p in points})
        run_text = f"{runs[0]}" if len(runs) == 1 else f"{runs[0]}–{runs[-1]}"
        ax.errorbar(xs, median, yerr=[low, high], marker=variant.marker, color=variant.colour,
                    linewidth=1.2, markersize=_marker_size(points), capsize=2,
                    ecolor=plt.matplotlib.colors.to_rgba(variant.colour, 0.55), elinewidth=1.0,
                    label=f"{variant.name} ({run_text} run{'s' if runs[-1] > 1 else ''})")
        if repeated:
            ax.vlines(xs, [p.qps_min / 1e6 for p in points], [p.qps_max / 1e6 for p in points],
                      colors=variant.colour, linestyles="dotted", linewidth=0.8, alpha=0.6)
        noisy += [(x, p.qps / 1e6) for x, p in zip(xs, points) if throughput.too_noisy(p)]
    if noisy:
        ax.scatter(*zip(*noisy), s=90, facecolors="none", edgecolors="grey", linewidths=1.2,
                   zorder=5, label=f"too noisy: IQR > {throughput.NOISY_IQR:.0%} of the median")
    ax.set_ylabel("million queries per second")
    ax.set_ylim(bottom=0)
    _legend_below(ax)
    return fig


def _dodge(per_variant):
    """A sixth of the smallest step of the swept parameter."""
    xs = sorted({p.x for points in per_variant.values() for p in points})
    steps = [b - a for a, b in zip(xs, xs[1:])]
    return min(steps) / 6 if steps else 0


def _draw_accesses(plt, sweep, per_variant):
    fig, ax = _figure(plt, sweep, "Mean memory accesses per query (timed queries: half inserted keys)")
    for variant in variants.VARIANTS:
        points = [p for p in per_variant[variant.name] if p.accesses_per_query is not None]
        if not points:
            continue   # not counted and not known by construction: nothing to draw
        counted = "access" in variant.measures
        if counted:
            label = f"{variant.name} measured (access_count / query_count)"
        else:
            label = (f"{variant.name}: {variant.accesses_by_construction:g} by construction "
                     f"({variant.accesses_reason}, not counted)")
        ax.plot([p.x for p in points], [p.accesses_per_query for p in points], marker=variant.marker,
                color=variant.colour, linewidth=1.2, markersize=_marker_size(points),
                linestyle="-" if counted else "--", label=label)
    ax.set_ylabel("memory accesses per query")
    ax.set_ylim(bottom=0)
    _legend_below(ax, columns=1)
    return fig


_DRAW = {"fp": _draw_fp, "throughput": _draw_throughput, "accesses": _draw_accesses}
