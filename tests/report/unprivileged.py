"""Running a check as a user without privileges, where the test runs as root
(root reads and writes whatever the modes say)."""

import contextlib
import io
import os
import pickle
import stat
import unittest

NOBODY = 65534


def unreachable(path):
    """The first folder on the way to path that uid 65534 cannot pass, or None."""
    path = os.path.abspath(path)
    parts = []
    while True:
        parts.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    for folder in reversed(parts[1:]):
        if not os.stat(folder).st_mode & stat.S_IXOTH:
            return folder
    return None


def run_unprivileged(test, path, fn, *args):
    """fn(*args), in a child process as uid and gid 65534 when the test runs as
    root; also returns what fn printed on stderr. Skips the test when that
    user cannot reach path."""
    if os.geteuid() != 0:
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            return fn(*args), err.getvalue()
    blocked = unreachable(path)
    if blocked:
        raise unittest.SkipTest(f"uid {NOBODY} cannot reach {path}: {blocked} is closed to others")
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:   # the child: drop to nobody, run, send the result back
        try:
            os.close(read_end)
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            err = io.StringIO()
            with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
                result = ("value", (fn(*args), err.getvalue()))
        except BaseException as error:  # noqa: B902 - reported to the parent
            result = ("error", repr(error))
        with os.fdopen(write_end, "wb") as f:
            pickle.dump(result, f)
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        data = f.read()
    os.waitpid(pid, 0)
    kind, value = pickle.loads(data)
    if kind == "error":
        test.fail(f"unprivileged run failed: {value}")
    return value
