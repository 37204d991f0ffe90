"""What happens where matplotlib is missing (apt-get is never run here)."""

import io
import unittest
from unittest import mock

from report_lib import pyplot_loader


class MissingMatplotlib(unittest.TestCase):
    def load(self, can_install, install_result=False, after_install=None):
        imports = iter([None, after_install])
        log = io.StringIO()
        with mock.patch.object(pyplot_loader, "import_pyplot", lambda: next(imports)), \
             mock.patch.object(pyplot_loader, "can_install", lambda: can_install), \
             mock.patch.object(pyplot_loader, "install_with_apt",
                               return_value=install_result) as install:
            plt, why = pyplot_loader.load_pyplot(log)
        return plt, why, install.called, log.getvalue()

    def test_without_root_or_apt_it_prints_the_command(self):
        plt, why, installed, log = self.load(can_install=False)
        self.assertIsNone(plt)
        self.assertFalse(installed)
        for text in (why, log):
            self.assertIn("sudo apt-get install python3-matplotlib", text)
        self.assertIn("without the plots", log)

    def test_as_root_it_installs_and_imports_again(self):
        plt, why, installed, _ = self.load(can_install=True, install_result=True,
                                           after_install="pyplot")
        self.assertEqual((plt, why, installed), ("pyplot", None, True))

    def test_failed_install_falls_back_to_the_tables(self):
        plt, why, installed, log = self.load(can_install=True, install_result=False)
        self.assertIsNone(plt)
        self.assertTrue(installed)
        self.assertIn("sudo apt-get install python3-matplotlib", why)

    def test_install_says_what_it_runs(self):
        log = io.StringIO()
        with mock.patch.object(pyplot_loader.subprocess, "run") as run:
            run.return_value.returncode = 0
            self.assertTrue(pyplot_loader.install_with_apt(log))
        self.assertEqual(run.call_args.args[0][:2], ["apt-get", "install"])
        self.assertIn("python3-matplotlib", run.call_args.args[0])
        self.assertIn("installing Debian's python3-matplotlib", log.getvalue())


if __name__ == "__main__":
    unittest.main()
