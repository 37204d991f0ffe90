#!/usr/bin/env bash
# Whole-process timing of one filter_bench run (default: bf k) for our binary,
# a plain one (fscanf loader, per-key false-positive queries:
# plain_filter_bench) and, if given, a binary built before a change. Each run
# starts in a fresh empty folder whose parent holds the key file, as
# filter_bench finds it. Prints the median wall time of each and the ratios.
#
#   bench/whole_runs/filter_bench.sh [-r RUNS] [-v VARIANT] [-s SWEEP] KEY_FILE OURS PLAIN [BEFORE]
#
# Uses hyperfine when installed, else rounds of runs timed by bash (each
# binary once a round).
set -euo pipefail

runs=5
variant=bf
sweep=k
while getopts "r:v:s:" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    v) variant=$OPTARG ;;
    s) sweep=$OPTARG ;;
    *) echo "usage: $0 [-r RUNS] [-v VARIANT] [-s SWEEP] KEY_FILE OURS PLAIN [BEFORE]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 3 ]; then
  echo "usage: $0 [-r RUNS] [-v VARIANT] [-s SWEEP] KEY_FILE OURS PLAIN [BEFORE]" >&2
  exit 2
fi
key_file=$(realpath "$1")
names=(ours plain)
bins=("$(realpath "$2")" "$(realpath "$3")")
if [ $# -ge 4 ]; then
  names+=(before)
  bins+=("$(realpath "$4")")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$key_file" "$work/all.bytes"
mkdir "$work/run"
cd "$work/run"

declare -A median
if command -v hyperfine > /dev/null; then
  args=()
  for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${bins[$i]} $variant $sweep"); done
  hyperfine --runs "$runs" --prepare 'rm -f ./*.stat' --export-json "$work/times.json" --style basic "${args[@]}" >&2
  while read -r name value; do median[$name]=$value; done < <(
    python3 -c 'import json,sys
for r in json.load(open(sys.argv[1]))["results"]: print(r["command"], r["median"])' "$work/times.json")
else
  # Round by round, each binary once a round, so that a drift of the
  # machine's load falls on all of them alike.
  declare -A times
  for ((r = 0; r < runs; r++)); do
    for i in "${!names[@]}"; do
      rm -f ./*.stat
      start=$(date +%s.%N)
      "${bins[$i]}" "$variant" "$sweep" > /dev/null
      end=$(date +%s.%N)
      times[${names[$i]}]+="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') "
    done
  done
  for name in "${names[@]}"; do
    median[$name]=$(printf '%s\n' ${times[$name]} | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')
  done
fi

echo "filter_bench $variant $sweep, median of $runs runs (wall seconds):"
for name in "${names[@]}"; do printf '  %-7s %8.3f s\n' "$name" "${median[$name]}"; done
for name in "${names[@]}"; do
  [ "$name" = ours ] && continue
  awk -v a="${median[$name]}" -v b="${median[ours]}" -v n="$name" 'BEGIN {printf "  ours is %.2f times faster than %s\n", a / b, n}'
done
