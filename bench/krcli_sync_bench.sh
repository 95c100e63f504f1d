#!/usr/bin/env bash
# A sync of KR_BENCH_FILES files (100,000 by default, in folders of 100, as the scan benchmark
# makes them) through `krcli sync`, as a user would run it, beside `cp -a`, `rsync -a` and
# `unison -batch` on the same source tree in the same run. Three rounds: the initial copy into
# an empty folder, a run with nothing changed, and a run after 1% of the files changed. Each
# tool has a destination of its own; after every round each destination is checked against the
# source (krcli's `_krdata_` aside), and the table gives the seconds and each tool's time as a
# share of krcli's.
#
#   bench/krcli_sync_bench.sh <krcli program>      (KR_BENCH_FILES=n, TMPDIR=... to change)
set -euo pipefail
KRCLI=$(realpath "${1:?the krcli program}")
files=${KR_BENCH_FILES:-100000}

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-krcli-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
S=$work/source
mkdir -p "$S" "$work/krcli" "$work/cp" "$work/rsync" "$work/unison" "$work/profile" "$work/home" \
  "$work/root" "$work/unison-archive"
# Everything the programs keep stays in the bench folder.
export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home \
  XDG_CONFIG_HOME=$work/home/.config UNISON=$work/unison-archive
unset NOLOADTIC NOSAVETIC

python3 - "$S" "$files" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for f in range(n):
    d = f"{root}/d{f // 100}"
    if f % 100 == 0:
        os.makedirs(d, exist_ok=True)
    with open(f"{d}/file-{f}.dat", "w") as out:
        out.write(str(f))
EOF
P="/profile=$work/profile"
"$KRCLI" "$P" job-new Bench "/f1=$S" "/f2=$work/krcli" >"$work/krcli-job.txt" 2>&1 || [ $? -eq 255 ]

declare -A secs
round() {
  local name=$1 tool t0 t1
  for tool in krcli cp rsync unison; do
    sync
    t0=$(date +%s.%N)
    case $tool in
    krcli) "$KRCLI" "$P" sync Bench >"$work/krcli-$name.txt" 2>&1 ||
      { echo "krcli sync failed ($?):"; tail -20 "$work/krcli-$name.txt"; exit 1; } ;;
    cp) cp -a "$S/." "$work/cp/" ;;
    rsync) rsync -a "$S/" "$work/rsync/" ;;
    unison) unison -batch -silent -times "$S" "$work/unison" >"$work/unison-$name.txt" 2>&1 ||
      { echo "unison failed:"; tail -20 "$work/unison-$name.txt"; exit 1; } ;;
    esac
    t1=$(date +%s.%N)
    secs[$name,$tool]=$(awk "BEGIN { print $t1 - $t0 }")
    diff -rq -x _krdata_ -x '.unison*' "$S" "$work/$tool" >/dev/null ||
      { echo "$tool: the destination differs from the source after the $name round"; exit 1; }
  done
}

round initial
round no-op
# 1% of the files get new contents, a second later than the last run so that the times differ.
sleep 1
python3 - "$S" "$files" <<'EOF'
import sys
root, n = sys.argv[1], int(sys.argv[2])
for f in range(0, n, 100):
    with open(f"{root}/d{f // 100}/file-{f}.dat", "a") as out:
        out.write(" changed")
EOF
round 1%-changed

printf '\n%d files in folders of 100; seconds, and in brackets krcli sync'"'"'s time as a multiple of the tool'"'"'s\n' "$files"
printf '%-12s %16s %16s %16s %16s\n' round "krcli sync" "cp -a" "rsync -a" "unison -batch"
for name in initial no-op 1%-changed; do
  k=${secs[$name,krcli]}
  printf '%-12s %16.2f' "$name" "$k"
  for tool in cp rsync unison; do
    v=${secs[$name,$tool]}
    printf ' %8.2f (%5.2fx)' "$v" "$(awk "BEGIN { print $k / $v }")"
  done
  printf '\n'
done
