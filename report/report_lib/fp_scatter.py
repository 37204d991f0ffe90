"""How far a measured false-positive rate strays from its model on random keys.

Each experiment builds one filter from one set of keys, so its rate is one
draw from the spread between random filter builds, measured with
MAX_KEYS - n queries. Both parts are computed analytically:

- between builds: the rate as a function of the filter's words (bf: of its
  count of set bits), the spread of one word from its occupancy distribution,
  words independent apart from their fixed total of keys or hits (the
  covariance with that total is taken out), carried to the rate by the delta
  method;
- the queries: binomial, p (1 - p) / (MAX_KEYS - n).

The functions give the relative standard deviation sd(rate) / rate.
"""

import functools
import math

from . import models

MAX_KEYS = 8_000_000

# A point is flagged when measured/model lies more than Z_LIMIT standard
# deviations plus MODEL_TOLERANCE from 1. Against 400 simulated builds on
# random hashes the models' means were within 0.3 % and these deviations
# within 7 % of the simulated ones; the baseline's 237 points lie within
# 3.5 sd. The tolerance leaves room for the real hash and keys.
Z_LIMIT = 4.0
MODEL_TOLERANCE = 0.02

# Beyond these the sums below grow with the parameters; no sweep comes near
# them (at most 8 keys and 44 hits per word on average): such points get no band.
MAX_K = 100                 # the filters' MAX_HASHES
MAX_LOAD_PER_WORD = 1000    # keys (onemem) or hits (twinbit) a word gets on average


def relative_sd(model, m, n, k):
    """sd / mean of the false-positive rate of one experiment with the model
    (a rate function of models), or None."""
    if not within_bounds(model, m, n, k):
        return None
    rate = models_rate(model, m, n, k)
    if not 0.0 < rate < 1.0:
        return None
    build = build_relative_sd(model, m, n, k)
    queries = (1.0 - rate) / (rate * (MAX_KEYS - n))
    return math.sqrt(build * build + queries)


def within_bounds(model, m, n, k):
    """False for a model without a scatter, or parameters beyond the bounds."""
    if model not in _BUILD_SCATTER or not (1 <= k <= MAX_K and 1 <= n < MAX_KEYS and m >= 1):
        return False
    hits = _WORD_HITS[model](n, k)
    return hits / models.word_count(m) <= MAX_LOAD_PER_WORD


def build_relative_sd(model, m, n, k):
    """sd / mean of the rate between random filter builds alone."""
    return _BUILD_SCATTER[model](m, n, k)


@functools.lru_cache(maxsize=None)
def models_rate(model, m, n, k):
    return model(m, n, k)


def band(model, m, n, k):
    """(low, high) of measured/model that a correct filter stays within, or None."""
    sd = relative_sd(model, m, n, k)
    if sd is None:
        return None
    half = Z_LIMIT * sd + MODEL_TOLERANCE
    return max(0.0, 1.0 - half), 1.0 + half


@functools.lru_cache(maxsize=None)
def bloom_relative_sd(m, n, k):
    """Rate (X/m)^k of X set bits of m after k*n uniform throws; Var X from the
    occupancy of m bins."""
    throws = k * n
    q1 = (1.0 - 1.0 / m) ** throws
    q2 = (1.0 - 2.0 / m) ** throws if m > 1 else 0.0
    set_bits = m * (1.0 - q1)
    var = max(0.0, m * q1 + m * (m - 1) * q2 - (m * q1) ** 2)
    return k * math.sqrt(var) / set_bits if set_bits > 0 else 0.0


@functools.lru_cache(maxsize=None)
def onemem_relative_sd(m, n, k):
    """Rate = mean over W words of (S/64)^k, S the distinct bits of a word that
    received j ~ Bin(n, 1/W) keys of k throws each."""
    words = models.word_count(m)
    p_word = 1.0 / words
    occupancy = [1.0] + [0.0] * models.WORD_BITS
    keys_thrown = 0
    mean = second = with_j = 0.0
    for j, weight in models.binomial_terms(n, p_word):
        while keys_thrown < j:
            for _ in range(k):
                occupancy = _throw(occupancy)
            keys_thrown += 1
        t1 = sum(p * (s / models.WORD_BITS) ** k for s, p in enumerate(occupancy))
        t2 = sum(p * (s / models.WORD_BITS) ** (2 * k) for s, p in enumerate(occupancy))
        mean += weight * t1
        second += weight * t2
        with_j += weight * j * t1
    return _relative(mean, second, with_j, n, p_word, words)


def _throw(occupancy):
    after = [0.0] * (models.WORD_BITS + 1)
    for s, p in enumerate(occupancy):
        if p:
            after[s] += p * s / models.WORD_BITS
            if s < models.WORD_BITS:
                after[s + 1] += p * (models.WORD_BITS - s) / models.WORD_BITS
    return after


def _relative(mean, second, with_j, trials, p, words):
    """sd/mean of the mean over words of a word term T, from E T, E T^2 and
    E[T J] (J ~ Bin(trials, p) the word's load), given the fixed total load."""
    if mean <= 0.0:
        return 0.0
    var_t = second - mean * mean
    var_j = trials * p * (1.0 - p)
    cov = with_j - mean * trials * p
    conditional = var_t - (cov * cov / var_j if var_j > 0 else 0.0)
    return math.sqrt(max(0.0, conditional) / words) / mean


@functools.lru_cache(maxsize=None)
def twinbit_relative_sd(m, n, k):
    """Twin-bit filter with k words per key.

    With g = gcd(W, 64) and r = 64/g, the first bits of a word lie in its r
    class positions; a word with A set bits there and B elsewhere passes, summed
    over the in-class offsets, A(A-1)/r, and over the others A*B/r. The rate
    (1/63) sum_o s_o^k moves with a word's term
    Z = k/63 * (s_in^(k-1) A(A-1) + s_out^(k-1) A B) / r.
    """
    terms = models.twinbit_model(m, n, k)
    words, r = terms.words, models.WORD_BITS // terms.g
    c_in = k * terms.s_in ** (k - 1) / (models.OFFSETS * r) if k else 0.0
    c_out = k * terms.s_out ** (k - 1) / (models.OFFSETS * r) if k else 0.0
    p_word = 1.0 / words
    mean = second = with_j = 0.0
    for j, weight in models.binomial_terms(k * n, p_word):
        e_aa, e_ab, e_aa2, e_aa_ab, e_ab2 = _class_moments(r, j)
        z1 = c_in * e_aa + c_out * e_ab
        z2 = c_in * c_in * e_aa2 + 2.0 * c_in * c_out * e_aa_ab + c_out * c_out * e_ab2
        mean += weight * z1
        second += weight * z2
        with_j += weight * j * z1
    rate = terms.rate(k)
    if rate <= 0.0:
        return 0.0
    # sd(rate) is sd of the mean of Z over the words; E Z = k * rate
    return _relative(mean, second, with_j, k * n, p_word, words) * mean / rate


_STATES = {}   # r -> [distribution after 0, 1, 2, ... hits]


def _class_states(r, hits):
    """Distribution of (A, B) after a number of hits, as {(a, b): p}."""
    chain = _STATES.setdefault(r, [{(0, 0): 1.0}])
    while len(chain) <= hits:
        chain.append(_one_hit(r, chain[-1]))
    return chain[hits]


def _one_hit(r, before):
    out = models.WORD_BITS - r
    second_in = (r - 1) / models.OFFSETS     # the second bit stays in the class
    after = {}
    for (a, b), p in before.items():
        for a1, p1 in ((a, a / r), (a + 1, (r - a) / r)):        # first bit
            if p1 == 0.0:
                continue
            # second bit inside the class: one of the r - 1 other positions
            new_in = (r - a1) / (r - 1) if r > 1 else 0.0
            for state, p2 in (((a1, b), second_in * (1.0 - new_in)),
                              ((a1 + 1, b), second_in * new_in)):
                if p2:
                    after[state] = after.get(state, 0.0) + p * p1 * p2
            if out:
                new_out = (out - b) / out
                for state, p2 in (((a1, b), (1.0 - second_in) * (1.0 - new_out)),
                                  ((a1, b + 1), (1.0 - second_in) * new_out)):
                    if p2:
                        after[state] = after.get(state, 0.0) + p * p1 * p2
    return after


@functools.lru_cache(maxsize=None)
def _class_moments(r, hits):
    """E[A(A-1)], E[AB], E[(A(A-1))^2], E[A(A-1) AB], E[(AB)^2] after hits."""
    sums = [0.0] * 5
    for (a, b), p in _class_states(r, hits).items():
        aa, ab = a * (a - 1), a * b
        for i, v in enumerate((aa, ab, aa * aa, aa * ab, ab * ab)):
            sums[i] += p * v
    return tuple(sums)


# model -> its scatter between builds, and the keys (onemem) or hits
# (twinbit) its words get in all; bf has no words.
_BUILD_SCATTER = {models.bloom_rate: bloom_relative_sd, models.onemem_rate: onemem_relative_sd,
                  models.twinbit_rate: twinbit_relative_sd}
_WORD_HITS = {models.bloom_rate: lambda n, k: 0, models.onemem_rate: lambda n, k: n,
              models.twinbit_rate: lambda n, k: k * n}
