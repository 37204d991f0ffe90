"""The false-positive band: each point's scatter between random filter builds."""

import math
import os
import random
import shutil
import statistics
import tempfile
import unittest

from report_lib import aggregate, fp_scatter, model_check, models, statfiles
from report_lib.variants import BY_NAME

# The statistics lines of a clean default run (all nine runs, the repository's
# key file).
CLEAN_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clean_run")


def flagged_points(folder):
    results = aggregate.build(statfiles.read_results(folder)[0])
    return [(p.variant, p.m, p.n, p.k) for per_variant in results.points.values()
            for points in per_variant.values() for p in points
            if model_check.check(p).outside_band]


def relative_sd(variant, m, n, k):
    return fp_scatter.relative_sd(BY_NAME[variant].model, m, n, k)


def scale_rate(folder, name, triple, factor):
    """Multiplies the rate of the fp line of triple in folder/name by factor."""
    path = os.path.join(folder, name)
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    changed = 0
    for i, line in enumerate(lines):
        m, n, k, rate = line.split("\t")
        if (int(m), int(n), int(k)) == triple:
            lines[i] = f"{m}\t{n}\t{k}\t{float(rate) * factor:.6f}"
            changed += 1
    assert changed, triple
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


class BandOnRealLines(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self._tmp.name, "run")
        shutil.copytree(CLEAN_RUN, self.folder)

    def tearDown(self):
        self._tmp.cleanup()

    def test_a_clean_run_shows_no_flag(self):
        self.assertEqual(flagged_points(self.folder), [])

    def test_a_rate_scaled_by_1_2_is_flagged_where_the_scatter_is_small(self):
        point = ("bf", 32003, 4000, 6)   # m sweep, first point
        sd = relative_sd(*point)
        self.assertLess(sd, 0.03, "the case needs a point of a few per cent scatter")
        scale_rate(self.folder, "fp_BF.stat", point[1:], 1.2)
        self.assertEqual(flagged_points(self.folder), [point])

    def test_the_band_follows_the_point(self):
        # onemem at n = 1000 scatters by about 18 % between builds: 1.2 x is
        # within what a correct filter shows there, unlike the fixed band of old.
        point = ("onemem", 22003, 1000, 8)
        self.assertGreater(relative_sd(*point), 0.1)
        scale_rate(self.folder, "fp_onemem.stat", point[1:], 1.2)
        self.assertEqual(flagged_points(self.folder), [])


def _bloom_build(rng, m, n, k):
    return (len({rng.randrange(m) for _ in range(k * n)}) / m) ** k


def _onemem_build(rng, m, n, k):
    words = [0] * models.word_count(m)
    for _ in range(n):
        w = rng.randrange(len(words))
        for _ in range(k):
            words[w] |= 1 << rng.randrange(64)
    return sum((bin(v).count("1") / 64) ** k for v in words) / len(words)


def _twinbit_build(rng, m, n, k):
    """Exact rate of one random build: first bits in the word's residue class."""
    count = models.word_count(m)
    g = math.gcd(count, 64)
    masks = [sum(1 << p for p in range(64) if p % g == c) for c in range(g)]
    words = [0] * count
    for _ in range(n):
        offset = 1 + rng.randrange(63)
        for _ in range(k):
            h = rng.randrange(1 << 32)
            p = h % 64
            words[h % count] |= (1 << p) | (1 << (p + offset) % 64)
    rate = 0.0
    for o in range(1, 64):
        both = sum(bin(v & ((v >> o) | (v << (64 - o))) & masks[w % g]).count("1")
                   for w, v in enumerate(words))
        rate += (both / (count * 64 // g)) ** k
    return rate / 63


class AnalyticScatterAgainstSimulation(unittest.TestCase):
    # Small filters, so that a thousand builds take a second; the sd of a
    # thousand draws is itself uncertain by about 3 %.
    CASES = [
        ("bf", _bloom_build, (1000, 100, 4)),
        ("onemem", _onemem_build, (1919, 90, 4)),
        ("twinbit", _twinbit_build, (1472, 30, 2)),   # W = 24, g = 8
        ("twinbit", _twinbit_build, (1471, 40, 3)),   # W = 23, g = 1
    ]

    def test_relative_sd(self):
        rng = random.Random(15)
        for variant, build, (m, n, k) in self.CASES:
            with self.subTest(variant=variant, m=m, n=n, k=k):
                rates = [build(rng, m, n, k) for _ in range(1000)]
                simulated = statistics.pstdev(rates) / statistics.fmean(rates)
                analytic = fp_scatter.build_relative_sd(BY_NAME[variant].model, m, n, k)
                self.assertAlmostEqual(analytic / simulated, 1.0, delta=0.12)


if __name__ == "__main__":
    unittest.main()
