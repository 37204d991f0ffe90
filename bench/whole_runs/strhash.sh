#!/usr/bin/env bash
# Times whole strhash runs of two builds on one file, alternating them so
# both see the same machine load, and prints the median wall time and the
# median maximum resident set size of each (GNU time), and their ratios.
# Usage: bench/whole_runs/strhash.sh OLD_STRHASH NEW_STRHASH FILE [RUNS] [HASH]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OLD_STRHASH NEW_STRHASH FILE [RUNS] [HASH]" >&2; exit 2; }
old=$1 new=$2 file=$3 runs=${4:-5} hash=${5:-md5_hash}
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is needed (Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

cat "$file" > /dev/null  # into the page cache for both alike
for ((i = 0; i < runs; i++)); do
  for which in old new; do
    bin=${!which}
    /usr/bin/time -f '%e %M' -o "$work/t" "$bin" -f "$hash" "$file" >> "$work/$which.out"
    cat "$work/t" >> "$work/$which.times"
  done
done
if [ "$(sort -u "$work/old.out")" != "$(sort -u "$work/new.out")" ]; then
  echo "$0: the two builds print different values:" >&2
  sort -u "$work/old.out" "$work/new.out" >&2
  exit 1
fi
for which in old new; do
  s=$(awk '{print $1}' "$work/$which.times" | median)
  kb=$(awk '{print $2}' "$work/$which.times" | median)
  printf '%s: median %s s, median max RSS %s KB over %d runs (%s)\n' "$which" "$s" "$kb" "$runs" "${!which}"
  eval "${which}_s=$s ${which}_kb=$kb"
done
awk -v os="$old_s" -v ns="$new_s" -v ok="$old_kb" -v nk="$new_kb" \
  'BEGIN {printf "new/old: time %.3f, max RSS %.4f\n", ns / os, nk / ok}'
