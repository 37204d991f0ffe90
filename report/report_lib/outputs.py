"""Every file the report writes goes through here: report.md, points.csv,
compare.md and the PNG figures.

Each is written whole under a temporary name of its own, created
exclusively beside it (so nothing planted there is opened), and renamed into
place: a failed write (a full disk) leaves the earlier file as it was and
never a cut-off one. An output name that holds a symbolic link or anything
but a regular file is refused, never written through; the error names it.

A report's files are staged together (Outputs): each is written under its
temporary name first and all are renamed into place only when every one
was written, so no new figure lands beside an older report.md. Figures are
drawn into memory (Figures) before anything is written.
"""

import errno
import io
import os
import stat

_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)


class Refused(OSError):
    """An output name that is not written: a link or no regular file."""


def refused(path):
    """Why path may not be replaced, or None when it is absent or a regular file."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(mode):
        return "a symbolic link, not written through"
    if stat.S_ISREG(mode):
        return None
    if stat.S_ISDIR(mode):
        return os.strerror(errno.EISDIR)
    kind = "a FIFO" if stat.S_ISFIFO(mode) else "a device" if stat.S_ISCHR(mode) or \
        stat.S_ISBLK(mode) else "a socket" if stat.S_ISSOCK(mode) else "something"
    return f"{kind}, not a regular file: not written"


def _check(path):
    why = refused(path)
    if why:
        raise Refused(errno.EEXIST, why, path)


def _create_temporary(path):
    """(fd, name) of a new file beside path, made exclusively."""
    folder, name = os.path.split(path)
    for attempt in range(100):
        tmp = os.path.join(folder, f".{name}.tmp.{os.getpid()}" + (f".{attempt}" if attempt else ""))
        try:
            return os.open(tmp, _FLAGS, 0o644), tmp
        except FileExistsError:
            continue
    raise OSError(errno.EEXIST, "no free temporary name beside it", path)


class Staged:
    """One output written under its temporary name, waiting to be renamed
    into place (commit) or removed (discard)."""

    def __init__(self, path, tmp):
        self.path, self._tmp = path, tmp

    def commit(self):
        if self._tmp is None:
            return self.path
        try:
            _check(self.path)   # replaced by something else meanwhile
            os.replace(self._tmp, self.path)
        except BaseException as error:
            self.discard()
            if isinstance(error, OSError) and not isinstance(error, Refused):
                raise OSError(error.errno, error.strerror or str(error), self.path) from None
            raise
        self._tmp = None
        return self.path

    def discard(self):
        if self._tmp is not None:
            try:
                os.unlink(self._tmp)
            except OSError:
                pass
            self._tmp = None


def stage(folder, name, data):
    """The bytes data written under a temporary name beside folder/name.
    An error names folder/name, and the temporary file is removed."""
    path = os.path.join(folder, name)
    _check(path)
    fd, tmp = _create_temporary(path)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
    except BaseException as error:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(error, OSError):
            raise OSError(error.errno, error.strerror or str(error), path) from None
        raise
    return Staged(path, tmp)


def lines_bytes(lines):
    """The lines as a file's bytes: UTF-8, joined by newlines, ending with exactly one."""
    return ("\n".join(lines).rstrip("\n") + "\n").encode("utf-8")


class Outputs:
    """Files staged together: commit() renames them all into place, the
    first staged last (report.md, which names the others), discard()
    removes every one not yet renamed."""

    def __init__(self, folder):
        self.folder, self._staged = folder, []

    def add(self, name, data):
        staged = stage(self.folder, name, data)
        self._staged.append(staged)
        return staged

    def drop(self, staged):
        staged.discard()
        self._staged.remove(staged)

    def commit(self):
        try:
            for staged in reversed(self._staged):
                staged.commit()
        finally:
            self.discard()
        return [s.path for s in self._staged]

    def discard(self):
        for staged in self._staged:
            staged.discard()


class Figures:
    """Figures drawn into memory, {name: PNG bytes}, in the order drawn."""

    def __init__(self):
        self.data = {}

    def add(self, plt, fig, name, dpi):
        """Renders the matplotlib figure as name and closes it; returns name."""
        kind = os.path.splitext(name)[1].lstrip(".") or "png"
        buffer = io.BytesIO()
        try:
            fig.savefig(buffer, dpi=dpi, format=kind)
        finally:
            plt.close(fig)
        self.data[name] = buffer.getvalue()
        return name

    def __bool__(self):
        return bool(self.data)
