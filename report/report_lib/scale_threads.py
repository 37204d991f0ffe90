"""filter_scale's rows timed from many threads at once (scale_threads.csv):
the scaling picture, queries per second of all threads against threads with
one line per design and the bandwidth floor drawn, and the findings: at
every CPU each design's distance to its floors, onemem against bf at one
thread and at all, and where each design stops scaling."""

from .scale_csv import NO_CALL, load_range, number

PICTURE = "scale_threads.png"
CAPTION = ("queries per second of all threads against threads at the largest size, one line per "
           "design; black: the bandwidth floor of one random read per query at each thread count")
TIMINGS = ("batched", "independent", "dependent")
DRAWN = ("batched", "independent")
MIXES = (("pos", "positive"), ("neg", "negative"))
# A step to more threads that gains less than this share of what its added
# threads would give in proportion ends a design's scaling.
STOP_SHARE = 0.5


def _threads(row):
    t = number(row, "threads")
    return int(t) if t is not None and t >= 1 else None


def timed(rows):
    """The rows with a thread count and an aggregate positive time."""
    return [r for r in rows if _threads(r) is not None and number(r, "pos_ns") is not None]


def _largest(rows, untimed=False):
    """The timed sizes-mode rows at their largest size: the picture's and the
    findings'; untimed: with the batched rows of a design without the call."""
    sized = [r for r in timed(rows) if r.get("mode") == "sizes"]
    if not sized:
        return []
    m = max(int(r["m"]) for r in sized)
    shown = rows if untimed else sized
    return [r for r in shown if r.get("mode") == "sizes" and _threads(r) is not None and int(r["m"]) == m]


def _names(rows):
    out = []
    for r in rows:
        if r["variant"] not in out:
            out.append(r["variant"])
    return out


def series(rows, variant, timing):
    """[(threads, row)] of one design and timing, by thread count."""
    return sorted(((_threads(r), r) for r in rows if r["variant"] == variant and r["timing"] == timing),
                  key=lambda p: p[0])


def rate(row, mix):
    """Million queries a second of all threads together, or None."""
    ns = number(row, f"{mix}_ns")
    return 1e3 / ns if ns else None


def stops_at(points, mix="pos"):
    """(T, T next, gain) of the first step to more threads that gains less
    than STOP_SHARE of what its added threads would give in proportion
    (T -> T next multiplies the rate by gain); None when every step gains
    more."""
    for (a, ra), (b, rb) in zip(points, points[1:]):
        x, y = rate(ra, mix), rate(rb, mix)
        if x is None or y is None or b <= a:
            continue
        if y / x - 1 < STOP_SHARE * (b / a - 1):
            return a, b, y / x
    return None


def _fmt(value, fmt="{:.2f}"):
    return "–" if value is None else fmt.format(value)


def _bytes(value):
    if value is None or value <= 0:
        return "?"
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size:
            return f"{value / size:.4g} {unit}"
    return f"{value:.0f} B"


def _bits(m):
    """2^29 for a power of two, else the number with commas."""
    m = int(m)
    return f"2^{m.bit_length() - 1}" if m > 0 and m & (m - 1) == 0 else f"{m:,}"


def findings(rows):
    """Sentences from the run's own threaded rows; [] when none were timed."""
    at = _largest(rows)
    if not at:
        return []
    most = max(_threads(r) for r in at)
    first = at[0]
    out = [f"From threads at m = {_bits(first['m'])} bits ({_bytes(number(first, 'filter_bytes'))}), 1 to {most} "
           f"threads each on a CPU of its own, one-minute load {load_range(at)}."]
    for timing in ("batched", "independent"):
        parts = []
        for name in _names(at):
            points = series(at, name, timing)
            if not points or points[-1][0] != most:
                continue
            r = points[-1][1]
            floors = [f"{_fmt(number(r, f'{mix}_over_bandwidth_floor'))}" for mix, _ in MIXES]
            parts.append(f"{name} {' / '.join(floors)} ({r.get('pos_binds') or '?'} binds)")
        if parts:
            out.append(f"At every CPU ({most} threads), {timing}, positive / negative queries over "
                       f"their bandwidth floor (accesses × one random read at {most} threads): "
                       + "; ".join(parts) + ".")
    for timing in ("batched", "independent"):
        bf, onemem = dict(series(at, "bf", timing)), dict(series(at, "onemem", timing))
        common = sorted(set(bf) & set(onemem))
        ratios = [(t, number(onemem[t], "pos_ns") / number(bf[t], "pos_ns")) for t in (common[:1] + common[-1:])
                  if number(bf[t], "pos_ns")]
        if len(ratios) == 2 and ratios[0][0] != ratios[1][0]:
            out.append(f"onemem/bf, positive {timing} queries: {ratios[0][1]:.2f} at {ratios[0][0]} "
                       f"thread{'s' if ratios[0][0] > 1 else ''}, {ratios[1][1]:.2f} at {ratios[1][0]}.")
    for timing in ("batched", "independent"):
        parts = []
        for name in _names(at):
            points = series(at, name, timing)
            if len(points) < 2:
                continue
            stop = stops_at(points)
            if stop is None:
                parts.append(f"{name} to {points[-1][0]}")
            else:
                a, b, gain = stop
                parts.append(f"{name} stops at {a} ({a} → {b} threads: {gain:.2f}×)")
        if parts:
            out.append(f"Where scaling stops, positive {timing} queries (a step that gains less than "
                       f"half its added threads' share): " + "; ".join(parts) + ".")
    return out


def headline(rows):
    """One line for the report's findings: at every CPU, batched positive
    queries, onemem and bf over their bandwidth floors and onemem/bf at one
    thread and at all; None without both designs timed batched."""
    at = _largest(rows)
    bf, onemem = dict(series(at, "bf", "batched")), dict(series(at, "onemem", "batched"))
    common = sorted(set(bf) & set(onemem))
    if not common:
        return None
    most = common[-1]
    text = (f"filter_scale from {most} thread{'s' if most > 1 else ''} at once, each on a CPU of its own, "
            f"one filter of m = {_bits(at[0]['m'])} bits, batched positive queries: onemem "
            f"{_fmt(number(onemem[most], 'pos_over_bandwidth_floor'))}× its bandwidth floor (one random read "
            f"per query), bf {_fmt(number(bf[most], 'pos_over_bandwidth_floor'))}× its "
            f"({_fmt(number(bf[most], 'pos_accesses'), '{:.0f}')} reads)")
    ratio = {t: number(onemem[t], "pos_ns") / number(bf[t], "pos_ns") for t in common if number(bf[t], "pos_ns")}
    if len(ratio) >= 2:
        text += f"; onemem/bf {ratio[common[0]]:.2f} at {common[0]} thread{'s' if common[0] > 1 else ''}, " \
                f"{ratio[most]:.2f} at {most}"
    return text + f" (load {load_range(at)})."


def _binds(r, mix):
    over = number(r, f"{mix}_over_floor")
    return f"{over:.2f} {r.get(f'{mix}_binds') or ''}".strip() if over is not None else "–"


def table_lines(rows, title):
    """One row per design, timing and thread count."""
    rows = timed(rows) + [r for r in rows if _threads(r) is not None and (r.get("pos_ns") or "") == NO_CALL]
    if not rows:
        return []
    out = [title, "", "| design | timing | threads | M queries/s pos | ns pos / neg (all threads) | "
           "ns per thread pos | × floor pos (binds) | × bandwidth floor pos / neg | thread spread pos |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for name in _names(rows):
        for timing in TIMINGS:
            for t, r in series(rows, name, timing):
                if (r.get("pos_ns") or "") == NO_CALL:
                    out.append(f"| {name} | {timing} | {t} | no batched call | | | | | |")
                    continue
                out.append(f"| {name} | {timing} | {t} | {_fmt(rate(r, 'pos'), '{:.1f}')} | "
                           f"{_fmt(number(r, 'pos_ns'))} / {_fmt(number(r, 'neg_ns'))} | "
                           f"{_fmt(number(r, 'pos_thread_ns'), '{:.1f}')} | {_binds(r, 'pos')} | "
                           f"{_fmt(number(r, 'pos_over_bandwidth_floor'))} / "
                           f"{_fmt(number(r, 'neg_over_bandwidth_floor'))} | "
                           f"{_fmt(number(r, 'pos_thread_spread'))} |")
    return out + [""]


def floor_line(rows):
    """The floors of each thread count at the largest size."""
    at = _largest(rows)
    seen = {}
    for r in at:
        seen.setdefault(_threads(r), r)
    if not seen:
        return []
    parts = [f"{t}: {_fmt(number(r, 'random_read_ns'))} ns per random read, "
             f"{_fmt(number(r, 'stream_gb_s'), '{:.1f}')} GB/s in streams" for t, r in sorted(seen.items())]
    return ["Floors timed beside them, all threads together, by thread count: " + "; ".join(parts) + ".", ""]


def lines(rows, written=()):
    """The section's lines for scale_threads.csv's rows; [] without a timed one."""
    if not timed(rows):
        return []
    out = ["### All cores (filter_scale --threads)", "",
           "Each design queried from T threads at once, each pinned to its own CPU, all asking the same "
           "filters with keys of their own, timed over one span: ns per query is the span over all "
           "threads' queries, ns per thread the span over one thread's (docs/regimes.md). Inserts are "
           "single-threaded.", ""]
    found = findings(rows)
    if found:
        out += ["**Findings.** " + " ".join(found), ""]
    out += floor_line(rows)
    if PICTURE in written:
        out += [f"![{CAPTION}]({PICTURE})", ""]
    out += table_lines(_largest(rows, untimed=True), "#### The largest size")
    many = [r for r in rows if (r.get("mode") or "").startswith("many")]
    out += table_lines(many, "#### Many filters")
    return out


def picture(plt, rows, figures, colour=lambda name: None, marker=lambda name: "o"):
    """Draws the scaling picture into figures (outputs.Figures); its name,
    or None without the rows for it."""
    at = _largest(rows)
    timings = [t for t in DRAWN if any(r["timing"] == t for r in at)]
    if not timings:
        return None
    fig, axes = plt.subplots(len(timings), len(MIXES), squeeze=False, sharex=True,
                             figsize=(11.0, 3.6 * len(timings)), dpi=100, layout="constrained")
    counts = sorted({_threads(r) for r in at})
    for i, timing in enumerate(timings):
        for j, (mix, label) in enumerate(MIXES):
            ax = axes[i][j]
            for name in _names(at):
                points = [(t, rate(r, mix)) for t, r in series(at, name, timing) if rate(r, mix)]
                if points:
                    ax.plot([p[0] for p in points], [p[1] for p in points], marker=marker(name), markersize=4,
                            color=colour(name), label=name)
            floor = {}
            for r in at:
                ns = number(r, "random_read_ns")
                if ns:
                    floor.setdefault(_threads(r), 1e3 / ns)
            if floor:
                xs = sorted(floor)
                ax.plot(xs, [floor[x] for x in xs], color="black", linewidth=3.0, alpha=0.35,
                        label="floor: one random read per query")
            ax.set_xscale("log", base=2)
            ax.set_yscale("log")
            ax.set_xticks(counts)
            ax.set_xticklabels([str(c) for c in counts])
            ax.grid(True, alpha=0.3)
            ax.set_title(f"{timing}, {label} queries")
            if i == len(timings) - 1:
                ax.set_xlabel("threads, each on its own CPU")
            if j == 0:
                ax.set_ylabel("million queries per second,\nall threads (log)")
    # One entry per line of any panel: a design without a batched call is
    # drawn in the independent panels only.
    handles = {}
    for ax in (a for row_axes in axes for a in row_axes):
        for handle, name in zip(*ax.get_legend_handles_labels()):
            handles.setdefault(name, handle)
    floor_label = "floor: one random read per query"
    names = [n for n in handles if n != floor_label] + [n for n in handles if n == floor_label]
    axes[0][-1].legend([handles[n] for n in names], names, loc="upper left", bbox_to_anchor=(1.03, 1.0),
                       fontsize="small", frameon=False)
    return figures.add(plt, fig, PICTURE, 100)
