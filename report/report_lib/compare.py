"""A point's measured false-positive rate against its model."""

import functools
import math
from dataclasses import dataclass
from typing import Optional

from . import fp_scatter, models
from .variants import BY_NAME


@dataclass(frozen=True)
class Comparison:
    model: Optional[float]          # None: outside the model's limits
    ratio: Optional[float]          # measured / model
    bits_per_key: float             # bits the filter really holds, per key
    over_minimum: Optional[float]   # bits_per_key / log2(1 / measured)
    ideal: Optional[float] = None   # twinbit: two bits per word without the class effect
    g: Optional[int] = None         # twinbit: gcd(W, 64)
    in_class_share: Optional[float] = None  # twinbit: share of offsets that are multiples of g
    scatter: Optional[float] = None  # expected sd / rate between random filter builds
    band: Optional[tuple] = None     # (low, high) of measured/model on random keys

    @property
    def outside_band(self):
        return (self.ratio is not None and self.band is not None
                and not self.band[0] <= self.ratio <= self.band[1])


def unmodelled(variant, m, n, k):
    """Why the point has no model rate, or None."""
    return models.outside_limits(BY_NAME[variant].model, m, n, k)


@functools.lru_cache(maxsize=None)
def model_rate(variant, m, n, k):
    """The model's rate, or None outside its limits."""
    if unmodelled(variant, m, n, k):
        return None
    return BY_NAME[variant].model(m, n, k)


@functools.lru_cache(maxsize=None)
def _twinbit_terms(m, n, k):
    actual = models.twinbit_model(m, n, k)
    ideal = models.twinbit_rate(m, n, k, g=1)
    return actual.g, actual.in_class_share(k), ideal


def compare(point):
    variant = BY_NAME[point.variant]
    model = model_rate(point.variant, point.m, point.n, point.k)
    bits_per_key = variant.bits_used(point.m) / point.n
    ratio = over_minimum = None
    if point.fp is not None:
        if model is not None and model > 0.0:
            ratio = point.fp / model
        if 0.0 < point.fp < 1.0:
            over_minimum = bits_per_key / math.log2(1.0 / point.fp)
    extra = {"scatter": fp_scatter.relative_sd(point.variant, point.m, point.n, point.k),
             "band": fp_scatter.band(point.variant, point.m, point.n, point.k)}
    if point.variant == "twinbit" and model is not None:
        g, share, ideal = _twinbit_terms(point.m, point.n, point.k)
        extra.update(g=g, in_class_share=share, ideal=ideal)
    return Comparison(model, ratio, bits_per_key, over_minimum, **extra)
