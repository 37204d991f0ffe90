"""Results report of filter_bench: reads the .stat files of a results folder
(and filter_scale's CSV files) and writes report.md with its plots.

One pipeline (pipeline.py): read -> points -> render. Modules, bottom up:
  models        expected false-positive rates of the filters (the formulas)
  variants      the rows: the driver's variants and filter_scale's peers
                (files, words, style, model, accesses by construction)
  fp_scatter    each model's expected scatter between random builds, its band
  model_check   a point or a filter_scale row against its row's model
  statfiles     reading and checking the .stat lines
  sweeps        the three parameter sweeps and which one a line belongs to
  clock         clock.tsv: the clock of each run
  scale_csv     reading filter_scale's CSV files, each row checked
  scale_run     the rows of one run: one machine and seed, each cell once
  stalls        timed phases far outside their neighbours, left out
  aggregate     one point per (sweep, variant, parameter triple), with its model check
  scale_points  filter_scale's rows with their filter row and model rate
  throughput    when a point's throughput is too noisy to read
  run_record    run_info.json read and described (tools/job_record.py writes it)
  caches        the run's cache sizes and the level a number of bytes fits
  outputs       writing a file or a figure (every file the report writes)
  plots         the PNG figures of the sweeps (matplotlib, Agg backend)
  scale_plots   the PNG figures of filter_scale
  points_csv    points.csv, the aggregated points
  scale_section the filter_scale section's lines of report.md
  findings      the opening lines of report.md, from the run's own figures
  markdown      report.md, its one writer
  pipeline      the stages, in order
  compare_runs  report --compare: two results folders point by point
  scale_compare report --compare: filter_scale's cells of the two folders
  pyplot_loader finding matplotlib (installing nothing)
  cli           the command line, the one entry (tools/report)
"""
