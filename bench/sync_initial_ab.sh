#!/usr/bin/env bash
# The initial sync of one tree by two builds of bench/tools/kr-sync-local, in interleaved rounds
# beside `cp -a` followed by `sync`, so that a change is measured against the code before it on
# the same machine at the same time (a shared machine's load moves every figure of a round alike):
#   bench/sync_initial_ab.sh BEFORE_TOOL AFTER_TOOL   (FILES=20000, SIZE=4096, ROUNDS=5,
#                                                      WORKERS="0 8", TMPDIR=...)
# Prints each round's seconds and, per build and worker count, the median and its ratio to the
# median of `cp -a` + `sync`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=$1
after=$2
files=${FILES:-20000}
size=${SIZE:-4096}
rounds=${ROUNDS:-5}
workers=${WORKERS:-0 8}
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-initial-ab-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/tools/make-tree.py" "$work/tree" "$files" "$size"

declare -A times
secs() { # label command...: appends the wall seconds of the command to times[label]
  local label=$1
  shift
  sync
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  times[$label]+="$(echo "$t1 - $t0" | bc) "
}
kr() { # tool workers
  rm -rf "$work/L" "$work/R" "$work/P"
  cp -a "$work/tree" "$work/L"
  mkdir "$work/R" "$work/P"
  secs "$(basename "$1") $2" "$1" "$work/L" "$work/R" "$work/P" "$2"
  diff -r -x _krdata_ "$work/L" "$work/R" >/dev/null || { echo "sync_initial_ab: $1 $2: trees differ" >&2; exit 1; }
}
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/C"
  secs "cp -a + sync" sh -c 'cp -a "$1" "$2" && sync' sh "$work/tree" "$work/C"
  for w in $workers; do
    # The order within a round alternates, so that neither build always runs first.
    if ((r % 2)); then kr "$before" "$w"; kr "$after" "$w"; else kr "$after" "$w"; kr "$before" "$w"; fi
  done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
base=$(echo "${times["cp -a + sync"]}" | median)
echo "$files files of $size bytes, $rounds rounds"
for label in "cp -a + sync" $(for w in $workers; do echo "$(basename "$before")@$w $(basename "$after")@$w"; done); do
  key=${label/@/ }
  m=$(echo "${times[$key]}" | median)
  printf '%-28s median %6.2f s  %5.2fx   rounds: %s\n' "$key" "$m" "$(echo "$m / $base" | bc -l)" "${times[$key]}"
done
