"""Shared pieces of the report tests."""

import os
import shutil
import tempfile

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture")


class FixtureCopy:
    """A temporary copy of the fixture folder (two runs, one bad line, three sweeps)."""

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self._tmp.name, "results")
        shutil.copytree(FIXTURE, self.path)
        return self.path

    def __exit__(self, *exc):
        self._tmp.cleanup()


def write_stat(folder, name, lines):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))


def _tools_module(name):
    """A Python program of tools/ as a module (the main job's recorder)."""
    import importlib.util
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), "tools", name + ".py")
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


job_record = _tools_module("job_record")
