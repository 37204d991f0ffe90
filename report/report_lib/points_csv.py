"""points.csv: the aggregated points of a results folder, one row per
variant, sweep and point, for other tools."""

import csv
import io

from . import variants
from .sweeps import SWEEPS
from .throughput import too_noisy

CSV_NAME = "points.csv"

COLUMNS = (
    "variant", "sweep", "m", "n", "k", "x",
    "fp_measured", "fp_model", "fp_ratio", "fp_band_low", "fp_band_high", "fp_scatter_sd",
    "fp_flagged", "fp_lines",
    "accesses_per_query", "access_lines",
    "qps_median", "qps_q1", "qps_q3", "qps_min", "qps_max", "qps_cv", "speed_lines",
    "qps_too_noisy",
    "cycles_per_query_median", "cycles_per_query_q1", "cycles_per_query_q3", "clock_lines",
)


def rows(results):
    """The CSV rows as dicts, in sweep then variant then x order."""
    for sweep in SWEEPS:
        per_variant = results.sweep_points(sweep.name)
        for variant in variants.VARIANTS:
            for p in per_variant.get(variant.name, []):
                c = p.check
                yield {
                    "variant": p.variant, "sweep": sweep.name,
                    "m": p.m, "n": p.n, "k": p.k, "x": p.x,
                    "fp_measured": _num(p.fp), "fp_model": _num(c.model),
                    "fp_ratio": _num(c.ratio),
                    "fp_band_low": _num(c.band[0] if c.band else None),
                    "fp_band_high": _num(c.band[1] if c.band else None),
                    "fp_scatter_sd": _num(c.scatter),
                    "fp_flagged": int(c.outside_band), "fp_lines": p.fp_lines,
                    # counted, or the variant's by construction, or empty
                    "accesses_per_query": _num(p.accesses_per_query),
                    "access_lines": p.access_lines,
                    "qps_median": _num(p.qps), "qps_q1": _num(p.qps_q1),
                    "qps_q3": _num(p.qps_q3), "qps_min": _num(p.qps_min),
                    "qps_max": _num(p.qps_max), "qps_cv": _num(p.qps_cv),
                    "speed_lines": p.speed_lines, "qps_too_noisy": int(too_noisy(p)),
                    "cycles_per_query_median": _num(p.cpq),
                    "cycles_per_query_q1": _num(p.cpq_q1), "cycles_per_query_q3": _num(p.cpq_q3),
                    "clock_lines": p.clock_lines,
                }


def _num(value):
    return "" if value is None else repr(float(value))


def csv_bytes(results):
    """The bytes of points.csv."""
    text = io.StringIO()
    writer = csv.DictWriter(text, fieldnames=COLUMNS, lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows(results))
    return text.getvalue().encode("utf-8")
