# Sourced by tools/run_benchmark: which query-speed lines a run appends, and
# the line of clock.tsv that gives them the clock probed around the run.
#   file  first_line  last_line  ghz_before  ghz_after  round  variant  sweep
# Run in the folder of the statistics files.

CLOCK_HEADER=$'# file\tfirst_line\tlast_line\tghz_before\tghz_after\tround\tvariant\tsweep'

# "FILE LINES" for each query_speed_*.stat of the current folder.
speed_lines() {
  local file
  for file in query_speed_*.stat; do
    [ -f "$file" ] && printf '%s %s\n' "$file" "$(wc -l <"$file")"
  done
  return 0
}

# record_clock CLOCK_FILE BEFORE GHZ_BEFORE GHZ_AFTER ROUND VARIANT SWEEP:
# BEFORE is what speed_lines printed before the run; appends one line per
# file that has grown since, with the header first when CLOCK_FILE is new.
record_clock() {
  local clock_file="$1" before="$2" file count first
  shift 2
  [ -e "$clock_file" ] || printf '%s\n' "$CLOCK_HEADER" >"$clock_file"
  while read -r file count; do
    first="$(awk -v f="$file" '$1 == f { print $2 + 1 }' <<<"$before")"
    first="${first:-1}"
    if [ "$first" -le "$count" ]; then
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$first" "$count" "$@" >>"$clock_file"
    fi
  done < <(speed_lines)
}
