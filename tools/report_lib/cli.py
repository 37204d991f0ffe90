"""report [RESULTS_DIR]: writes report.md and its plots into RESULTS_DIR."""

import argparse
import os
import sys

from . import aggregate, compare_runs, markdown, plots, points_csv, statfiles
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
    points_csv.write_csv(folder, results)
    return markdown.write_report(folder, results, warnings, summaries, written, plots_missing)


def main(argv=None, pyplot_loader=load_pyplot):
    parser = argparse.ArgumentParser(
        prog="report",
        description="Reads every .stat file of RESULTS_DIR and writes into it one PNG per "
                    "(sweep, measure) and report.md embedding them.")
    parser.add_argument("results_dir", nargs="?", default=DEFAULT_RESULTS,
                        help="folder of the statistics files (default: %(default)s)")
    parser.add_argument("--compare", nargs=2, metavar=("OLD_DIR", "NEW_DIR"),
                        help="compare two results folders point by point and write "
                             "compare.md into NEW_DIR; exit 1 when their false-positive "
                             "or memory-access lines differ")
    args = parser.parse_args(argv)
    if args.compare:
        return compare(*args.compare, pyplot_loader)
    if not os.path.isdir(args.results_dir):
        print(f"report: {args.results_dir} is not a folder", file=sys.stderr)
        return 2
    plt, plots_missing = pyplot_loader()
    print(make_report(args.results_dir, plt, plots_missing))
    return 0


def compare(old_dir, new_dir, pyplot_loader=load_pyplot):
    for folder in (old_dir, new_dir):
        if not os.path.isdir(folder):
            print(f"report: {folder} is not a folder", file=sys.stderr)
            return 2
    comparison = compare_runs.compare_folders(old_dir, new_dir)
    plt, plots_missing = pyplot_loader()
    print(compare_runs.write_comparison(comparison, new_dir, plt, plots_missing))
    if not comparison.exact_lines_agree:
        print(f"report: warning: {len(comparison.differing)} false-positive or memory-access "
              f"points differ between {old_dir} and {new_dir}; see compare.md", file=sys.stderr)
        return 1
    return 0
