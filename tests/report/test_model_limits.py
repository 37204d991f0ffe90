"""The limits of the model sums: the sweeps inside, huge n or k outside."""

import unittest

from report_lib import model_check, models
from report_lib.aggregate import Point
from report_lib.sweeps import SWEEPS
from report_lib.variants import VARIANTS


def reach(trials, p):
    """The largest j that binomial_terms really yields."""
    return max(j for j, _ in models.binomial_terms(trials, p))


def sweep_triples():
    """Every (variant, m, n, k) that the driver's sweeps write."""
    series = {"k": [(23003, 2000, k) for k in range(4, 17, 2)],
              "m": [(m, 4000, 6) for m in range(32003, 44804, 640)],
              "n": [(22003, n, 8) for n in range(1000, 2001, 20)]}
    assert sorted(series) == sorted(s.name for s in SWEEPS)
    return [(v, m, n, k // v.k_divisor) for points in series.values()
            for m, n, k in points for v in VARIANTS]


class Reach(unittest.TestCase):
    def test_estimate_is_an_upper_bound(self):
        for trials, p in [(2000, 1 / 360), (16000, 1 / 344), (4000, 1 / 501), (10, 0.5),
                          (100_000, 1e-5), (100_000, 1e-3), (1_000_000, 1 / 101), (50, 0.98),
                          (7, 1.0), (0, 0.3), (1, 1 / 3)]:
            with self.subTest(trials=trials, p=p):
                self.assertGreaterEqual(models.binomial_reach(trials, p), reach(trials, p))


class Limits(unittest.TestCase):
    def test_every_sweep_point_is_modelled(self):
        for variant, m, n, k in sweep_triples():
            with self.subTest(variant=variant.name, m=m, n=n, k=k):
                self.assertIsNone(models.outside_limits(variant.model, m, n, k))

    def test_huge_n_or_k_is_not_modelled(self):
        # Each would take hours in the sums: about n/W or k*n/W steps.
        cases = [
            ("onemem", 22003, 2**31 - 1, 8, "keys per word"),
            ("onemem", 23003, 2000, 10**8, "bit throws"),
            ("twinbit", 23003, 2000, 10**8, "hits per word"),
            ("twinbit", 22003, 2**31 - 1, 4, "hits per word"),
        ]
        for variant, m, n, k, reason in cases:
            with self.subTest(variant=variant, n=n, k=k):
                self.assertIn(reason, model_check.unmodelled(variant, m, n, k))
                self.assertIsNone(model_check.model_rate(variant, m, n, k))

    def test_bloom_is_a_closed_form_without_limit(self):
        self.assertIsNone(model_check.unmodelled("bf", 2**31 - 1, 2**31 - 1, 2**31 - 1))
        self.assertGreater(model_check.model_rate("bf", 23003, 2**31 - 1, 8), 0.999)

    def test_onemem_throw_limit_edge(self):
        # m = 63: one word, so all n keys land in it and k*n throws are followed.
        limit = models.MAX_BIT_THROWS
        self.assertIsNone(models.onemem_limit(63, 100, limit // 100))
        self.assertIsNotNone(models.onemem_limit(63, 100, limit // 100 + 1))
        self.assertAlmostEqual(models.onemem_rate(63, 100, limit // 100), 1.0, places=12)


class Underflow(unittest.TestCase):
    def test_twinbit_rate_underflows_without_a_fault(self):
        # W = 15,625,002 words, g = 2: s_in and s_out near 2.6e-7, to the 1000th power.
        point = model_check.check(Point("twinbit", 1000000064, 4000, 1000, 1000000064, fp=0.5))
        self.assertEqual(point.model, 0.0)
        self.assertEqual(point.ideal, 0.0)
        self.assertIsNone(point.ratio)
        self.assertFalse(point.outside_band)


if __name__ == "__main__":
    unittest.main()
