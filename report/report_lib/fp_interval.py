"""A measured false-positive rate with its count of absent keys and its 95 %
interval, and whether it agrees with its filter's model.

filter_scale's rows may carry the interval themselves (fp_low, fp_high,
fp_false_positives, fp_interval naming the method); otherwise it is the
Wilson score interval of fp_rate over fp_keys absent keys. The sweeps' rates
come from MAX_KEYS - n absent keys of the key file.
"""

import math
from dataclasses import dataclass
from typing import Optional

from . import fp_scatter
from .scale_csv import number

Z95 = 1.959963984540054

# One filter's realised rate moves with its build (the keys' word or block
# loads) beside the query count. For the rows whose scatter fp_scatter does
# not compute, this relative sd is assumed: the blocked designs measured
# 0.5-0.8 % at 2^22 bits from their block loads alone, less above.
ASSUMED_BUILD_SD = 0.01


@dataclass(frozen=True)
class Rate:
    rate: float
    low: float
    high: float
    keys: int               # absent keys asked
    positives: int          # of them answered 1
    method: str             # "Wilson" or the CSV's own

    def short_text(self):
        """"0.0215 ±1.4 %": the rate and the wider side of its interval."""
        if self.rate <= 0:
            return self.text()
        wider = max(self.rate - self.low, self.high - self.rate) / self.rate
        return f"{_sig(self.rate, 3)} ±{100 * wider:.2g} %"

    def text(self, digits=3):
        """"0.0215 [0.0212–0.0218]": the rate and its 95 % interval."""
        return f"{_sig(self.rate, digits)} [{_sig(self.low, digits)}–{_sig(self.high, digits)}]"


def wilson(positives, keys, z=Z95):
    """The Wilson score interval (low, high) of positives out of keys."""
    if keys <= 0:
        raise ValueError("no keys")
    p = positives / keys
    z2 = z * z
    centre = (p + z2 / (2 * keys)) / (1 + z2 / keys)
    half = z / (1 + z2 / keys) * math.sqrt(p * (1 - p) / keys + z2 / (4 * keys * keys))
    return max(0.0, centre - half), min(1.0, centre + half)


def of_counts(rate, keys, method="Wilson"):
    """The Rate of a measured rate over keys absent keys, or None."""
    if rate is None or keys is None or keys <= 0 or not 0.0 <= rate <= 1.0:
        return None
    keys = int(keys)
    positives = round(rate * keys)
    low, high = wilson(positives, keys)
    return Rate(rate, low, high, keys, positives, method)


def of_row(row):
    """The Rate of a filter_scale row: its own interval columns when it has
    them, else Wilson from fp_rate and fp_keys; None without a rate."""
    rate, keys = number(row, "fp_rate"), number(row, "fp_keys")
    low, high = number(row, "fp_low"), number(row, "fp_high")
    if rate is not None and low is not None and high is not None and low <= rate <= high:
        count = number(row, "fp_false_positives")
        keys = int(keys) if keys else 0
        positives = int(count) if count is not None else round(rate * keys)
        return Rate(rate, low, high, keys, positives, (row.get("fp_interval") or "").strip() or "CSV")
    return of_counts(rate, keys)


def keys_text(rates):
    """How many absent keys the rates were measured over, for a caption."""
    counts = sorted({r.keys for r in rates if r is not None and r.keys})
    methods = sorted({r.method for r in rates if r is not None})
    if not counts:
        return ""
    keys = (f"{counts[0]:,} absent keys each" if len(counts) == 1
            else f"{counts[0]:,} to {counts[-1]:,} absent keys")
    return f"FP over {keys}, [95 % interval: {', '.join(methods)}]"


@dataclass(frozen=True)
class Agreement:
    ratio: float            # measured / model
    band: tuple             # (low, high) of the rates a correct filter gives
    outside: bool           # the measured rate lies outside the band


def against_model(measured, model, model_fn=None, m=None, n=None, k=None):
    """Whether a Rate agrees with its model rate, as the sweeps' points are
    judged: within model ± (Z sd + tolerance · model), sd from the scatter
    between builds (computed for the driver's filters, ASSUMED_BUILD_SD for
    the rest) and the absent keys' binomial (or the row's own interval).
    The shown interval is 95 %; the flag waits for Z = 4 sd, so that a
    table of some 40 rates is not flagged by chance. None without both rates."""
    if measured is None or not model or model <= 0 or not measured.keys:
        return None
    build = _build_sd(model_fn, m, n, k) * model
    if measured.method == "Wilson":
        queries = math.sqrt(model * (1.0 - model) / measured.keys)
    else:
        queries = (measured.high - measured.low) / (2 * Z95)
    half = fp_scatter.Z_LIMIT * math.hypot(build, queries) + fp_scatter.MODEL_TOLERANCE * model
    band = (max(0.0, model - half), model + half)
    return Agreement(measured.rate / model, band, not band[0] <= measured.rate <= band[1])


def _build_sd(model_fn, m, n, k):
    if model_fn is None or None in (m, n, k) or model_fn not in fp_scatter._BUILD_SCATTER:
        return ASSUMED_BUILD_SD
    if not (1 <= k <= fp_scatter.MAX_K and n >= 1 and m >= 1):
        return ASSUMED_BUILD_SD
    if fp_scatter._WORD_HITS[model_fn](n, k) / max(1, m // 64) > fp_scatter.MAX_LOAD_PER_WORD:
        return ASSUMED_BUILD_SD
    try:
        return fp_scatter.build_relative_sd(model_fn, m, n, k)
    except (ValueError, OverflowError, ZeroDivisionError):
        return ASSUMED_BUILD_SD


def _sig(value, digits):
    """digits significant digits, trailing zeros kept (0.0100, 8.20e-05)."""
    return "0" if value == 0 else f"{value:#.{digits}g}"
