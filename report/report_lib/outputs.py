"""Every file the report writes goes through here: report.md, points.csv,
compare.md and the PNG figures.

Each is written whole under a temporary name of its own, created
exclusively beside it (so nothing planted there is opened), and renamed into
place: a failed write (a full disk) leaves the earlier file as it was and
never a cut-off one. An output name that holds a symbolic link or anything
but a regular file is refused, never written through; the error names it.
"""

import errno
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


def _write_whole(path, write):
    """Calls write(binary file) on a temporary file, then renames it to path.
    An error names path, and the temporary file is removed."""
    _check(path)
    fd, tmp = _create_temporary(path)
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
        _check(path)   # replaced by something else meanwhile
        os.replace(tmp, path)
    except BaseException as error:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(error, OSError) and not isinstance(error, Refused):
            raise OSError(error.errno, error.strerror or str(error), path) from None
        raise
    return path


def write_text(folder, name, text):
    """Writes text (UTF-8, lines as given) to folder/name; returns the path."""
    data = text.encode("utf-8")
    return _write_whole(os.path.join(folder, name), lambda f: f.write(data))


def write_lines(folder, name, lines):
    """Writes the lines, joined by newlines and ending with exactly one; returns the path."""
    return write_text(folder, name, "\n".join(lines).rstrip("\n") + "\n")


def save_figure(plt, fig, folder, name, dpi):
    """Saves the matplotlib figure as folder/name and closes it; returns the path."""
    path = os.path.join(folder, name)
    kind = os.path.splitext(name)[1].lstrip(".") or "png"
    try:
        return _write_whole(path, lambda f: fig.savefig(f, dpi=dpi, format=kind))
    finally:
        plt.close(fig)
