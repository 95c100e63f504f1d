#!/usr/bin/env bash
# The no-op run of a two-way job over two equal local trees (bench/tools/kr-sync-local) beside
# the stat walk it should come near, every figure from one run:
#   - FILES files of 4 KB (100,000) in folders of 100: the no-op against `find -printf` over both
#     trees (target at most 1.3x), its peak memory per item;
#   - BIG empty files (1,000,000): the no-op's cost and peak memory per item against the smaller
#     run (cost within 1.3x, memory per item no more than at FILES and under 600 bytes).
# Each timed command runs ROUNDS times (3) after a sync of the disk, caches warm; the best wall
# time counts. PERF=1 also records a perf profile of each no-op (bench-noop-<n>.perf.txt).
#
#   bench/noop_bench.sh     (FILES=n, BIG=n, ROUNDS=n, WORKERS=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
files=${FILES:-100000}
big=${BIG:-1000000}
rounds=${ROUNDS:-3}
workers=${WORKERS:-8}
out=${OUT:-$build/bench-noop.txt}
tool="$build/bench/kr-sync-local"

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-sync-local >/dev/null
fi
for t in find /usr/bin/time python3; do
  command -v "$t" >/dev/null || { echo "noop_bench: $t is missing (tools/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-noop-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
: >"$out"
note() { echo "$*" | tee -a "$out"; }

# run label command...: the best wall seconds and the largest peak resident kilobytes of the
# rounds, into BEST[label] and PEAK[label].
declare -A BEST PEAK
run() {
  local label=$1 best="" peak=0 i wall secs rss
  shift
  for ((i = 0; i < rounds; i++)); do
    sync
    if ! /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/cmd.out" 2>&1; then
      echo "noop_bench: '$label' failed:" >&2
      tail -20 "$work/cmd.out" >&2
      exit 1
    fi
    wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$work/time.txt")
    secs=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s }')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }' && best=$secs
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  BEST[$label]=$best
  PEAK[$label]=$peak
  printf '%-36s %9.3f s %9s KB\n' "$label" "$best" "$peak" | tee -a "$out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

profile() { # n command...
  [ -n "${PERF:-}" ] && command -v perf >/dev/null || return 0
  local n=$1
  shift
  perf record -g -o "$work/noop-$n.perf" -- "$@" >/dev/null 2>&1 || return 0
  {
    echo "inclusive:"
    perf report -i "$work/noop-$n.perf" --stdio --children -g none --percent-limit 1.5 2>/dev/null |
      grep '%' | head -50
    echo "self:"
    perf report -i "$work/noop-$n.perf" --stdio --no-children -g none --percent-limit 0.8 2>/dev/null |
      grep '%' | head -40
  } >"$build/bench-noop-$n.perf.txt" || true
  note "perf profile of the no-op at $n: $build/bench-noop-$n.perf.txt"
}

note "no-op benchmark: $files files of 4 KB and $big empty files, $workers workers, best of $rounds, $(date -u '+%F %T') UTC"
note "disk: $(df -T "$work" | awk 'NR == 2 { print $2 }') under $work; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$work/eL" "$work/eR" "$work/eP"
run "empty job" "$tool" "$work/eL" "$work/eR" "$work/eP" "$workers"
base=${PEAK["empty job"]}

declare -A ITEMS
for n in "$files" "$big"; do
  size=4096
  [ "$n" -ge 1000000 ] && size=0
  python3 "$root/bench/tools/make-tree.py" "$work/L" "$n" "$size"
  cp -a "$work/L" "$work/R"
  mkdir "$work/P"
  kr=("$tool" "$work/L" "$work/R" "$work/P" "$workers")
  # The first run writes both sides' state; the timed runs find nothing to do.
  rounds=1 run "first run ($n equal)" "${kr[@]}"
  run "no-op ($n)" "${kr[@]}"
  run "find -printf of both trees ($n)" find "$work/L" "$work/R" -fprintf /dev/null '%p %s %T@ %m\n'
  ITEMS[$n]=$(find "$work/L" -mindepth 1 -not -path '*/_krdata_*' | wc -l)
  profile "$n" "${kr[@]}"
  rm -rf "$work/L" "$work/R" "$work/P"
done

us() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.2f", t * 1e6 / n }'; }
bytes() { awk -v r="$1" -v n="$2" 'BEGIN { printf "%.0f", r * 1024 / n }'; }
small_us=$(us "${BEST["no-op ($files)"]}" "${ITEMS[$files]}")
big_us=$(us "${BEST["no-op ($big)"]}" "${ITEMS[$big]}")
small_b=$(bytes "${PEAK["no-op ($files)"]}" "${ITEMS[$files]}")
big_b=$(bytes "${PEAK["no-op ($big)"]}" "${ITEMS[$big]}")
note ""
note "no-op / find of both trees, $files files  = $(ratio "${BEST["no-op ($files)"]}" "${BEST["find -printf of both trees ($files)"]}")  (target <= 1.3)"
note "no-op / find of both trees, $big files = $(ratio "${BEST["no-op ($big)"]}" "${BEST["find -printf of both trees ($big)"]}")"
note "no-op per item: ${small_us} us at ${ITEMS[$files]} items, ${big_us} us at ${ITEMS[$big]} items, ratio $(ratio "$big_us" "$small_us")  (target <= 1.3)"
note "peak memory per item: ${small_b} B at ${ITEMS[$files]} items, ${big_b} B at ${ITEMS[$big]} items  (target: no more at the larger, < 600)"
note "  less the empty job's $base KB: $(bytes "$((PEAK["no-op ($files)"] - base))" "${ITEMS[$files]}") B and $(bytes "$((PEAK["no-op ($big)"] - base))" "${ITEMS[$big]}") B"
