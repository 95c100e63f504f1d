#!/usr/bin/env bash
# The two-way sync of two local folders through the whole engine (bench/tools/kr-sync-local)
# beside the tools a user would compare it with, every figure from one run on one tree:
#   - FILES files of 4 KB (100,000) in FILES/100 folders on the local disk: the initial sync into
#     an empty side, a no-op run and a run after 1% of the files changed on each side;
#   - `cp -a` (initial), `find -printf` over both synced trees (the floor of a no-op), `rsync -a`
#     (initial and no-op, one way), `unison -batch` and FreeFileSync's two-way batch job under
#     xvfb-run (the two-way peers: initial, no-op, 1% changed);
#   - peak memory per item (/usr/bin/time -v);
#   - the no-op run and its memory at 10,000, 100,000 and 1,000,000 items (empty files for the
#     largest), to show how the cost grows with the tree;
#   - then the kill -9 test with many rounds (KILL_ROUNDS, 300 by default; 0 leaves it out) when
#     the test program is built.
# The targets: the initial sync <= 1.5x cp -a + sync in the job's default walk and <= 1.0x with the
# workers, both >= 2x faster than FreeFileSync; the no-op <= 1.3x the find walk of both trees and
# faster than both peers; 1% changed faster than FreeFileSync; the no-op's cost per item at
# 1,000,000 items within 1.3x of 100,000, under 600 bytes of peak memory per item. The figures
# and ratios end up in $OUT (bench-sync.txt in the build).
#
#   - the initial sync with the job's default walk and with the workers against `cp -a` followed
#     by `sync` (a durable copy), the same without flushes (eatmydata), and one file of BIGFILE
#     bytes (1 GiB; 0 leaves it out) against `cp` followed by `sync`;
#   bench/sync_bench.sh     (FILES=n, WORKERS=n, BIG=n, BIGFILE=n, KILL_ROUNDS=n, BUILD=..., TMPDIR=...;
#                            PERF=1 also records perf profiles of the engine's runs)
# The caches stay warm for every tool alike: each timed command starts after a sync of the disk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
files=${FILES:-100000}
workers=${WORKERS:-8}
big=${BIG:-1000000}
out=${OUT:-$build/bench-sync.txt}
tool="$build/bench/kr-sync-local"
tests="$build/ner-lib/synclib/ner_synclib_tests"

# Run from the build (make bench) the tools are already built; run by hand, build them.
if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-sync-local ner_synclib_tests >/dev/null
fi
for t in cp find rsync unison FreeFileSync xvfb-run /usr/bin/time diff python3; do
  command -v "$t" >/dev/null || { echo "sync_bench: $t is missing (tools/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-sync-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export UNISON="$work/unison-archives"
mkdir -p "$UNISON"
: >"$out"

note() { echo "$*" | tee -a "$out"; }

# A tree of n files of size bytes in folders of 100, with fixed times.
make_tree() { # dir n size
  python3 "$root/bench/tools/make-tree.py" "$@"
}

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

# measure label command...: wall seconds and peak resident kilobytes, into $secs and $rss.
declare -A SECS RSS
measure() {
  local label=$1
  shift
  sync
  if ! /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/cmd.out" 2>&1; then
    echo "sync_bench: '$label' failed:" >&2
    tail -20 "$work/cmd.out" >&2
    exit 1
  fi
  local wall
  wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$work/time.txt")
  SECS[$label]=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s }')
  RSS[$label]=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  printf '%-34s %9.3f s %9s KB\n' "$label" "${SECS[$label]}" "${RSS[$label]}" | tee -a "$out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

same_trees() { # left right
  diff -r --no-dereference --exclude=_krdata_ --exclude=.sync.ffs_db "$1" "$2" >/dev/null ||
    { echo "sync_bench: $1 and $2 differ after the sync" >&2; exit 1; }
}

perf_profile() { # label command...
  [ -n "${PERF:-}" ] || return 0
  local label=$1
  shift
  command -v perf >/dev/null || return 0
  perf record -g -o "$work/$label.perf" -- "$@" >/dev/null 2>&1 || return 0
  perf report -i "$work/$label.perf" --stdio --no-children --percent-limit 2 2>/dev/null |
    grep -v '^$' | head -60 >"$build/bench-sync-$label.perf.txt" || true
  note "perf profile of $label: $build/bench-sync-$label.perf.txt"
}

note "sync benchmark: $files files of 4 KB in $((files / 100)) folders, $workers workers, $(date -u '+%F %T') UTC"
note "disk: $(df -T "$work" | awk 'NR == 2 { print $2 }') under $work; $(nproc) cores"
make_tree "$work/tree" "$files" 4096
items=$(find "$work/tree" -mindepth 1 | wc -l)
note "items per side: $items"

# ---- the initial copies ---------------------------------------------------------------------
measure "cp -a (initial)" cp -a "$work/tree" "$work/cp"
rm -rf "$work/cp"
# The floor of a durable copy: cp -a, then everything on the disk.
measure "cp -a + sync (initial)" sh -c 'cp -a "$1" "$2" && sync' sh "$work/tree" "$work/cp"
mkdir "$work/rs"
measure "rsync -a (initial)" rsync -a "$work/tree/" "$work/rs/"
measure "rsync -a (no-op)" rsync -a "$work/tree/" "$work/rs/"

cp -a "$work/tree" "$work/uL"
mkdir "$work/uR"
uni=(unison "$work/uL" "$work/uR" -batch -times -confirmbigdel=false -silent)
measure "unison -batch (initial)" "${uni[@]}"
same_trees "$work/uL" "$work/uR"
measure "unison -batch (no-op)" "${uni[@]}"

# FreeFileSync as a two-way batch job comparing times and sizes, deleting for good, with no window
# to wait on: its exit code 1 is a finished run with warnings (the first run has no database yet).
cp -a "$work/tree" "$work/fL"
mkdir "$work/fR" "$work/fhome"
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
ffs=(sh -c 'HOME="$1" xvfb-run -a FreeFileSync "$2"; [ $? -le 1 ]' sh "$work/fhome" "$work/job.ffs_batch")
measure "FreeFileSync (initial)" "${ffs[@]}"
same_trees "$work/fL" "$work/fR"
measure "FreeFileSync (no-op)" "${ffs[@]}"

# ---- the engine ------------------------------------------------------------------------------
cp -a "$work/tree" "$work/kL"
mkdir "$work/kR" "$work/kP"
kr=("$tool" "$work/kL" "$work/kR" "$work/kP" "$workers")
measure "korvelan (initial)" "${kr[@]}"
same_trees "$work/kL" "$work/kR"
measure "korvelan (no-op)" "${kr[@]}"
measure "find -printf of both trees" \
  find "$work/kL" "$work/kR" -fprintf /dev/null '%p %s %T@ %m\n'

# The same initial copy in the job's own thread, to show what the workers bring.
cp -a "$work/tree" "$work/sL"
mkdir "$work/sR" "$work/sP"
measure "korvelan (initial, sequential)" "$tool" "$work/sL" "$work/sR" "$work/sP" 0
same_trees "$work/sL" "$work/sR"
rm -rf "$work/sL" "$work/sR" "$work/sP"

# The same initial copy in the job's default walk with the flush taken out, to show the CPU side.
if command -v eatmydata >/dev/null; then
  for wk in 0 "$workers"; do
    cp -a "$work/tree" "$work/eL"
    mkdir "$work/eR" "$work/eP"
    measure "korvelan (initial, $wk workers, no flush)" eatmydata "$tool" "$work/eL" "$work/eR" "$work/eP" "$wk"
    rm -rf "$work/eL" "$work/eR" "$work/eP"
  done
fi

# ---- one big file ---------------------------------------------------------------------------------
# A single file of BIGFILE bytes (1 GiB) through the engine against cp followed by sync.
bigfile=${BIGFILE:-1073741824}
if [ "$bigfile" -gt 0 ]; then
  mkdir -p "$work/bL" "$work/bR" "$work/bP" "$work/bC"
  head -c "$bigfile" /dev/urandom >"$work/bL/big.bin"
  measure "cp + sync (1 big file)" sh -c 'cp "$1" "$2" && sync' sh "$work/bL/big.bin" "$work/bC/big.bin"
  measure "korvelan (1 big file)" "$tool" "$work/bL" "$work/bR" "$work/bP" 0
  cmp "$work/bL/big.bin" "$work/bR/big.bin" || { echo "sync_bench: the big file differs" >&2; exit 1; }
  rm -rf "$work/bL" "$work/bR" "$work/bP" "$work/bC"
fi

# ---- 1% changed on each side ------------------------------------------------------------------
for pair in k u f; do
  change_tree "$work/${pair}L" 0
  change_tree "$work/${pair}R" 50
done
measure "unison -batch (1% changed)" "${uni[@]}"
same_trees "$work/uL" "$work/uR"
measure "FreeFileSync (1% changed)" "${ffs[@]}"
same_trees "$work/fL" "$work/fR"
measure "korvelan (1% changed)" "${kr[@]}"
same_trees "$work/kL" "$work/kR"
perf_profile "noop-${files}" "${kr[@]}"
rm -rf "$work/uL" "$work/uR" "$work/fL" "$work/fR" "$work/cp" "$work/rs"

# ---- how the no-op grows with the tree -----------------------------------------------------------
declare -A NOOP NOOPRSS NITEMS FINDS
NOOP[$files]=${SECS["korvelan (no-op)"]}
NOOPRSS[$files]=${RSS["korvelan (no-op)"]}
NITEMS[$files]=$items
FINDS[$files]=${SECS["find -printf of both trees"]}
rm -rf "$work/kL" "$work/kR" "$work/kP" "$work/tree"
for n in 10000 "$big"; do
  [ "$n" = "$files" ] && continue
  size=4096
  [ "$n" -ge 1000000 ] && size=0
  make_tree "$work/gL" "$n" "$size"
  cp -a "$work/gL" "$work/gR"
  mkdir "$work/gP"
  g=("$tool" "$work/gL" "$work/gR" "$work/gP" "$workers")
  measure "korvelan (first run, $n equal)" "${g[@]}"
  measure "korvelan (no-op, $n)" "${g[@]}"
  measure "find -printf of both trees ($n)" \
    find "$work/gL" "$work/gR" -fprintf /dev/null '%p %s %T@ %m\n'
  NOOP[$n]=${SECS["korvelan (no-op, $n)"]}
  NOOPRSS[$n]=${RSS["korvelan (no-op, $n)"]}
  NITEMS[$n]=$(find "$work/gL" -mindepth 1 -not -path '*/_krdata_*' | wc -l)
  FINDS[$n]=${SECS["find -printf of both trees ($n)"]}
  [ "$n" -ge 1000000 ] && perf_profile "noop-$n" "${g[@]}"
  rm -rf "$work/gL" "$work/gR" "$work/gP"
done
# The process's own floor: an empty job.
mkdir -p "$work/eL" "$work/eR" "$work/eP"
measure "korvelan (empty job)" "$tool" "$work/eL" "$work/eR" "$work/eP" "$workers"
base=${RSS["korvelan (empty job)"]}

# ---- the figures -----------------------------------------------------------------------------------
note ""
note "ratios ($files files):"
note "  initial, default walk / cp -a + sync = $(ratio "${SECS["korvelan (initial, sequential)"]}" "${SECS["cp -a + sync (initial)"]}")  (target <= 1.5)"
note "  initial, $workers workers / cp -a + sync    = $(ratio "${SECS["korvelan (initial)"]}" "${SECS["cp -a + sync (initial)"]}")  (target <= 1.0)"
note "  initial: korvelan / cp -a            = $(ratio "${SECS["korvelan (initial)"]}" "${SECS["cp -a (initial)"]}")"
if [ -n "${SECS["korvelan (1 big file)"]:-}" ]; then
  note "  1 big file: korvelan / cp + sync     = $(ratio "${SECS["korvelan (1 big file)"]}" "${SECS["cp + sync (1 big file)"]}")  (target <= 1.1)"
fi
note "  no-op: korvelan / find of both trees = $(ratio "${SECS["korvelan (no-op)"]}" "${SECS["find -printf of both trees"]}")  (target <= 1.3)"
note "  FreeFileSync / korvelan, initial, default walk = $(ratio "${SECS["FreeFileSync (initial)"]}" "${SECS["korvelan (initial, sequential)"]}")  (target >= 2.0)"
note "  FreeFileSync / korvelan, initial, $workers workers  = $(ratio "${SECS["FreeFileSync (initial)"]}" "${SECS["korvelan (initial)"]}")  (target >= 2.0)"
note "  FreeFileSync / korvelan, no-op       = $(ratio "${SECS["FreeFileSync (no-op)"]}" "${SECS["korvelan (no-op)"]}")  (target > 1.0)"
note "  FreeFileSync / korvelan, 1% changed  = $(ratio "${SECS["FreeFileSync (1% changed)"]}" "${SECS["korvelan (1% changed)"]}")  (target > 1.0)"
note "  unison / korvelan: initial $(ratio "${SECS["unison -batch (initial)"]}" "${SECS["korvelan (initial)"]}"), no-op $(ratio "${SECS["unison -batch (no-op)"]}" "${SECS["korvelan (no-op)"]}") (target > 1.0), 1% changed $(ratio "${SECS["unison -batch (1% changed)"]}" "${SECS["korvelan (1% changed)"]}")"
note "  korvelan initial: sequential / $workers workers = $(ratio "${SECS["korvelan (initial, sequential)"]}" "${SECS["korvelan (initial)"]}")"
note "  rsync -a / korvelan: initial $(ratio "${SECS["rsync -a (initial)"]}" "${SECS["korvelan (initial)"]}"), no-op $(ratio "${SECS["rsync -a (no-op)"]}" "${SECS["korvelan (no-op)"]}")"
note "peak memory per item (bytes; items of one side; 'net' less the empty job's $base KB):"
for l in "korvelan (initial)" "korvelan (no-op)" "korvelan (1% changed)" "unison -batch (no-op)" "FreeFileSync (no-op)"; do
  note "  $(printf '%-24s' "$l") $(awk -v r="${RSS[$l]}" -v n="$items" -v b="$base" \
    'BEGIN { printf "%6.0f, net %6.0f", r * 1024 / n, (r - b) * 1024 / n }')  (target < 600)"
done
note "no-op by tree size (items of one side, seconds, peak KB, microseconds and bytes per item, find):"
for n in 10000 "$files" "$big"; do
  [ -n "${NOOP[$n]:-}" ] || continue
  note "  $(printf '%8s' "${NITEMS[$n]}")  $(printf '%8.3f s %9s KB' "${NOOP[$n]}" "${NOOPRSS[$n]}")  $(awk \
    -v t="${NOOP[$n]}" -v r="${NOOPRSS[$n]}" -v n="${NITEMS[$n]}" -v b="$base" -v f="${FINDS[$n]}" \
    'BEGIN { printf "%6.2f us %5.0f B (net %5.0f B)  find %.3f s, ratio %.2f", t * 1e6 / n, r * 1024 / n, (r - b) * 1024 / n, f, (f > 0 ? t / f : 0) }')"
done

# ---- the kill -9 test with many rounds ---------------------------------------------------------------
rounds=${KILL_ROUNDS:-300}
if [ -x "$tests" ] && [ "$rounds" -gt 0 ]; then
  note ""
  note "kill -9 test, $rounds rounds:"
  KR_KILL_ROUNDS=$rounds "$tests" --gtest_filter='KillNine.*' 2>&1 | tail -3 | tee -a "$out"
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
fi
