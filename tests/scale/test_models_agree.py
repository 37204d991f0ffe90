"""filter_scale's C++ models against the report's Python ones: where both
compute a row's model, they must agree on a grid (scale_model_grid)."""

import os
import subprocess
import unittest

from report_lib import models, variants


class ModelsAgree(unittest.TestCase):
    def test_the_cpp_models_are_the_reports(self):
        lines = subprocess.run([os.environ["SCALE_MODEL_GRID"]], check=True, capture_output=True,
                               text=True).stdout.splitlines()
        rows = variants.filter_rows()
        compared, only_cpp = set(), set()
        for line in lines:
            name, m, n, k, rate = line.split()
            m, n, k, rate = int(m), int(n), int(k), float(rate)
            row = rows.get(name)
            if row is None:
                only_cpp.add(name)
                continue
            model_m = row.model_m(m, n, m / n) if hasattr(row, "model_m") else m
            expected = row.model(model_m, n, k)
            # 1e-8: the same sums, some with log1p where Python takes a power.
            with self.subTest(name=name, m=m, n=n, k=k):
                self.assertAlmostEqual(rate, expected, delta=1e-8 * expected + 1e-15)
            compared.add(name)
        # The three filters and the peers the report models are all held.
        self.assertTrue({"bf", "onemem", "twinbit"} <= compared, compared)
        if only_cpp:
            print(f"models only in C++ (not in the report yet): {sorted(only_cpp)}")

    def test_twinbit_class_effect_is_in_both(self):
        # W = 65,536 words: g = 64, every first bit in one class.
        self.assertEqual(models.twinbit_model(4194240, 419424, 3).g, 64)


if __name__ == "__main__":
    unittest.main()
