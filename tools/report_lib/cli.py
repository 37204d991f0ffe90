"""report [RESULTS_DIR]: writes report.md and its plots into RESULTS_DIR."""

import argparse
import os
import sys

from . import aggregate, markdown, plots, scale, statfiles
from .pyplot_loader import load_pyplot

DEFAULT_RESULTS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "results")


def make_report(folder, plt, plots_missing=None, log=None):
    """Reads the .stat files of folder, writes the plots (when plt is given)
    and report.md; returns the path of report.md."""
    log = log or sys.stderr
    records, warnings, summaries = statfiles.read_results(folder)
    results = aggregate.build(records)
    for text in warnings + results.notes:
        print(f"report: warning: {text}", file=log)
    written = plots.render_all(plt, results, folder) if plt is not None else {}
    path = markdown.write_report(folder, results, warnings, summaries, written, plots_missing)
    scale.append_to_report(path, folder, plt)  # filter_scale's CSV files, when present
    return path


def main(argv=None, pyplot_loader=load_pyplot):
    parser = argparse.ArgumentParser(
        prog="report",
        description="Reads every .stat file of RESULTS_DIR and writes into it one PNG per "
                    "(sweep, measure) and report.md embedding them.")
    parser.add_argument("results_dir", nargs="?", default=DEFAULT_RESULTS,
                        help="folder of the statistics files (default: %(default)s)")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.results_dir):
        print(f"report: {args.results_dir} is not a folder", file=sys.stderr)
        return 2
    plt, plots_missing = pyplot_loader()
    print(make_report(args.results_dir, plt, plots_missing))
    return 0
