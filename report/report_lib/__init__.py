"""Results report of filter_bench: reads the .stat files of a results folder
and writes report.md with its plots.

Modules, bottom up:
  models      expected false-positive rates of the three filters
  variants    the table of filter variants (files, colours, bits used, model)
  statfiles   reading and checking the .stat lines
  sweeps      the three parameter sweeps and which one a line belongs to
  aggregate   one point per (sweep, variant, parameter triple) over all runs
  fp_scatter  each point's expected false-positive scatter between random builds, its band
  compare     a point against its model: ratio, band, bits per key, factor over the minimum
  throughput  when a point's throughput is too noisy to read
  run_record  run_info.json: machine, build, key file and rounds of the main jobs
  points_csv  points.csv, the aggregated points
  compare_runs  report --compare: two results folders point by point
  plots       the PNG figures (matplotlib, Agg backend)
  markdown    report.md
  scale       the filter_scale section (its CSV files)
  pyplot_loader  finding matplotlib (installing nothing)
  cli         the command line
"""
