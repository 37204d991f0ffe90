"""A measured false-positive rate against its filter's model: a point of the
sweeps (with its band and bits per key) or a row of filter_scale. The rates
are the formulas of models, picked by the filter's row."""

import functools
import math
from dataclasses import dataclass
from typing import Optional

from . import fp_scatter, models, variants


@dataclass(frozen=True)
class ModelCheck:
    model: Optional[float]          # None: outside the model's limits
    ratio: Optional[float]          # measured / model
    bits_per_key: float             # bits the filter really holds, per key
    over_minimum: Optional[float]   # bits_per_key / log2(1 / measured)
    ideal: Optional[float] = None   # a class effect: the rate without it
    g: Optional[int] = None         # a class effect: gcd(W, 64)
    in_class_share: Optional[float] = None  # share of offsets that are multiples of g
    scatter: Optional[float] = None  # expected sd / rate between random filter builds
    band: Optional[tuple] = None     # (low, high) of measured/model on random keys
    unmodelled: Optional[str] = None  # why there is no model rate

    @property
    def outside_band(self):
        return (self.ratio is not None and self.band is not None
                and not self.band[0] <= self.ratio <= self.band[1])


def unmodelled(variant, m, n, k):
    """Why the variant's point has no model rate, or None."""
    return models.outside_limits(variants.BY_NAME[variant].model, m, n, k)


def model_rate(variant, m, n, k):
    """The variant's model rate, or None outside its limits."""
    return rate(variants.BY_NAME[variant].model, m, n, k)


@functools.lru_cache(maxsize=None)
def rate(model, m, n, k):
    """model(m, n, k), or None outside its limits."""
    if models.outside_limits(model, m, n, k):
        return None
    return model(m, n, k)


@functools.lru_cache(maxsize=None)
def _class_terms(terms, m, n, k):
    return terms(m, n, k)


def check(point):
    """The ModelCheck of a sweep point (aggregate.Point)."""
    variant = variants.BY_NAME[point.variant]
    m, n, k = point.m, point.n, point.k
    why = models.outside_limits(variant.model, m, n, k)
    model = None if why else rate(variant.model, m, n, k)
    bits_per_key = variant.bits_used(m) / n
    ratio = over_minimum = None
    if point.fp is not None:
        if model is not None and model > 0.0:
            ratio = point.fp / model
        if 0.0 < point.fp < 1.0:
            over_minimum = bits_per_key / math.log2(1.0 / point.fp)
    extra = {"scatter": fp_scatter.relative_sd(variant.model, m, n, k),
             "band": fp_scatter.band(variant.model, m, n, k), "unmodelled": why}
    if variant.class_terms is not None and model is not None:
        g, share, ideal = _class_terms(variant.class_terms, m, n, k)
        extra.update(g=g, in_class_share=share, ideal=ideal)
    return ModelCheck(model, ratio, bits_per_key, over_minimum, **extra)


def attach(results):
    """Keeps each point's check on it (point.check) for everything after."""
    for point in results.all_points():
        point.check = check(point)
    return results


def scale_rate(row, m, n, k, bits_per_key):
    """Expected rate of a filter_scale row of the filter row (a variant or a
    peer), or None: no row, no keys, or outside the model's limits."""
    if row is None or n == 0:
        return None
    try:
        model_m = row.model_m(m, n, bits_per_key)
    except (TypeError, ValueError, OverflowError):
        return None
    return rate(row.model, model_m, n, k)
