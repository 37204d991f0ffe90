"""report.md, points.csv and the PNGs land together: no new figure beside
an older report.md, no temporary file left behind."""

import contextlib
import io
import os
import unittest

from helpers import FixtureCopy
from report_lib import cli, compare_runs, pyplot_loader

PLT = pyplot_loader.import_pyplot()


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = cli.main(argv, pyplot_loader=lambda: (PLT, None))
    return code, err.getvalue()


@unittest.skipIf(PLT is None, "matplotlib is not installed")
class Together(unittest.TestCase):
    def test_no_figure_when_report_md_cannot_be_written(self):
        with FixtureCopy() as folder:
            os.mkdir(os.path.join(folder, "report.md"))   # report.md cannot be made
            before = sorted(os.listdir(folder))
            code, err = run([folder])
            self.assertEqual(code, 1, err)
            self.assertIn("report.md: cannot write", err)
            self.assertEqual(sorted(os.listdir(folder)), before)

    def test_a_figure_that_cannot_be_written_leaves_every_figure_out(self):
        with FixtureCopy() as folder:
            os.mkdir(os.path.join(folder, "m_sweep_fp.png"))
            code, err = run([folder])
            self.assertEqual(code, 0, err)
            self.assertIn("m_sweep_fp.png: cannot write", err)
            self.assertIn("report.md goes without the plots", err)
            names = os.listdir(folder)
            self.assertEqual([n for n in names if n.endswith(".png") or ".tmp" in n],
                             ["m_sweep_fp.png"])
            with open(os.path.join(folder, "report.md"), encoding="utf-8") as f:
                text = f.read()
            self.assertIn("**No plots:** ", text)
            self.assertNotIn("![", text)

    def test_the_figures_of_a_report_that_is_written(self):
        with FixtureCopy() as folder:
            code, err = run([folder])
            self.assertEqual(code, 0, err)
            with open(os.path.join(folder, "report.md"), encoding="utf-8") as f:
                text = f.read()
            pngs = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
            self.assertEqual(len(pngs), 9)
            for name in pngs:
                self.assertIn(f"]({name})", text)

    def test_no_comparison_figure_without_compare_md(self):
        with FixtureCopy() as old, FixtureCopy() as new:
            os.mkdir(os.path.join(new, compare_runs.COMPARE_NAME))
            before = sorted(os.listdir(new))
            code, err = run(["--compare", old, new])
            self.assertEqual(code, 1, err)
            self.assertIn("compare.md: cannot write", err)
            self.assertEqual(sorted(os.listdir(new)), before)


if __name__ == "__main__":
    unittest.main()
