"""Finding matplotlib. The report installs nothing: without matplotlib it
writes the tables and says how to get the plots."""

import sys

DEBIAN_PACKAGE = "python3-matplotlib"
INSTALL_COMMAND = f"apt-get install {DEBIAN_PACKAGE}"


def import_pyplot():
    """matplotlib.pyplot on the Agg backend, or None when matplotlib is missing."""
    try:
        import matplotlib
    except ImportError:
        return None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def load_pyplot(log=None):
    """pyplot, or None with a note on how to get it.

    Returns (pyplot or None, why there are no plots or None).
    """
    log = log or sys.stderr
    plt = import_pyplot()
    if plt is not None:
        return plt, None
    why = (f"matplotlib is missing for {sys.executable}; for the plots install Debian's "
           f"{DEBIAN_PACKAGE} (as root: `{INSTALL_COMMAND}`) and run the report again.")
    print(f"report: warning: {why} Writing the tables of report.md without the plots.",
          file=log, flush=True)
    return None, why
