"""Finding matplotlib, or installing Debian's package where that is possible."""

import importlib
import os
import shutil
import subprocess
import sys

DEBIAN_PACKAGE = "python3-matplotlib"
INSTALL_COMMAND = f"sudo apt-get install {DEBIAN_PACKAGE}"


def import_pyplot():
    """matplotlib.pyplot on the Agg backend, or None when matplotlib is missing."""
    try:
        import matplotlib
    except ImportError:
        return None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def can_install():
    return hasattr(os, "geteuid") and os.geteuid() == 0 and shutil.which("apt-get") is not None


def install_with_apt(log=None):
    """Installs Debian's matplotlib; True when apt-get succeeded."""
    log = log or sys.stderr
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "-q", DEBIAN_PACKAGE]
    print(f"report: matplotlib is missing; installing Debian's {DEBIAN_PACKAGE} "
          f"({' '.join(install)})", file=log, flush=True)
    if subprocess.run(install, env=env).returncode == 0:
        return True
    print("report: retrying after apt-get update", file=log, flush=True)
    if subprocess.run(["apt-get", "update", "-q"], env=env).returncode != 0:
        return False
    return subprocess.run(install, env=env).returncode == 0


def load_pyplot(log=None):
    """pyplot, installing matplotlib first when it is missing and root may.

    Returns (pyplot or None, why there are no plots or None).
    """
    log = log or sys.stderr
    plt = import_pyplot()
    if plt is None and can_install() and install_with_apt(log):
        importlib.invalidate_caches()
        plt = import_pyplot()
    if plt is not None:
        return plt, None
    why = (f"matplotlib is missing for {sys.executable}; install it with "
           f"`{INSTALL_COMMAND}` and run the report again.")
    print(f"report: {why} Writing the tables of report.md without the plots.",
          file=log, flush=True)
    return None, why
