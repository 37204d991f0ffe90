"""Expected false-positive rates on random keys.

W = m // 64 + 1 is the word count of the two word-based filters.
"""

import math
from dataclasses import dataclass

WORD_BITS = 64
OFFSETS = 63  # a twin-bit key's offset runs from 1 to 63

# Binomial terms below this are left out of the sums; far below the six
# decimals that the statistics files carry.
_NEGLIGIBLE = 1e-18


def word_count(m):
    """Words of a word-based filter with m bits asked for."""
    return m // WORD_BITS + 1


def binomial_terms(trials, p):
    """Yields (j, Bin(j; trials, p)), leaving out the negligible tails."""
    if trials == 0 or p <= 0.0:
        yield 0, 1.0
        return
    if p >= 1.0:
        yield trials, 1.0
        return
    # log Bin(j) by the ratio Bin(j+1)/Bin(j) = (trials - j)/(j + 1) * p/(1 - p);
    # stays accurate where lgamma of large arguments loses digits.
    log_odds = math.log(p) - math.log1p(-p)
    log_term = trials * math.log1p(-p)
    mean = trials * p
    for j in range(trials + 1):
        if j > 0:
            log_term += math.log((trials - j + 1) / j) + log_odds
        term = math.exp(log_term)
        if term < _NEGLIGIBLE:
            if j > mean:
                return
            continue
        yield j, term


def bloom_rate(m, n, k):
    """Standard Bloom filter: k bits anywhere in m bits."""
    return (1.0 - (1.0 - 1.0 / m) ** (k * n)) ** k


def onemem_rate(m, n, k):
    """All k bits of a key in one word chosen by a selector hash.

    A word receiving j keys gets k*j uniform throws into 64 bit numbers; its
    count S of distinct set bits follows the occupancy distribution, and a
    query passes with probability (S/64)^k.
    """
    words = word_count(m)
    occupancy = [1.0] + [0.0] * WORD_BITS  # occupancy[s] = P(S = s)
    keys_thrown = 0
    rate = 0.0
    for j, weight in binomial_terms(n, 1.0 / words):
        while keys_thrown < j:
            for _ in range(k):
                occupancy = _throw(occupancy)
            keys_thrown += 1
        passing = sum(p * (s / WORD_BITS) ** k for s, p in enumerate(occupancy))
        rate += weight * passing
    return rate


def _throw(occupancy):
    """Occupancy distribution after one more uniform throw."""
    after = [0.0] * (WORD_BITS + 1)
    for s, p in enumerate(occupancy):
        if p == 0.0:
            continue
        after[s] += p * s / WORD_BITS
        if s < WORD_BITS:
            after[s + 1] += p * (WORD_BITS - s) / WORD_BITS
    return after


@dataclass(frozen=True)
class TwinBitModel:
    """Twin-bit model terms for one (m, n, k) with k words per key."""
    words: int
    g: int              # gcd of the word count and 64 (or 1 for the ideal)
    s_in: float         # a word passes, offset a multiple of g
    s_out: float        # a word passes, any other offset
    in_class_offsets: int

    def rate(self, k):
        """False-positive rate of a key probing k words."""
        inside = self.in_class_offsets * self.s_in ** k
        outside = (OFFSETS - self.in_class_offsets) * self.s_out ** k
        return (inside + outside) / OFFSETS

    def in_class_share(self, k):
        """Fraction of the false positives due to offsets that are multiples of g."""
        total = self.rate(k)
        if total == 0.0:
            return 0.0
        return self.in_class_offsets * self.s_in ** k / OFFSETS / total


def twinbit_model(m, n, k, g=None):
    """Terms of the twin-bit model; g=1 gives the ideal two-bits-per-word filter.

    The word index and the first bit come from the same hash value, so the
    first bits of a word all lie in one residue class modulo g = gcd(W, 64),
    r = 64/g bit numbers.
    """
    words = word_count(m)
    if g is None:
        g = math.gcd(words, WORD_BITS)
    r = WORD_BITS / g
    in_class_offsets = OFFSETS // g
    pa = 1.0 - (1.0 / r + (1.0 - 1.0 / r) / OFFSETS)   # one hit misses a first bit
    pab = (r - 2.0) / r * 61.0 / 63.0                  # misses both, same class
    pb = 62.0 / 63.0                                   # misses a bit outside the class
    pab_out = (r - 1.0) / r * 61.0 / 63.0              # misses both, other class
    s_in = s_out = 0.0
    for j, weight in binomial_terms(k * n, 1.0 / words):
        s_in += weight * (1.0 - 2.0 * pa ** j + pab ** j)
        s_out += weight * (1.0 - pa ** j - pb ** j + pab_out ** j)
    if in_class_offsets == 0:
        s_in = 0.0
    return TwinBitModel(words, g, s_in, s_out, in_class_offsets)


def twinbit_rate(m, n, k, g=None):
    """Twin-bit filter with k words per key, two bits in each."""
    return twinbit_model(m, n, k, g).rate(k)


# Limits of the model sums. Their work grows with the load: binomial_terms
# walks j up to about mean + 9.5 sd + 15, where its terms fall below
# _NEGLIGIBLE, and onemem follows k bit throws per key up to that j. The
# sweeps stay far below (onemem at m = 22003, n = 2000, k = 8: j up to 44,
# 352 throws). A point above a limit is not modelled, so that one line with
# a huge n or k cannot keep the report busy for hours; at the limits a point
# takes about 0.05 s (200,000 twin-bit steps) and 0.14 s (20,000 throws).
MAX_BINOMIAL_STEPS = 200_000
MAX_BIT_THROWS = 20_000


def binomial_reach(trials, p):
    """Upper estimate of the largest j that binomial_terms(trials, p) yields."""
    if trials == 0 or p <= 0.0:
        return 0
    if p >= 1.0:
        return trials
    mean = trials * p
    return min(trials, math.ceil(mean + 9.5 * math.sqrt(mean) + 15))


def _binomial_steps(trials, p):
    """Loop steps of binomial_terms(trials, p), at most."""
    return 1 if p >= 1.0 else binomial_reach(trials, p) + 1


def onemem_limit(m, n, k):
    """Why onemem_rate(m, n, k) is not computed, or None when it is."""
    p = 1.0 / word_count(m)
    steps = _binomial_steps(n, p)
    if steps > MAX_BINOMIAL_STEPS:
        return (f"a sum over about {steps} keys per word, "
                f"above the model's limit of {MAX_BINOMIAL_STEPS}")
    throws = k * binomial_reach(n, p)
    if throws > MAX_BIT_THROWS:
        return (f"about {throws} bit throws into one word to follow, "
                f"above the model's limit of {MAX_BIT_THROWS}")
    return None


def twinbit_limit(m, n, k):
    """Why twinbit_rate(m, n, k) is not computed, or None when it is."""
    steps = _binomial_steps(k * n, 1.0 / word_count(m))
    if steps > MAX_BINOMIAL_STEPS:
        return (f"a sum over about {steps} hits per word, "
                f"above the model's limit of {MAX_BINOMIAL_STEPS}")
    return None


# model -> its limit; the models without one are closed forms.
_LIMITS = {onemem_rate: onemem_limit, twinbit_rate: twinbit_limit}


def outside_limits(model, m, n, k):
    """Why model(m, n, k) is not computed, or None when it is."""
    limit = _LIMITS.get(model)
    return limit(m, n, k) if limit else None


# The designs of peers/ and LevelDB's filter (filter_scale's rows; the C++
# models are peers/fp_model.cpp and scale/leveldb_adapter.cpp).

def _poisson_sum(lam, rate):
    """Σ_i Pois(i; lam) · rate(i), over the terms that count."""
    if lam <= 0:
        return rate(0)
    spread = 12 * math.sqrt(lam) + 30
    first, last = max(0, int(lam - spread)), int(lam + spread)
    total = 0.0
    for i in range(first, last + 1):
        total += math.exp(-lam + i * math.log(lam) - math.lgamma(i + 1)) * rate(i)
    return total


def blocked_bloom_rate(block_bits, m, n, k):
    """k bits of a key in one block of B = block_bits bits, ⌈m / B⌉ blocks:
    Σ_i Pois(i; B·n/m') · E[(S_ik / B)^k], m' the bits of the whole blocks
    and S_t the distinct bits t uniform throws set. The k query bits hold q
    distinct positions with probability S2(k, q)·(B)_q / B^k, all of which
    are set with probability Σ_j (−1)^j C(q, j) (1 − j/B)^t."""
    if k == 0:
        return 1.0
    bits = max(1, -(-m // block_bits)) * block_bits
    b = float(block_bits)
    distinct = [1.0] + [0.0] * k
    for draw in range(k):
        for q in range(draw + 1, -1, -1):
            here = distinct[q]
            distinct[q] = here * q / b
            if q + 1 <= k:
                distinct[q + 1] += here * (b - q) / b
    terms = [(q, distinct[q], [(-1.0) ** j * math.comb(q, j) for j in range(q + 1)])
             for q in range(1, min(k, block_bits) + 1) if distinct[q] > 0]

    def rate(i):
        t = i * k
        return sum(d * max(0.0, sum(c * (1 - j / b) ** t for j, c in enumerate(signs)))
                   for q, d, signs in terms)

    return _poisson_sum(block_bits * n / bits, rate)


def register_blocked_rate(m, n, k):
    return blocked_bloom_rate(64, m, n, k)


def cache_line_blocked_rate(m, n, k):
    return blocked_bloom_rate(512, m, n, k)


def split_block_rate(m, n, k):
    """256-bit blocks of eight 32-bit words, one bit per word (k is 8
    whatever is given): Σ_i Pois(i; 256·n/m') · (1 − (1 − 1/32)^i)^8."""
    bits = max(1, -(-m // 256)) * 256
    return _poisson_sum(256 * n / bits, lambda i: (1.0 - (1.0 - 1.0 / 32) ** i) ** 8)


def fuse8_rate(m, n, k):
    """8-bit fingerprints: 2^-8 at any size."""
    return 2.0 ** -8


def hash32_floor(n):
    """An absent key whose 32-bit hash equals one of n inserted keys' answers
    1: 1 − (1 − 2^-32)^n, about n / 2^32."""
    return -math.expm1(n * math.log1p(-2.0 ** -32))


def leveldb_rate(m, n, k):
    """LevelDB's Bloom filter at ⌊m/n⌋ bits per key: bits = max(64, n · bpk)
    rounded to bytes, its own k = ⌊0.69 · bpk⌋ within 1..30. A key's probes
    h + i·d (mod bits) reach only q distinct bits where the step's orbit
    bits / gcd(d, bits) = q is shorter than k (φ(q) of the bits steps);
    bits set independently by the mean distinct probes per key, over its
    32-bit hash's floor. The rate of independent probes: a reference
    LevelDB's own probing lies above (scale/leveldb_adapter.cpp)."""
    bpk = m // n if n else 0
    bits = -(-max(64, n * bpk) // 8) * 8
    own_k = min(30, max(1, int(bpk * 0.69)))
    short = []
    for q in range(1, own_k):
        if bits % q:
            continue
        phi = sum(1 for i in range(1, q + 1) if math.gcd(i, q) == 1)
        short.append((phi / bits, q))
    shorter = sum(share for share, _ in short)
    distinct = sum(share * q for share, q in short) + (1 - shorter) * own_k
    set_share = -math.expm1(n * math.log1p(-distinct / bits))
    bloom = (1 - shorter) * set_share ** own_k + sum(share * set_share ** q for share, q in short)
    floor = hash32_floor(n)
    return floor + (1 - floor) * bloom
