#!/usr/bin/env bash
# The two-way sync of two local folders by `krcli sync`, as a user runs it (start-up, job list,
# logs), beside the tools a user would compare it with, on one tree of FILES files of 4 KB
# (100,000) in folders of 100, in ROUNDS interleaved rounds (3): each round times every tool once
# in turn, so that the load of a shared machine weighs on a tool and its peers alike, and each
# ratio is taken round by round (the median of the rounds judges, their range is shown):
#   - the initial sync into an empty folder: krcli with the job's defaults and with WORKERS (8)
#     parallel workers, `cp -a` and `cp -a` followed by `sync` (a durable copy), `rsync -a`,
#     `unison -batch`, FreeFileSync's two-way batch job under xvfb-run;
#   - the no-op run: krcli, `find -printf` over both synced trees (the floor of a no-op), rsync,
#     unison, FreeFileSync;
#   - a run after 1% of the files changed on each side: krcli, unison, FreeFileSync;
#   - an empty job's krcli run (the program's floor), and the peak memory per item of the no-op;
#   - the CPU seconds per file of the initial syncs;
#   - then the kill -9 test with many rounds (KILL_ROUNDS, 300 by default; 0 leaves it out) when
#     the test program is built.
# Round 2 runs the initial syncs in the reverse order. The targets, each printed with met or
# MISSED: the initial sync <= 1.5x cp -a + sync with the defaults and <= 1.0x plain cp -a with the
# workers, both in every round, and both at most half FreeFileSync's time (the median round); the no-op <= 1.3x
# the find walk of both trees and faster than unison and FreeFileSync; 1% changed faster than
# FreeFileSync; the no-op's peak memory under 600 bytes per item, the program's floor included.
# bench/noop_bench.sh follows the no-op from 10,000 to 1,000,000 items. The figures end up in $OUT
# (bench-sync.txt in the build).
#
#   bench/sync_bench.sh     (FILES=n, WORKERS=n, ROUNDS=n, KILL_ROUNDS=n, BUILD=..., TMPDIR=...;
#                            PERF=1 also records a perf profile of krcli's initial sync and no-op)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
files=${FILES:-100000}
workers=${WORKERS:-8}
rounds=${ROUNDS:-3}
OUT=${OUT:-$build/bench-sync.txt}
krcli="$build/krcli/krcli"
tests="$build/ner-lib/synclib/ner_synclib_tests"

# Run from the build (make bench) the programs are already built; run by hand, build them.
if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target krcli >/dev/null
fi
for t in cp find rsync unison FreeFileSync xvfb-run /usr/bin/time diff python3; do
  command -v "$t" >/dev/null || { echo "sync_bench: $t is missing (tools/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-sync-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Everything the programs keep stays in the bench folder.
export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home \
  XDG_CONFIG_HOME=$work/home/.config UNISON=$work/unison-archives
unset NOLOADTIC NOSAVETIC
mkdir -p "$UNISON" "$work/root" "$work/home" "$work/profile" "$work/fhome"
: >"$OUT"
# shellcheck source=bench/lib/rounds.sh
. "$root/bench/lib/rounds.sh"
P="/profile=$work/profile"

# 1% of the files changed: those whose number is `offset` modulo 100 (left 0, right 50).
change_tree() { # dir offset
  python3 - "$@" <<'EOF'
import os, sys
root, offset = sys.argv[1], int(sys.argv[2])
for d in sorted(os.listdir(root)):
    if not d.startswith("d"):
        continue
    for name in sorted(os.listdir(os.path.join(root, d))):
        i = int(name[1:8])
        if i % 100 == offset:
            p = os.path.join(root, d, name)
            with open(p, "wb") as f:
                f.write((("changed %d:" % i) * 4096).encode()[:4096])
            os.utime(p, (1700000000 + i, 1700000000 + i))
EOF
}

same_trees() { # left right
  diff -r --no-dereference --exclude=_krdata_ --exclude=.sync.ffs_db "$1" "$2" >/dev/null ||
    { echo "sync_bench: $1 and $2 differ after the sync" >&2; exit 1; }
}

perf_profile() { # label command...
  [ -n "${PERF:-}" ] && command -v perf >/dev/null || return 0
  local label=$1
  shift
  perf record --call-graph dwarf,16384 -F 999 -o "$work/$label.perf" -- "$@" >/dev/null 2>&1 || return 0
  perf report -i "$work/$label.perf" --stdio --children -g none --percent-limit 1.5 2>/dev/null |
    grep '%' | head -80 >"$build/bench-sync-$label.perf.txt" || true
  rounds_note "perf profile of $label: $build/bench-sync-$label.perf.txt"
}

rounds_note "sync benchmark: $files files of 4 KB in $((files / 100)) folders, krcli with the defaults and with $workers workers, $rounds interleaved rounds, $(date -u '+%F %T') UTC"
rounds_note "disk: $(df -T "$work" | awk 'NR == 2 { print $2 }') under $work; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/tools/make-tree.py" "$work/tree" "$files" 4096
items=$(find "$work/tree" -mindepth 1 | wc -l)
rounds_note "items per side: $items"
# The left sides of the two-way tools and of the two krcli jobs, each its own: each keeps its
# state beside the files.
for l in kL wL uL fL; do cp -a "$work/tree" "$work/$l"; done
mkdir -p "$work/eL" "$work/eR"

job() { # name left right options...
  local name=$1 left=$2 right=$3
  shift 3
  "$krcli" "$P" job-delete "$name" >/dev/null 2>&1 || true
  "$krcli" "$P" job-new "$name" "/f1=$left" "/f2=$right" "$@" >"$work/job-$name.txt" 2>&1 || [ $? -eq 255 ]
}
job Empty "$work/eL" "$work/eR"

cat >"$work/job.ffs_batch" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<FreeFileSync XmlType="BATCH" XmlFormat="17">
    <Compare>
        <Variant>TimeAndSize</Variant>
        <Symlinks>Exclude</Symlinks>
        <IgnoreTimeShift/>
    </Compare>
    <Synchronize>
        <Variant>TwoWay</Variant>
        <DetectMovedFiles>false</DetectMovedFiles>
        <DeletionPolicy>Permanent</DeletionPolicy>
        <VersioningFolder Style="Replace"/>
    </Synchronize>
    <Filter>
        <Include>
            <Item>*</Item>
        </Include>
        <Exclude/>
        <TimeSpan Type="None">0</TimeSpan>
        <SizeMin Unit="None">0</SizeMin>
        <SizeMax Unit="None">0</SizeMax>
    </Filter>
    <FolderPairs>
        <Pair>
            <Left>$work/fL</Left>
            <Right>$work/fR</Right>
        </Pair>
    </FolderPairs>
    <Errors Ignore="false" Retry="0" Delay="5"/>
    <PostSyncCommand Condition="Completion"/>
    <LogFolder/>
    <EmailNotification Condition="Always"/>
    <Batch>
        <ProgressDialog Minimized="true" AutoClose="true"/>
        <ErrorDialog>Cancel</ErrorDialog>
        <PostSyncAction>None</PostSyncAction>
    </Batch>
</FreeFileSync>
EOF
# FreeFileSync as a two-way batch job comparing times and sizes, deleting for good, with no window
# to wait on: its exit code 1 is a finished run with warnings (the first run has no database yet).
ffs=(sh -c 'HOME="$1" xvfb-run -a FreeFileSync "$2"; [ $? -le 1 ]' sh "$work/fhome" "$work/job.ffs_batch")
uni=(unison "$work/uL" "$work/uR" -batch -times -confirmbigdel=false -silent)

for ((r = 1; r <= rounds; r++)); do
  rounds_note "round $r of $rounds:"
  # Every tool starts from an empty right side and no state of an earlier round.
  rm -rf "$work/cp" "$work/cps" "$work/rs" "$work/kR" "$work/wR" "$work/uR" "$work/fR" \
    "$work/kL/_krdata_" "$work/wL/_krdata_" "$work/fL/.sync.ffs_db" "$work/profile/_mirrors_"
  rm -rf "${UNISON:?}"/*
  mkdir -p "$work/rs" "$work/kR" "$work/wR" "$work/uR" "$work/fR"
  job Defaults "$work/kL" "$work/kR"
  job Workers "$work/wL" "$work/wR" /run-parallel-threads=yes "/worker-threads=$workers"

  rounds_note "  load $(cut -d' ' -f1-3 /proc/loadavg)"
  for step in $(rounds_order "$r" cp cps kd kw rs uni ffs); do
    case $step in
    cp) rounds_time "cp -a (initial)" cp -a "$work/tree" "$work/cp" ;;
    cps) rounds_time "cp -a + sync (initial)" sh -c 'cp -a "$1" "$2" && sync' sh "$work/tree" "$work/cps" ;;
    kd) rounds_time "krcli sync, defaults (initial)" "$krcli" "$P" sync Defaults ;;
    kw) rounds_time "krcli sync, $workers workers (initial)" "$krcli" "$P" sync Workers ;;
    rs) rounds_time "rsync -a (initial)" rsync -a "$work/tree/" "$work/rs/" ;;
    uni) rounds_time "unison -batch (initial)" "${uni[@]}" ;;
    ffs) rounds_time "FreeFileSync (initial)" "${ffs[@]}" ;;
    esac
  done
  same_trees "$work/kL" "$work/kR"
  same_trees "$work/wL" "$work/wR"
  same_trees "$work/uL" "$work/uR"
  same_trees "$work/fL" "$work/fR"

  # A shared machine's memory pressure drops the folder and inode caches between runs: each
  # timed walk follows an untimed one, so that neither finds them warmed by the other.
  walk() { find "$@" -fprintf /dev/null '%p %s %T@ %m\n'; }
  walk "$work/kL" "$work/kR"
  rounds_time "krcli sync (no-op)" "$krcli" "$P" sync Defaults
  walk "$work/kL" "$work/kR"
  rounds_time "find -printf of both trees" find "$work/kL" "$work/kR" -fprintf /dev/null '%p %s %T@ %m\n'
  walk "$work/tree" "$work/rs"
  rounds_time "rsync -a (no-op)" rsync -a "$work/tree/" "$work/rs/"
  walk "$work/uL" "$work/uR"
  rounds_time "unison -batch (no-op)" "${uni[@]}"
  walk "$work/fL" "$work/fR"
  rounds_time "FreeFileSync (no-op)" "${ffs[@]}"
  rounds_time "krcli sync (empty job)" "$krcli" "$P" sync Empty

  for pair in k u f; do
    change_tree "$work/${pair}L" 0
    change_tree "$work/${pair}R" 50
  done
  rounds_time "krcli sync (1% changed)" "$krcli" "$P" sync Defaults
  rounds_time "unison -batch (1% changed)" "${uni[@]}"
  rounds_time "FreeFileSync (1% changed)" "${ffs[@]}"
  same_trees "$work/kL" "$work/kR"
  same_trees "$work/uL" "$work/uR"
  same_trees "$work/fL" "$work/fR"
done

if [ -n "${PERF:-}" ]; then
  rm -rf "$work/kR" "$work/kL/_krdata_" "$work/profile/_mirrors_"
  mkdir "$work/kR"
  job Defaults "$work/kL" "$work/kR"
  perf_profile initial "$krcli" "$P" sync Defaults
  perf_profile noop "$krcli" "$P" sync Defaults
fi

# ---- the figures -----------------------------------------------------------------------------------
rounds_note ""
rounds_note "seconds over $rounds rounds (min-max), peak KB (max), CPU microseconds per item (best):"
for l in "cp -a (initial)" "cp -a + sync (initial)" "krcli sync, defaults (initial)" \
  "krcli sync, $workers workers (initial)" "rsync -a (initial)" "unison -batch (initial)" \
  "FreeFileSync (initial)" "krcli sync (no-op)" "find -printf of both trees" "rsync -a (no-op)" \
  "unison -batch (no-op)" "FreeFileSync (no-op)" "krcli sync (1% changed)" "unison -batch (1% changed)" \
  "FreeFileSync (1% changed)" "krcli sync (empty job)"; do
  printf '  %-44s %8.3f-%-8.3f %9s KB %8.1f us\n' "$l" "$(rounds_min "$l")" "$(rounds_max "$l")" \
    "$(rounds_kb_max "$l")" "$(awk -v c="$(rounds_cpu_min "$l")" -v n="$files" 'BEGIN { print c * 1e6 / n }')" |
    tee -a "$OUT"
done

rounds_note ""
rounds_note "targets (ratios taken round by round):"
rounds_goal_header
rounds_goal "initial, defaults / cp -a + sync" "krcli sync, defaults (initial)" "cp -a + sync (initial)" le 1.5 every
rounds_goal "initial, $workers workers / cp -a" "krcli sync, $workers workers (initial)" "cp -a (initial)" le 1.0 every
rounds_goal "initial, defaults / FreeFileSync" "krcli sync, defaults (initial)" "FreeFileSync (initial)" le 0.5
rounds_goal "initial, $workers workers / FreeFileSync" "krcli sync, $workers workers (initial)" "FreeFileSync (initial)" le 0.5
rounds_cpu_goal "initial, defaults / cp -a + sync, CPU" "krcli sync, defaults (initial)" "cp -a + sync (initial)" le 1.5
rounds_goal "no-op / find of both trees" "krcli sync (no-op)" "find -printf of both trees" le 1.3
rounds_goal "no-op / unison" "krcli sync (no-op)" "unison -batch (no-op)" lt 1.0
rounds_goal "no-op / FreeFileSync" "krcli sync (no-op)" "FreeFileSync (no-op)" lt 1.0
rounds_goal "1% changed / FreeFileSync" "krcli sync (1% changed)" "FreeFileSync (1% changed)" lt 1.0
noop_kb=$(rounds_kb_max "krcli sync (no-op)")
empty_kb=$(rounds_kb_max "krcli sync (empty job)")
rounds_value_goal "no-op peak memory per item (floor included)" \
  "$(awk -v k="$noop_kb" -v n="$items" 'BEGIN { printf "%.0f", k * 1024 / n }')" lt 600 \
  "B ($noop_kb KB; the empty job $empty_kb KB)"

# ---- the kill -9 test with many rounds ---------------------------------------------------------------
kills=${KILL_ROUNDS:-300}
if [ -x "$tests" ] && [ "$kills" -gt 0 ]; then
  rounds_note ""
  rounds_note "kill -9 test, $kills rounds:"
  KR_KILL_ROUNDS=$kills "$tests" --gtest_filter='KillNine.*' 2>&1 | tail -3 | tee -a "$OUT"
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
fi
