"""Without matplotlib the report says how to get it and installs nothing."""

import io
import subprocess
import unittest
from unittest import mock

from report_lib import pyplot_loader


class MissingMatplotlib(unittest.TestCase):
    def test_says_how_to_get_the_plots_and_runs_nothing(self):
        for euid in (0, 1000):
            log = io.StringIO()
            with self.subTest(euid=euid), \
                    mock.patch.object(pyplot_loader, "import_pyplot", lambda: None), \
                    mock.patch("os.geteuid", return_value=euid), \
                    mock.patch.object(subprocess, "run") as run, \
                    mock.patch.object(subprocess, "Popen") as popen:
                plt, why = pyplot_loader.load_pyplot(log)
            self.assertIsNone(plt)
            self.assertFalse(run.called or popen.called)
            for text in (why, log.getvalue()):
                self.assertIn("apt-get install python3-matplotlib", text)
            self.assertIn("without the plots", log.getvalue())

    def test_present_matplotlib_is_used_silently(self):
        log = io.StringIO()
        with mock.patch.object(pyplot_loader, "import_pyplot", lambda: "pyplot"):
            self.assertEqual(pyplot_loader.load_pyplot(log), ("pyplot", None))
        self.assertEqual(log.getvalue(), "")


if __name__ == "__main__":
    unittest.main()
