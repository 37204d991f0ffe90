"""The report as one pipeline: read a results folder, make its points (each
with its model check), render them (plots, points.csv, report.md).

Only the read stage opens the folder's files; report --compare reads its two
folders through it as well."""

import sys
from dataclasses import dataclass
from typing import Optional

from . import (aggregate, caches, clock, markdown, model_check, outputs, plots, points_csv,
               run_record, scale_csv, scale_plots, scale_points, scale_run, stalls, statfiles)


@dataclass
class Read:
    """What a results folder holds, as read."""
    folder: str
    records: list                    # statfiles.Record of every usable line
    warnings: list                   # texts, in order
    summaries: list                  # statfiles.FileSummary per known file
    clocks: object                   # clock.Clocks
    scale_tables: dict               # scale_csv.read_tables
    jobs: list                       # run_record.load: the main jobs, oldest first
    record_error: Optional[str]      # why run_info.json cannot be read


@dataclass
class Points:
    """Everything the renderers use."""
    results_dir: str
    results: aggregate.Results       # the sweep points, checked against their models
    scale: scale_points.ScalePoints  # filter_scale's rows, with their models
    warnings: list
    summaries: list
    jobs: list                       # the main jobs of run_info.json, oldest first
    record_error: Optional[str]      # why run_info.json cannot be read
    sizes: dict                      # the run's cache sizes (caches.of_run)
    records: int = 0                 # usable statistics lines
    clock_summary: Optional[tuple] = None   # (median, lowest, highest) GHz


def read(folder):
    """Reads the statistics files, clock.tsv, filter_scale's CSV files and
    run_info.json. Raises OSError when the folder cannot be listed."""
    records, warnings, summaries = statfiles.read_results(folder)
    if not records:
        warnings.insert(0, _empty(folder, summaries))
    clocks = clock.load(folder, records, summaries)
    warnings += clocks.warnings
    jobs, record_error = run_record.load(folder)
    scale_tables = scale_csv.read_tables(folder, warnings, run_record.started_seconds(jobs))
    scale_tables = scale_run.one_run(scale_tables, jobs, warnings)
    return Read(folder, records, warnings, summaries, clocks, scale_tables, jobs, record_error)


def make_points(read_folder):
    """The points of what read() returned, each checked against its model once."""
    clocks = read_folder.clocks
    key_matches = run_record.key_matcher(
        read_folder.jobs, lambda r: getattr(clocks.run_of(r), "job", None))
    records, stalled = stalls.find(read_folder.records, clocks)
    results = model_check.attach(aggregate.build(records, clocks, key_matches))
    warnings = (read_folder.warnings + statfiles.limit_messages([s.text() for s in stalled])
                + statfiles.limit_messages(_unmodelled(results)))
    results.notes[:] = statfiles.limit_messages(results.notes)
    return Points(read_folder.folder, results, scale_points.build(read_folder.scale_tables),
                  warnings, read_folder.summaries, read_folder.jobs, read_folder.record_error,
                  caches.of_run(read_folder.jobs, read_folder.scale_tables),
                  len(read_folder.records), clock.summary(read_folder.clocks))


def of_folder(folder):
    """The points of a results folder: read, then made."""
    return make_points(read(folder))


def render_plots(points, plt, figures):
    """The PNGs, drawn into figures (outputs.Figures); returns
    {(sweep name, measure): name, "scale": [names]}. Writes nothing."""
    written = plots.render_all(plt, points.results, figures)
    if points.scale:
        written["scale"] = scale_plots.render(plt, points.scale, figures)
    return written


def write_outputs(points, output, figures, written, plots_missing=None, warn=None):
    """report.md, points.csv and the figures into output, renamed into place
    together once every one is written: when report.md cannot be written,
    nothing is. A figure that cannot be written leaves all of them out, and
    report.md says why (warn(text) is told). Returns the path of report.md;
    raises OSError naming the file that could not be written."""
    outputs_ = outputs.Outputs(output)
    try:
        report = outputs_.add(markdown.REPORT_NAME, outputs.lines_bytes(
            markdown.report_lines(points, written, plots_missing)))
        outputs_.add(points_csv.CSV_NAME, points_csv.csv_bytes(points.results))
        staged_figures = []
        try:
            for name, data in figures.data.items():
                staged_figures.append(outputs_.add(name, data))
        except OSError as error:
            for staged in staged_figures:
                outputs_.drop(staged)
            why = f"{error.filename or output}: cannot write: {error.strerror or error}"
            if warn is not None:
                warn(f"{why}; report.md goes without the plots")
            outputs_.drop(report)
            report = outputs_.add(markdown.REPORT_NAME, outputs.lines_bytes(
                markdown.report_lines(points, {}, why)))
        outputs_.commit()
    finally:
        outputs_.discard()
    return report.path


def _unmodelled(results):
    return [f"{p.variant} at m = {p.m}, n = {p.n}, k = {p.k}: no model rate ({p.check.unmodelled})"
            for p in results.all_points() if p.check.unmodelled]


def _empty(folder, summaries):
    lines = sum(s.lines for s in summaries)
    if lines:
        return f"{folder}: none of its {lines} statistics lines can be used"
    return f"{folder}: no statistics lines (no .stat file of filter_bench with a line in it)"


def log_warnings(points, log, prog):
    for text in points.warnings + points.results.notes:
        print(f"{prog}: warning: {text}", file=log or sys.stderr)
