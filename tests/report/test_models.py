import math
import unittest

from report_lib import models


class ReferenceValues(unittest.TestCase):
    """Model rates for m = 23003, n = 2000 (W = 360 words, g = 8)."""

    CASES = [
        ("bf, k = 4", lambda: models.bloom_rate(23003, 2000, 4), 0.007446),
        ("onemem, k = 4", lambda: models.onemem_rate(23003, 2000, 4), 0.012824),
        ("twinbit, k' = 2", lambda: models.twinbit_rate(23003, 2000, 2), 0.058052),
        ("twinbit ideal, k' = 2", lambda: models.twinbit_rate(23003, 2000, 2, g=1), 0.007887),
    ]

    def test_six_decimals(self):
        for name, rate, expected in self.CASES:
            with self.subTest(name):
                self.assertAlmostEqual(rate(), expected, places=6)

    def test_twinbit_residue_class(self):
        # 360 = 8 * 45 and 344 = 8 * 43 words share the factor 8 with 64;
        # 501 words (m = 32003, m sweep) share nothing.
        for m, g in [(23003, 8), (22003, 8), (32003, 1), (44803, 1)]:
            with self.subTest(m=m):
                self.assertEqual(models.twinbit_model(m, 2000, 2).g, g)

    def test_twinbit_odd_word_count_is_ideal(self):
        self.assertEqual(models.twinbit_rate(32003, 4000, 3),
                         models.twinbit_rate(32003, 4000, 3, g=1))


class ClosedForms(unittest.TestCase):
    """The binomial sums against the closed forms they must reduce to."""

    def test_binomial_terms_sum_to_one(self):
        for trials, p in [(2000, 1 / 360), (16000, 1 / 344), (4000, 1 / 501), (10, 0.5), (0, 0.3)]:
            with self.subTest(trials=trials, p=p):
                self.assertAlmostEqual(sum(t for _, t in models.binomial_terms(trials, p)),
                                       1.0, places=12)

    def test_onemem_one_bit_per_key(self):
        # k = 1: a query passes when its bit is set, 1 - (1 - 1/(64 W))^n.
        for m, n in [(23003, 2000), (32003, 4000), (63, 10)]:
            words = m // 64 + 1
            with self.subTest(m=m, n=n):
                self.assertAlmostEqual(models.onemem_rate(m, n, 1),
                                       1 - (1 - 1 / (64 * words)) ** n, places=12)

    def test_twinbit_ideal_one_word(self):
        # g = 1, one word per key, N = n hits: with a = 2/64 (a hit sets a
        # given bit) and b = 1 - 62/64 * 61/63 (a hit sets one of two bits),
        # s = 1 - 2 (1 - a/W)^n + (1 - b/W)^n.
        for m, n in [(32003, 4000), (23003, 2000)]:
            words = m // 64 + 1
            a, b = 2 / 64, 1 - 62 / 64 * 61 / 63
            expected = 1 - 2 * (1 - a / words) ** n + (1 - b / words) ** n
            with self.subTest(m=m, n=n):
                self.assertAlmostEqual(models.twinbit_rate(m, n, 1, g=1), expected, places=12)

    def test_bloom_grows_with_keys(self):
        rates = [models.bloom_rate(22003, n, 8) for n in (1000, 1500, 2000)]
        self.assertEqual(rates, sorted(rates))
        self.assertLess(rates[0], rates[-1])


if __name__ == "__main__":
    unittest.main()
