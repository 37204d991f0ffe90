# Sourced by tools/run_benchmark: which query-speed lines a run appends, and
# the line of clock.tsv that gives them the clock probed around the run:
#   file  first_line  last_line  ghz_before  ghz_after  round  variant  sweep
#   job  wall_s  cpu_s
# job is the run_info.json id of the job, wall_s and cpu_s the run's wall
# seconds and its user + system CPU seconds. Run in the folder of the
# statistics files.

CLOCK_HEADER=$'# file\tfirst_line\tlast_line\tghz_before\tghz_after\tround\tvariant\tsweep\tjob\twall_s\tcpu_s'

# Why NAME may not be written: a symbolic link or something other than a
# regular file is never written through; prints nothing when it may.
output_refused() {
  if [ -L "$1" ]; then
    echo "a symbolic link"
  elif [ -e "$1" ] && [ ! -f "$1" ]; then
    echo "not a regular file"
  fi
}

# "FILE LINES" for each query_speed_*.stat of the current folder (regular
# files only: filter_bench writes no other).
speed_lines() {
  stat_lines 'query_speed_*.stat'
}

# "FILE LINES" for each regular file matching the pattern.
stat_lines() {
  local file
  for file in $1; do
    [ -f "$file" ] && [ ! -L "$file" ] && printf '%s %s\n' "$file" "$(wc -l <"$file")"
  done
  return 0
}

# record_clock CLOCK_FILE BEFORE GHZ_BEFORE GHZ_AFTER ROUND VARIANT SWEEP JOB WALL_S CPU_S:
# BEFORE is what speed_lines printed before the run; appends one line per
# file that has grown since, with the header first when CLOCK_FILE is new.
record_clock() {
  local clock_file="$1" before="$2" file count first refused
  shift 2
  if [ $# -ne 8 ]; then
    echo "record_clock: $# fields after the line range, not 8" >&2
    return 1
  fi
  refused="$(output_refused "$clock_file")"
  if [ -n "$refused" ]; then
    echo "$clock_file: $refused, not written" >&2
    return 1
  fi
  [ -e "$clock_file" ] || printf '%s\n' "$CLOCK_HEADER" >"$clock_file"
  while read -r file count; do
    first="$(awk -v f="$file" '$1 == f { print $2 + 1 }' <<<"$before")"
    first="${first:-1}"
    if [ "$first" -le "$count" ]; then
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$first" "$count" "$@" >>"$clock_file"
    fi
  done < <(speed_lines)
}
