"""Every file the report writes goes through here: report.md, points.csv,
compare.md and the PNG figures."""

import os


def write_text(folder, name, text):
    """Writes text (UTF-8, lines as given) to folder/name; returns the path."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return path


def write_lines(folder, name, lines):
    """Writes the lines, joined by newlines and ending with exactly one; returns the path."""
    return write_text(folder, name, "\n".join(lines).rstrip("\n") + "\n")


def save_figure(plt, fig, folder, name, dpi):
    """Saves the matplotlib figure as folder/name and closes it; returns the path."""
    path = os.path.join(folder, name)
    try:
        fig.savefig(path, dpi=dpi)
    finally:
        plt.close(fig)
    return path
