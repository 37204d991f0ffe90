"""report [-o DIR] [RESULTS_DIR]: writes report.md and its plots."""

import argparse
import os
import re
import sys
import tempfile

from . import compare_runs, findings, outputs, pipeline
from .pyplot_loader import load_pyplot

PROG = "report"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RESULTS = os.path.join(ROOT, "results")

EXIT_FAILED = 1   # report.md could not be written
EXIT_USAGE = 2    # a bad option, or RESULTS_DIR or DIR is no folder


class Failure(Exception):
    """A one-line error: what, then why."""

    def __init__(self, text, code=EXIT_FAILED):
        super().__init__(text)
        self.code = code


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(EXIT_USAGE, f"{self.prog}: {message}. Try '{self.prog} --help'.\n")


# project(filter_bench VERSION 0.1.0 ...) of the top CMakeLists.txt
_PROJECT_VERSION = re.compile(r"^\s*project\s*\([^)]*?\bVERSION\s+([0-9][0-9.]*)",
                              re.IGNORECASE | re.MULTILINE)


def version(root=ROOT):
    """The version line, "report (filter_bench) 0.1.0": the project's version from the top CMakeLists.txt."""
    path = os.path.join(root, "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            found = _PROJECT_VERSION.search(f.read(1 << 20))
        number = found.group(1) if found else f"unknown (no project VERSION in {path})"
    except OSError as error:
        number = f"unknown ({path}: {_why(error)})"
    return f"{PROG} (filter_bench) {number}"


def build_parser():
    parser = _Parser(
        prog=PROG,
        description="Reads every .stat file of RESULTS_DIR and writes one PNG per "
                    "(sweep, measure) and report.md embedding them.",
        epilog="Without matplotlib the tables of report.md are written without the plots. "
               "Exit status: 0 when report.md was written, 1 when it could not be "
               "(the message says why), 2 on a usage error or when RESULTS_DIR or DIR "
               "is no folder.")
    parser.add_argument("results_dir", nargs="?", default=DEFAULT_RESULTS, metavar="RESULTS_DIR",
                        help="folder of the statistics files (default: %(default)s)")
    parser.add_argument("-o", "--output", metavar="DIR",
                        help="write report.md and the plots into DIR, made when missing "
                             "(default: RESULTS_DIR)")
    parser.add_argument("--compare", nargs=2, metavar=("OLD_DIR", "NEW_DIR"),
                        help="compare two results folders point by point and write "
                             "compare.md into NEW_DIR (or --output DIR); exit 1 when their "
                             "false-positive or memory-access lines differ, or when a folder "
                             "has no usable line or the two have no point in common")
    parser.add_argument("--findings", action="store_true",
                        help="after the path of report.md, print its findings (the lines "
                             "it opens with) on standard output")
    parser.add_argument("--version", action="version", version=version())
    return parser


def _why(error):
    return error.strerror or str(error)


def check_results_dir(folder):
    if not os.path.isdir(folder):
        what = "not a folder" if os.path.lexists(folder) else "no such folder"
        raise Failure(f"{folder}: {what}", EXIT_USAGE)
    try:
        os.listdir(folder)
    except OSError as error:
        raise Failure(f"{folder}: cannot read the folder: {_why(error)}") from None


def prepare_output(folder):
    """Makes folder when it is missing and checks that files can be made in it."""
    if os.path.lexists(folder) and not os.path.isdir(folder):
        raise Failure(f"{folder}: not a folder", EXIT_USAGE)
    try:
        os.makedirs(folder, exist_ok=True)
        fd, probe = tempfile.mkstemp(prefix=".report-", dir=folder)
        os.close(fd)
        os.unlink(probe)
    except OSError as error:
        raise Failure(f"{folder}: cannot write into the folder: {_why(error)}") from None


def run_compare(old_dir, new_dir, pyplot_loader=load_pyplot, output=None):
    """--compare: compare.md (and its plots) into output (default: NEW_DIR);
    exit 1 when the false-positive or memory-access lines differ."""
    output = output or new_dir
    try:
        for folder in (old_dir, new_dir):
            check_results_dir(folder)
        prepare_output(output)
        comparison = compare_runs.compare_folders(old_dir, new_dir)
        plt, plots_missing = pyplot_loader()
        path = compare_runs.write_comparison(comparison, output, plt, plots_missing)
    except Failure as failure:
        print(f"{PROG}: {failure}", file=sys.stderr)
        return failure.code
    except OSError as error:
        print(f"{PROG}: {error.filename or output}: cannot write: {_why(error)}", file=sys.stderr)
        return 1
    print(path)
    if comparison.nothing_to_compare:
        print(f"{PROG}: warning: nothing to compare between {old_dir} and {new_dir}: "
              f"{comparison.nothing_to_compare}; see {path}", file=sys.stderr)
        return 1
    if not comparison.exact_lines_agree:
        print(f"{PROG}: warning: {len(comparison.differing)} false-positive or memory-access "
              f"points differ between {old_dir} and {new_dir}; see {path}", file=sys.stderr)
        return 1
    return 0


def make_report(folder, plt, plots_missing=None, log=None, output=None, findings_out=None):
    """Reads the .stat files of folder, writes the plots (when plt is given)
    and report.md into output (default: folder); returns the path of
    report.md. With findings_out (a stream), the findings follow the path
    there. Raises Failure when the folder cannot be read or report.md cannot
    be written."""
    log = log or sys.stderr
    output = output or folder
    try:
        read = pipeline.read(folder)
    except OSError as error:
        raise Failure(f"{folder}: cannot read the folder: {_why(error)}") from None
    points = pipeline.make_points(read)
    pipeline.log_warnings(points, log, PROG)
    figures, written = outputs.Figures(), {}
    if plt is not None:
        written = pipeline.render_plots(points, plt, figures)
    try:
        path = pipeline.write_outputs(points, output, figures, written, plots_missing,
                                      lambda text: print(f"{PROG}: warning: {text}", file=log))
    except OSError as error:
        raise Failure(f"{error.filename or output}: cannot write: {_why(error)}") from None
    if findings_out is not None:
        print(path, file=findings_out)
        for line in findings.printed(findings.findings(points)):
            print(line, file=findings_out)
    return path


def main(argv=None, pyplot_loader=load_pyplot):
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.compare and args.findings:
        parser.error("--findings: not with --compare")
    if args.compare:
        return run_compare(*args.compare, pyplot_loader, output=args.output)
    output = args.output or args.results_dir
    try:
        check_results_dir(args.results_dir)
        prepare_output(output)
        plt, plots_missing = pyplot_loader()
        path = make_report(args.results_dir, plt, plots_missing, output=output,
                           findings_out=sys.stdout if args.findings else None)
    except Failure as failure:
        print(f"{PROG}: {failure}", file=sys.stderr)
        return failure.code
    if not args.findings:
        print(path)
    return 0
