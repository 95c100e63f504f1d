#!/usr/bin/env bash
# A 1 GiB local copy through KrCopyFileBetweenFs (bench/tools/kr-copy-file) against
# `cp --reflink=never` of the same file, timed by hyperfine. The goal is within 10% of cp.
#
# The copy of KrCopyFileBetweenFs is synced to the disk before it is renamed into place, which
# cp does not do; a third command, cp followed by a sync of its copy, shows that cost apart.
# Every run starts from a synced disk with the destination removed.
#
#   bench/copy_bench.sh            (RUNS=n, SIZE=1G, BUILD=build/release, TMPDIR=... to change)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
runs=${RUNS:-10}
size=${SIZE:-1G}

# Run from the build (make bench) the tool is already built; run by hand, build it.
if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-copy-file >/dev/null
fi
tool="$build/bench/kr-copy-file"

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-copy-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/dst"
head -c "$size" /dev/urandom >"$work/src/big"
sync

hyperfine --warmup 1 --runs "$runs" \
  --prepare "rm -f '$work/dst/big'; sync" \
  -n "KrCopyFileBetweenFs" "'$tool' '$work/src/big' '$work/dst/big'" \
  -n "cp --reflink=never" "cp --reflink=never '$work/src/big' '$work/dst/big'" \
  -n "cp --reflink=never, then sync of the copy" \
  "cp --reflink=never '$work/src/big' '$work/dst/big' && sync '$work/dst/big'" \
  "$@"
# The copy under test is checked, not only timed.
rm -f "$work/dst/big"
"$tool" "$work/src/big" "$work/dst/big"
cmp "$work/src/big" "$work/dst/big"
echo "copy checked with cmp"
