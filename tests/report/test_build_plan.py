"""tools/build_plan.sh: whether a Ninja build folder of CMake's is up to
date, asked of the real cmake and ninja on a small project whose globs are
CONFIGURE_DEPENDS (as the checkout's are), without writing into the folder."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

BUILD_PLAN = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "build_plan.sh")

# No compiler needed: one generated file, and a glob that reruns its check
# before every build, as the include check's globs do.
PROJECT = """cmake_minimum_required(VERSION 3.20)
project(tiny NONE)
file(GLOB inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*.txt)
add_custom_command(OUTPUT out.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/in.txt out.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/in.txt)
add_custom_target(copy ALL DEPENDS out.txt)
"""


def snapshot(folder):
    """Every name under folder with its size and modification time."""
    out = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            out[os.path.relpath(path, folder)] = (st.st_size, st.st_mtime_ns)
    return out


@unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja"),
                     "cmake or ninja is not installed; tools/build_plan.sh is not checked")
class BuildStepsPending(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.source = os.path.join(self._tmp.name, "src")
        self.build = os.path.join(self._tmp.name, "build")
        os.makedirs(self.source)
        with open(os.path.join(self.source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(PROJECT)
        with open(os.path.join(self.source, "in.txt"), "w", encoding="utf-8") as f:
            f.write("one\n")
        for args in (["cmake", "-G", "Ninja", "-S", self.source, "-B", self.build],
                     ["cmake", "--build", self.build]):
            done = subprocess.run(args, capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def tearDown(self):
        self._tmp.cleanup()

    def pending(self):
        """(status, what it printed), and that it wrote nothing in the folder."""
        before = snapshot(self.build)
        done = subprocess.run(["bash", "-c", 'source "$1"; build_steps_pending "$2"', "-",
                               BUILD_PLAN, self.build], capture_output=True, text=True, timeout=120)
        self.assertEqual(snapshot(self.build), before, "the check wrote into the build folder")
        return done.returncode, done.stdout.strip()

    def test_steps_of_the_build_not_of_its_glob_check(self):
        # A plain dry run plans the glob check and a rerun of CMake even here.
        dry = subprocess.run(["ninja", "-C", self.build, "-n"], capture_output=True, text=True,
                             timeout=120)
        self.assertIn("Re-running CMake", dry.stdout)
        self.assertEqual(self.pending(), (0, "0"))
        later = time.time() + 10
        os.utime(os.path.join(self.source, "in.txt"), (later, later))
        self.assertEqual(self.pending(), (0, "1"))

    def test_a_build_folder_ninja_cannot_read(self):
        path = os.path.join(self.build, "build.ninja")
        with open(path, "w", encoding="utf-8") as f:
            f.write("garbage\n")
        status, said = self.pending()
        self.assertEqual(status, 1)
        self.assertTrue(said.startswith(f"ninja: error: {path}:1: "), said)
        os.unlink(path)
        self.assertEqual(self.pending(), (1, f"{path} cannot be read"))


if __name__ == "__main__":
    unittest.main()
