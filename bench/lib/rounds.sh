# Sourced by the benchmarks that time programs in interleaved rounds: on a shared machine the
# load moves every figure of a round alike, so a tool is set against its peer round by round.
# Each timed command starts after a sync of the disk, caches warm, timed to the microsecond
# (bench/tools/timed.c, built into $work at the first timing).
#
#   rounds_time LABEL COMMAND...   runs it, appends its wall seconds to RT[LABEL] and its peak
#                                  resident kilobytes to RK[LABEL] and its CPU seconds (user and
#                                  system) to RC[LABEL] (space-separated, one a round);
#                                  a failed command ends the benchmark with its output's tail
#   rounds_min LABEL, rounds_max LABEL, rounds_kb_max LABEL, rounds_cpu_min LABEL
#   rounds_ratios A B              the per-round ratios A/B ("1.23 1.31 ...")
#   rounds_goal NAME A B OP GOAL [every]
#                                  one line of the targets' table: A's and B's seconds (min-max),
#                                  the median of the per-round ratios with their min and max, the
#                                  goal (OP le: at most GOAL, lt: below GOAL) and "met" or
#                                  "MISSED", judged on the median, or with "every" on the worst
#                                  round
#   rounds_cpu_goal NAME A B OP GOAL   the same for the CPU seconds (user and system)
#   rounds_order ROUND ITEM...     the items in their order, or reversed in round 2, so that no
#                                  tool always runs first after the disk's sync
#   rounds_value_goal NAME VALUE OP GOAL UNIT   the same for a single figure
#   rounds_note TEXT...            prints and appends to $OUT
# Safe under set -eu; needs $work (a scratch folder) and $OUT.

declare -gA RT RK RC

rounds_note() { echo "$*" | tee -a "$OUT"; }

rounds_time() {
  local label=$1
  shift
  sync
  if [ ! -x "$work/rounds-timed" ]; then
    cc -O2 -o "$work/rounds-timed" "$(dirname "${BASH_SOURCE[0]}")/../tools/timed.c" ||
      { echo "$(basename "$0"): cannot build the timer (bench/tools/timed.c)" >&2; exit 1; }
  fi
  if ! "$work/rounds-timed" "$work/rounds-time.txt" "$work/rounds-cmd.out" "$@"; then
    echo "$(basename "$0"): '$label' failed:" >&2
    tail -20 "$work/rounds-cmd.out" >&2
    exit 1
  fi
  local secs cpu kb
  read -r secs cpu kb <"$work/rounds-time.txt"
  RT[$label]="${RT[$label]:-} $secs"
  RK[$label]="${RK[$label]:-} $kb"
  RC[$label]="${RC[$label]:-} $cpu"
  printf '  %-44s %9.3f s %9.3f s CPU %9s KB\n' "$label" "$secs" "$cpu" "$kb" | tee -a "$OUT"
}

rounds_min() { echo "${RT[$1]}" | tr ' ' '\n' | awk 'NF { if (m == "" || $1 < m) m = $1 } END { print m }'; }
rounds_max() { echo "${RT[$1]}" | tr ' ' '\n' | awk 'NF { if (m == "" || $1 > m) m = $1 } END { print m }'; }
rounds_cpu_min() { echo "${RC[$1]}" | tr ' ' '\n' | awk 'NF { if (m == "" || $1 < m) m = $1 } END { print m }'; }
rounds_kb_max() { echo "${RK[$1]}" | tr ' ' '\n' | awk 'NF { if ($1 > m) m = $1 } END { print m + 0 }'; }

rounds_ratios() { # a b [table name: RT by default]
  local -n table=${3:-RT}
  paste -d' ' <(echo "${table[$1]}" | tr ' ' '\n' | awk NF) <(echo "${table[$2]}" | tr ' ' '\n' | awk NF) |
    awk '{ printf "%s%.3f", (NR > 1 ? " " : ""), ($2 > 0 ? $1 / $2 : 0) }'
}

rounds_order() {
  local round=$1
  shift
  if [ "$round" = 2 ]; then
    local i
    for ((i = $#; i >= 1; i--)); do echo "${!i}"; done
  else
    printf '%s\n' "$@"
  fi
}

rounds_verdict() { # value op goal
  awk -v v="$1" -v op="$2" -v g="$3" 'BEGIN { ok = (op == "le") ? v <= g : v < g; print ok ? "met" : "MISSED" }'
}

rounds_goal() {
  rounds_goal_of RT "$@"
}

rounds_cpu_goal() {
  rounds_goal_of RC "$@"
}

rounds_goal_of() {
  local table=$1 name=$2 a=$3 b=$4 op=$5 goal=$6 every=${7:-} ratios med lo hi judged
  ratios=$(rounds_ratios "$a" "$b" "$table")
  read -r med lo hi < <(echo "$ratios" | tr ' ' '\n' | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }')
  judged=$med
  [ "$every" = every ] && judged=$hi
  local -n secs=$table
  printf '  %-46s %7.2f-%-7.2f %7.2f-%-7.2f %5.2fx (%.2f-%.2f)  %s %-5s %s%s\n' "$name" \
    "$(echo "${secs[$a]}" | tr ' ' '\n' | awk 'NF' | sort -g | head -1)" \
    "$(echo "${secs[$a]}" | tr ' ' '\n' | awk 'NF' | sort -g | tail -1)" \
    "$(echo "${secs[$b]}" | tr ' ' '\n' | awk 'NF' | sort -g | head -1)" \
    "$(echo "${secs[$b]}" | tr ' ' '\n' | awk 'NF' | sort -g | tail -1)" \
    "$med" "$lo" "$hi" "$([ "$op" = le ] && echo "<=" || echo "< ")" "$goal" \
    "$(rounds_verdict "$judged" "$op" "$goal")" "$([ "$every" = every ] && echo " (every round)")" | tee -a "$OUT"
}

rounds_goal_header() {
  printf '  %-46s %-15s %-15s %-20s %-8s %s\n' "target" "seconds" "peer seconds" "ratio: median (range)" "goal" \
    "" | tee -a "$OUT"
}

rounds_value_goal() {
  local name=$1 value=$2 op=$3 goal=$4 unit=$5
  printf '  %-46s %-52s %s %-5s %s\n' "$name" "$value $unit" "$([ "$op" = le ] && echo "<=" || echo "< ")" "$goal" \
    "$(rounds_verdict "$value" "$op" "$goal")" | tee -a "$OUT"
}
