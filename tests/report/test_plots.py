"""The PNG figures: rendered into a temporary folder and read back."""

import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from helpers import FixtureCopy, write_stat
from report_lib import cli, pyplot_loader

PLT = pyplot_loader.import_pyplot()
LAUNCHER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "report")
EXPECTED_PNGS = sorted(f"{sweep}_sweep_{measure}.png" for sweep in "kmn"
                       for measure in ("fp", "throughput", "accesses"))
WIDTH, HEIGHT = 900, 600


def png_size(path):
    """(width, height) from the IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


@unittest.skipIf(PLT is None, "matplotlib is not installed")
class RenderedFigures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._copy = FixtureCopy()
        cls.folder = cls._copy.__enter__()
        cls.report = cli.make_report(cls.folder, PLT, log=io.StringIO())
        cls.pngs = sorted(f for f in os.listdir(cls.folder) if f.endswith(".png"))

    @classmethod
    def tearDownClass(cls):
        cls._copy.__exit__(None, None, None)

    def test_one_png_per_sweep_and_measure(self):
        self.assertEqual(self.pngs, EXPECTED_PNGS)

    def test_every_png_is_a_readable_image_of_the_expected_size(self):
        import matplotlib.image
        for name in self.pngs:
            with self.subTest(name):
                path = os.path.join(self.folder, name)
                self.assertEqual(png_size(path), (WIDTH, HEIGHT))
                pixels = matplotlib.image.imread(path)
                self.assertEqual(pixels.shape[:2], (HEIGHT, WIDTH))
                # more than a blank canvas
                self.assertGreater(len({tuple(p) for p in pixels[::7, ::7].reshape(-1, pixels.shape[2])}), 20)

    def test_report_embeds_every_png(self):
        with open(self.report, encoding="utf-8") as f:
            text = f.read()
        for name in self.pngs:
            with self.subTest(name):
                self.assertEqual(text.count(f"]({name})"), 1)
        self.assertNotIn("No plots", text)


@unittest.skipIf(PLT is None, "matplotlib is not installed")
class Launcher(unittest.TestCase):
    def test_tools_report_writes_plots_and_prints_the_path(self):
        with tempfile.TemporaryDirectory() as folder:
            write_stat(folder, "fp_BF.stat", ["23003\t2000\t4\t0.007446"])
            done = subprocess.run([sys.executable, LAUNCHER, folder], capture_output=True,
                                  text=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.strip(), os.path.join(folder, "report.md"))
            self.assertEqual(sorted(f for f in os.listdir(folder) if f.endswith(".png")),
                             ["k_sweep_accesses.png", "k_sweep_fp.png", "k_sweep_throughput.png"])


if __name__ == "__main__":
    unittest.main()
