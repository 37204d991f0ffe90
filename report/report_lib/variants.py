"""The filters the report knows, one row each: the driver's variants (as it
writes them) and filter_scale's peers. Every module reads these rows; none
checks a filter's name."""

import zlib
from dataclasses import dataclass
from typing import Callable, Optional

from . import models


@dataclass(frozen=True)
class Variant:
    name: str              # command word of the driver
    summary: str           # what it is, one phrase for the report's opening
    file_suffix: str       # statistics files are <measure prefix><suffix>.stat
    measures: tuple        # measures the driver writes for it
    k_divisor: int         # the driver hands over k // k_divisor
    colour: str
    marker: str
    bits_used: Callable    # m -> bits the filter really holds
    model: Callable        # (m, n, k) -> expected false-positive rate
    model_text: str        # the model, for the report's list of models
    # Memory accesses per query that the filter makes by its construction,
    # when the driver does not count them; None: not known without a count.
    accesses_by_construction: Optional[float] = None
    accesses_reason: str = ""  # why, in a few words
    # (m, n, k) -> (g, in-class share, ideal rate) of a model with a residue
    # class effect; None for the others.
    class_terms: Optional[Callable] = None
    ideal_text: str = ""     # what the rate without the class effect is
    faster_than: str = ""    # filter_scale: the variant it is set against (where it gets faster)
    handed_k_unit: str = ""  # what the k of its lines counts, when k_divisor != 1
    handed_k_text: str = ""  # what the k of its lines means, in a sentence
    k_axis_text: str = ""    # the same, for the k axis of the plots
    group: str = "bf, onemem, twinbit"   # the panel of the plots it is drawn in
    off_model_reason: str = ""   # why its rate may lie outside its model's band

    def handed_k(self, sweep_k):
        """The k a line prints for the sweep's k."""
        return sweep_k // self.k_divisor

    def sweep_k(self, k):
        """The sweep's k for a line that printed k."""
        return k * self.k_divisor

    def model_m(self, m, n, bits_per_key):
        """The m its model takes for a filter_scale row: the row's own."""
        return m


@dataclass(frozen=True)
class Peer:
    """A filter of another code base that filter_scale runs beside the variants."""
    name: str              # filter_scale's word for it
    colour: str
    marker: str
    model: Callable        # (m, n, k) -> expected false-positive rate
    model_text: str        # the model, for the filter_scale section
    model_m: Callable      # (m, n, bits per key) -> the m its model takes
    group: str = "other"   # the panel of the plots it is drawn in
    # Why its measured rate may lie outside its model's band, said where it is flagged.
    off_model_reason: str = ""


def _word_bits(m):
    return models.WORD_BITS * models.word_count(m)


def _twinbit_terms(m, n, k):
    actual = models.twinbit_model(m, n, k)
    return actual.g, actual.in_class_share(k), models.twinbit_rate(m, n, k, g=1)


VARIANTS = (
    Variant("bf", "bf, the standard Bloom filter (k bits anywhere in m bits)", "BF",
            ("speed", "access", "fp"), 1, "tab:blue", "o", lambda m: m, models.bloom_rate,
            "bf: (1 − (1 − 1/m)^(k·n))^k."),
    Variant("onemem", "onemem, all k bits of a key in one 64-bit word", "onemem",
            ("speed", "fp"), 1, "tab:orange", "s", _word_bits, models.onemem_rate,
            "onemem: a word receives j keys with probability Bin(j; n, 1/W); its k·j bit "
            "numbers, drawn with replacement, set S distinct bits (the occupancy distribution), "
            "and a query passes with probability (S/64)^k: Σ_j Bin(j; n, 1/W) · E[(S/64)^k].",
            accesses_by_construction=1.0, accesses_reason="one word per query",
            faster_than="bf"),
    Variant("twinbit", "twinbit, k/2 words per key with two bits in each", "twinBit",
            ("speed", "access", "fp"), 2, "tab:green", "^", _word_bits, models.twinbit_rate,
            "twinbit with k words per key: a word receives j hits with probability "
            "Bin(j; k·n, 1/W); g = gcd(W, 64) and r = 64/g. Pa = 1 − (1/r + (1 − 1/r)/63); for "
            "an offset that is a multiple of g, Pab = (r − 2)/r · 61/63 and a word passes with "
            "s_in = Σ_j Bin(j) · (1 − 2·Pa^j + Pab^j); otherwise Pb = 62/63, "
            "Pab' = (r − 1)/r · 61/63 and s_out = Σ_j Bin(j) · (1 − Pa^j − Pb^j + Pab'^j). "
            "The rate is (⌊63/g⌋ · s_in^k + (63 − ⌊63/g⌋) · s_out^k) / 63; "
            "g = 1 gives the ideal two-bits-per-word filter.",
            class_terms=_twinbit_terms, ideal_text="2 bits per word, no class effect (g = 1)",
            handed_k_unit="words", handed_k_text="the words per key, half the sweep's k",
            k_axis_text="k/2 words, 2 bits each"),
)

def _own_m(m, n, bits_per_key):
    return m


def _onemem_words_m(m, n, bits_per_key):
    """The bits of onemem's word count, m // 64 + 1 words (rblock_onemem)."""
    return models.WORD_BITS * models.word_count(m)


_CLASSIC_XXH3 = ("classic: (1 − (1 − 1/m)^(k·n))^k over its m rounded up to 64-bit words, "
            "k positions by double hashing of one XXH3-64")
_RBLOCK = ("register-blocked: Σ_i Pois(i; 64n/m) · (1 − (1 − 1/64)^(ik))^k")
_LINE512 = ("cache-line-blocked: Σ_i Pois(i; 512n/m) · (1 − (1 − 1/512)^(ik))^k")
_SBBF = ("split-block: Σ_i Pois(i; 256n/m) · (1 − (1 − 1/32)^i)^8")
_FUSE8 = "binary fuse, 8-bit fingerprints: 2^-8"

# The panels of the plots: a few designs each, in this order.
GROUPS = ("bf, onemem, twinbit", "classic Bloom", "register-blocked", "cache-line and split-block",
          "binary fuse", "other")
_LEVELDB_WHY = ("LevelDB's probing derives all k positions from one 32-bit hash, stepping by that "
                "hash rotated by 17 bits, so the probes of two keys are not independent as the "
                "reference assumes; at filter sizes that are powers of two they repeat most "
                "(docs/peers.md).")

_OWN, _CLASSIC, _REGISTER, _LINE, _FUSE = _own_m, GROUPS[1], GROUPS[2], GROUPS[3], GROUPS[4]

PEERS = (
    Peer("libbloom", "tab:purple", "D", models.bloom_rate,
         "libbloom: a standard Bloom filter of its own bits and k",
         lambda m, n, bits_per_key: round(bits_per_key * n), _CLASSIC),
    Peer("leveldb", "tab:brown", "P", models.leveldb_rate,
         "leveldb: a standard Bloom filter at ⌊m/n⌋ bits per key and k = ⌊0.69 · m/n⌋, "
         "over the floor 1 − (1 − 2^-32)^n of its 32-bit hash (the ideal-probing reference)",
         _OWN, _CLASSIC, _LEVELDB_WHY),
    Peer("classic_xxh3", "tab:blue", "X", models.bloom_rate, _CLASSIC_XXH3,
         lambda m, n, bits_per_key: -(-m // 64) * 64, _CLASSIC),
    Peer("rblock_xxh3", "tab:red", "v", models.register_blocked_rate, _RBLOCK + " (XXH3-64)",
         _OWN, _REGISTER),
    Peer("rblock_lookup2", "tab:red", "<", models.register_blocked_rate, _RBLOCK + " (two lookup2)",
         _OWN, _REGISTER),
    Peer("rblock_onemem", "tab:red", ">", models.register_blocked_rate,
         _RBLOCK + " (onemem's hashing)", _onemem_words_m, _REGISTER),
    Peer("line512_xxh3", "tab:pink", "v", models.cache_line_blocked_rate, _LINE512 + " (XXH3-64)",
         _OWN, _LINE),
    Peer("line512_lookup2", "tab:pink", "<", models.cache_line_blocked_rate,
         _LINE512 + " (two lookup2)", _OWN, _LINE),
    Peer("sbbf_xxh3", "tab:olive", "v", models.split_block_rate, _SBBF + " (XXH3-64)", _OWN, _LINE),
    Peer("sbbf_lookup2", "tab:olive", "<", models.split_block_rate, _SBBF + " (two lookup2)",
         _OWN, _LINE),
    Peer("fuse8_xxh3", "tab:cyan", "v", models.fuse8_rate, _FUSE8 + " (XXH3-64)", _OWN, _FUSE),
    Peer("fuse8_lookup2", "tab:cyan", "<", models.fuse8_rate, _FUSE8 + " (two lookup2)", _OWN, _FUSE),
)

BY_NAME = {v.name: v for v in VARIANTS}

# A filter no row names (one of another project's, measured by its own
# filter_scale program, docs/extending.md): drawn in a colour and marker no
# row uses, the same for the same name in every report.
UNKNOWN_STYLES = (("black", "*"), ("tab:gray", "h"), ("gold", "p"), ("navy", "8"))


def style(name):
    """(colour, marker) of the filter named name."""
    row = filter_rows().get(name)
    if row is not None:
        return row.colour, row.marker
    return UNKNOWN_STYLES[zlib.crc32(name.encode()) % len(UNKNOWN_STYLES)]


def filter_rows():
    """Every row by name: the variants, then the peers."""
    return {row.name: row for row in VARIANTS + PEERS}
