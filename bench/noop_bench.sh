#!/usr/bin/env bash
# The no-op run of a two-way job over two equal local trees by `krcli sync`, as a user runs it,
# beside the stat walk it should come near, every figure from one run:
#   - 10,000 and FILES (100,000) files of 4 KB in folders of 100: the no-op against `find -printf`
#     over both trees (target at most 1.3x at both), its peak memory per item (target under 600
#     bytes at FILES, the program's floor included);
#   - BIG empty files (1,000,000): the no-op's cost per item against FILES's (within 1.3x), and
#     its memory per item (no more than at FILES);
#   - the empty job (the program's floor of time and memory).
# At each size the no-op and find take turns for ROUNDS rounds (3; round 2 in the reverse order),
# each after a sync of the disk and an untimed walk of both trees (caches warm for both alike); a
# ratio of the wall times and one of the CPU times (user and system: the scan's threads hide
# their cost only while cores are idle) are taken round by round, the median judges and the
# range is shown (bench/lib/rounds.sh). Each round prints the machine's load beside it. PERF=1 also records a perf profile of each no-op
# (bench-noop-<n>.perf.txt).
#
#   bench/noop_bench.sh     (FILES=n, BIG=n (0 leaves the largest tree out), ROUNDS=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
files=${FILES:-100000}
big=${BIG:-1000000}
rounds=${ROUNDS:-3}
OUT=${OUT:-$build/bench-noop.txt}
krcli="$build/krcli/krcli"

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target krcli >/dev/null
fi
for t in find python3; do
  command -v "$t" >/dev/null || { echo "noop_bench: $t is missing (tools/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-noop-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home \
  XDG_CONFIG_HOME=$work/home/.config
unset NOLOADTIC NOSAVETIC
mkdir -p "$work/root" "$work/home" "$work/profile" "$work/eL" "$work/eR"
: >"$OUT"
# shellcheck source=bench/lib/rounds.sh
. "$root/bench/lib/rounds.sh"
P="/profile=$work/profile"

job() { # name left right
  "$krcli" "$P" job-delete "$1" >/dev/null 2>&1 || true
  "$krcli" "$P" job-new "$1" "/f1=$2" "/f2=$3" >"$work/job-$1.txt" 2>&1 || [ $? -eq 255 ]
}

profile() { # n command...
  [ -n "${PERF:-}" ] && command -v perf >/dev/null || return 0
  local n=$1
  shift
  perf record --call-graph dwarf,16384 -F 999 -o "$work/noop-$n.perf" -- "$@" >/dev/null 2>&1 || return 0
  {
    echo "inclusive:"
    perf report -i "$work/noop-$n.perf" --stdio --children -g none --percent-limit 1.5 2>/dev/null |
      grep '%' | head -60
    echo "self:"
    perf report -i "$work/noop-$n.perf" --stdio --no-children -g none --percent-limit 0.8 2>/dev/null |
      grep '%' | head -40
  } >"$build/bench-noop-$n.perf.txt" || true
  rounds_note "perf profile of the no-op at $n: $build/bench-noop-$n.perf.txt"
}

rounds_note "no-op benchmark: krcli sync over 10,000 and $files files of 4 KB and $big empty files, $rounds interleaved rounds, $(date -u '+%F %T') UTC"
rounds_note "disk: $(df -T "$work" | awk 'NR == 2 { print $2 }') under $work; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
job Empty "$work/eL" "$work/eR"

walk() { find "$work/L" "$work/R" -fprintf /dev/null '%p %s %T@ %m\n'; }
declare -A ITEMS
sizes=(10000 "$files")
[ "$big" -gt 0 ] && sizes+=("$big")
for n in "${sizes[@]}"; do
  size=4096
  [ "$n" -ge 1000000 ] && size=0
  python3 "$root/bench/tools/make-tree.py" "$work/L" "$n" "$size"
  cp -a "$work/L" "$work/R"
  rm -rf "$work/profile/_mirrors_"
  job Noop "$work/L" "$work/R"
  # The first run writes both sides' state; the timed runs find nothing to do.
  "$krcli" "$P" sync Noop >"$work/first-$n.txt" 2>&1 || { tail -20 "$work/first-$n.txt"; exit 1; }
  ITEMS[$n]=$(find "$work/L" -mindepth 1 -not -path '*/_krdata_*' | wc -l)
  rounds_note "$n files (${ITEMS[$n]} items a side):"
  for ((r = 1; r <= rounds; r++)); do
    rounds_note "  round $r, load $(cut -d' ' -f1-3 /proc/loadavg)"
    # A shared machine's memory pressure drops the folder and inode caches between runs: each
    # timed walk follows an untimed one, so that neither finds them warmed by the other.
    for step in $(rounds_order "$r" noop find empty); do
      case $step in
      noop)
        walk
        rounds_time "no-op ($n)" "$krcli" "$P" sync Noop
        ;;
      find)
        walk
        rounds_time "find -printf of both trees ($n)" find "$work/L" "$work/R" -fprintf /dev/null '%p %s %T@ %m\n'
        ;;
      empty) rounds_time "empty job (with $n)" "$krcli" "$P" sync Empty ;;
      esac
    done
  done
  profile "$n" "$krcli" "$P" sync Noop
  rm -rf "$work/L" "$work/R"
done

per_us() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.3f", t * 1e6 / n }'; }
per_b() { awk -v k="$1" -v n="$2" 'BEGIN { printf "%.0f", k * 1024 / n }'; }
rounds_note ""
rounds_note "no-op by tree size (seconds min-max, peak KB, per item: microseconds (best) and bytes):"
for n in "${sizes[@]}"; do
  printf '  %8s items  %7.3f-%-7.3f s %9s KB  %7s us  %5s B   find %.3f-%.3f s\n' "${ITEMS[$n]}" \
    "$(rounds_min "no-op ($n)")" "$(rounds_max "no-op ($n)")" "$(rounds_kb_max "no-op ($n)")" \
    "$(per_us "$(rounds_min "no-op ($n)")" "${ITEMS[$n]}")" "$(per_b "$(rounds_kb_max "no-op ($n)")" "${ITEMS[$n]}")" \
    "$(rounds_min "find -printf of both trees ($n)")" "$(rounds_max "find -printf of both trees ($n)")" | tee -a "$OUT"
done
printf '  the empty job: %.3f-%.3f s, %s KB\n' "$(rounds_min "empty job (with $files)")" \
  "$(rounds_max "empty job (with $files)")" "$(rounds_kb_max "empty job (with $files)")" | tee -a "$OUT"

rounds_note ""
rounds_note "targets (ratios taken round by round):"
rounds_goal_header
rounds_goal "no-op / find of both trees, 10,000" "no-op (10000)" "find -printf of both trees (10000)" le 1.3
rounds_goal "no-op / find of both trees, $files" "no-op ($files)" "find -printf of both trees ($files)" le 1.3
# The threads of the scan hide their cost only while cores are idle: the CPU time is judged too.
rounds_cpu_goal "no-op / find, CPU (user+sys), 10,000" "no-op (10000)" "find -printf of both trees (10000)" le 1.3
rounds_cpu_goal "no-op / find, CPU (user+sys), $files" "no-op ($files)" "find -printf of both trees ($files)" le 1.3
small_b=$(per_b "$(rounds_kb_max "no-op ($files)")" "${ITEMS[$files]}")
rounds_value_goal "peak memory per item at $files (floor included)" "$small_b" lt 600 "B"
if [ "$big" -gt 0 ]; then
  rounds_goal "no-op / find of both trees, $big" "no-op ($big)" "find -printf of both trees ($big)" le 1.3
  rounds_cpu_goal "no-op / find, CPU (user+sys), $big" "no-op ($big)" "find -printf of both trees ($big)" le 1.3
  small_us=$(per_us "$(rounds_min "no-op ($files)")" "${ITEMS[$files]}")
  big_us=$(per_us "$(rounds_min "no-op ($big)")" "${ITEMS[$big]}")
  rounds_value_goal "no-op cost per item, $big / $files" "$(awk -v a="$big_us" -v b="$small_us" 'BEGIN { printf "%.2f", a / b }')" le 1.3 \
    "x ($big_us us / $small_us us)"
  big_b=$(per_b "$(rounds_kb_max "no-op ($big)")" "${ITEMS[$big]}")
  rounds_value_goal "peak memory per item, $big against $files" "$big_b" le "$small_b" "B (against $small_b B)"
fi
