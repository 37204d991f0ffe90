"""The three filter variants as the driver writes them."""

from dataclasses import dataclass
from typing import Callable

from . import models


@dataclass(frozen=True)
class Variant:
    name: str              # command word of the driver
    title: str             # how the report names it
    file_suffix: str       # statistics files are <measure prefix><suffix>.stat
    measures: tuple        # measures the driver writes for it
    k_divisor: int         # the driver hands over k // k_divisor
    colour: str
    marker: str
    bits_used: Callable    # m -> bits the filter really holds
    model: Callable        # (m, n, k) -> expected false-positive rate

    def handed_k(self, sweep_k):
        """The k a line prints for the sweep's k."""
        return sweep_k // self.k_divisor

    def sweep_k(self, k):
        """The sweep's k for a line that printed k."""
        return k * self.k_divisor


def _word_bits(m):
    return models.WORD_BITS * models.word_count(m)


VARIANTS = (
    Variant("bf", "bf (Bloom filter)", "BF", ("speed", "access", "fp"), 1,
            "tab:blue", "o", lambda m: m, models.bloom_rate),
    Variant("onemem", "onemem (one word per key)", "onemem", ("speed", "fp"), 1,
            "tab:orange", "s", _word_bits, models.onemem_rate),
    Variant("twinbit", "twinbit (k/2 words, 2 bits each)", "twinBit",
            ("speed", "access", "fp"), 2,
            "tab:green", "^", _word_bits, models.twinbit_rate),
)

BY_NAME = {v.name: v for v in VARIANTS}
