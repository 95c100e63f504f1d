# Sourced by the benchmarks that set krcli against curl on a cloud service's fake: the work tree
# and its cleanup, the test CA as the system's trust, the fake on descriptor 9 with its log in
# $work/fake.log, its commands and listings, the registry values, the source sets, the timings
# and the table's rows. Each benchmark keeps its own requests and checks. Safe under set -eu.

bench=$(basename "$0" .sh)
peers=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/test-peers" && pwd)

cb_cleanup() {
  exec 9>&- 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}

# cb_init NAME: the tree ${TMPDIR:-/tmp}/kr-NAME-bench-*, removed at exit (kept with KEEP=1); the
# programs' root, server profile and home in it, the profile both tools find, the source sets'
# folders.
cb_init() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/kr-$1-bench-XXXXXX")
  trap cb_cleanup EXIT
  export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
  profile=$XDG_CONFIG_HOME/korvelan
  mkdir -p "$work/root/etc/ssl/certs" "$work/server" "$profile" "$work/src/big" "$work/src/small"
  hive="$work/root/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
}

# cb_test_ca NAME ISSUE-ARGS...: a test CA in $work/ca with the certificate NAME, the CA the
# system's trust.
cb_test_ca() {
  "$peers/test-ca.sh" init "$work/ca" >/dev/null
  "$peers/test-ca.sh" issue "$work/ca" "$@" >/dev/null
  cp "$work/ca/trust.pem" "$work/root/etc/ssl/certs/ca-certificates.crt"
}

# cb_peer_value WORD: what the fake's log says after "WORD " (its ports).
cb_peer_value() { sed -n "s/^$1 //p" "$work/fake.log"; }

# cb_start_fake WORD COMMAND...: the fake reads its commands from descriptor 9 and writes
# $work/fake.log; it has started when the log has its line "WORD ...".
cb_start_fake() {
  local word=$1
  shift
  exec 9> >("$@" >"$work/fake.log" 2>&1)
  for _ in $(seq 200); do
    grep -q "^$word " "$work/fake.log" && return 0
    sleep 0.1
  done
  echo "$bench: the fake did not start: $(cat "$work/fake.log")" >&2
  exit 1
}

# cb_answered LINE [ANSWER]: a command to the fake, back when its log has one more line starting
# with ANSWER ("OK" by default), or after ten minutes.
cb_answered() {
  local before answer=${2:-OK$}
  before=$(grep -c "^$answer" "$work/fake.log" || true)
  echo "$1" >&9
  for _ in $(seq 12000); do
    [ "$(grep -c "^$answer" "$work/fake.log" || true)" -gt "$before" ] && return 0
    sleep 0.05
  done
}

# cb_list: the fake lists its store; the answer is the lines after the first $list_from "END"
# lines of the log, up to the next "END".
cb_list() {
  list_from=$(grep -c '^END$' "$work/fake.log" || true)
  echo LIST >&9
  for _ in $(seq 6000); do
    [ "$(grep -c '^END$' "$work/fake.log" || true)" -gt "$list_from" ] && return 0
    sleep 0.05
  done
}

# cb_registry: the installation's registry values, one a line from standard input.
cb_registry() {
  mkdir -p "$hive"
  {
    echo '# Korvelan registry values: <type>:<name>=<data>, one value a line'
    cat
  } >"$hive/.values"
}

# cb_oauth_key: the account key of the /k1= line in $work/oauth.txt (what /oauth printed).
cb_oauth_key() { tr -d '\r' <"$work/oauth.txt" | sed -n 's|^/k1="\(.*\)" (or /k2 for right side)$|\1|p'; }

# cb_sources: $work/src/big/big.bin of BIG_MIB MiB of random bytes and SMALL_FILES files of
# 4 KiB, each different, in $work/src/small; on the disk before anything is timed.
cb_sources() {
  head -c "${big_mib}M" /dev/urandom >"$work/src/big/big.bin"
  /usr/bin/python3 - "$work/src/small" "$small_files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
block = os.urandom(4096)
for f in range(n):
    with open(f"{root}/f{f:05d}.dat", "wb") as out:
        out.write(block[f % 4096:] + block[:f % 4096])
PY
  sync
}

seconds() { awk "BEGIN { printf \"%.3f\", $2 - $1 }"; }
# "count bytes" of the files right in a local folder.
want() { echo "$(find "$1" -maxdepth 1 -type f | wc -l) $(find "$1" -maxdepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"; }

# The table: rows of a case, krcli's and curl's seconds and their ratio, the first column
# $row_width wide.
row_width=28
cb_row() { printf "%-${row_width}s %10s %10s %8s\n" "$1" "$2" "$3" "$(awk "BEGIN { printf \"%.2f\", $2 / $3 }")"; }
cb_header() { printf "%-${row_width}s %10s %10s %8s\n" "case" "krcli s" "curl s" "ratio"; }
# cb_up_down SET: the rows of the set's upload and download by krcli and by curl (the
# benchmark's upload and download functions); k and c keep the download's seconds.
cb_up_down() {
  local label
  label=$([ "$1" = big ] && echo "${big_mib} MiB, one file" || echo "$small_files x 4 KiB")
  k=$(upload krcli "$1"); c=$(upload curl "$1")
  cb_row "up $label" "$k" "$c"
  k=$(download krcli "$1"); c=$(download curl "$1")
  cb_row "down $label" "$k" "$c"
}

# cb_krcli_sync SET LOCAL SIDE WAY: a new one-way job (WAY ltor or rtol) between the local folder
# and the side (its /f2= or /u2= argument) with the account $key, parallel workers for the small
# set, then its sync timed into t0 and t1. PERF=1 records the run's profile with call graphs
# ($work/../<perf_name>-perf-<set>-<way>.data); WRAP="<command>" runs it under that command
# (strace -f -w -c -o <file>, say).
perf_name=${bench%_bench}
cb_krcli_sync() {
  local job=J$RANDOM$RANDOM extra=() perf=()
  [ "$1" = small ] && extra=(/run-parallel-threads=yes "/worker-threads=$workers")
  "$krcli" "/profile=$profile" job-new "$job" "/f1=$2" "$3" "/k2=$key" "/dir=$4" \
    /create-if-not-found=yes "${extra[@]}" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
  [ "${PERF:-}" = 1 ] && perf=(perf record --call-graph dwarf,16384 -F 499 -q -o "$(dirname "$work")/$perf_name-perf-$1-$4.data" --)
  [ -n "${WRAP:-}" ] && read -ra perf <<<"$WRAP"
  t0=$(date +%s.%N)
  "${perf[@]}" "$krcli" "/profile=$profile" sync "$job" >"$work/krcli.txt" 2>&1 ||
    { echo "$bench: krcli sync $4 failed:" >&2; tail -20 "$work/krcli.txt" >&2; exit 1; }
  t1=$(date +%s.%N)
}

# cb_downloaded TOOL SET DEST: the end of a download, DEST the same as the set's source, then
# the seconds from t0 to t1.
cb_downloaded() {
  diff -rq -x _krdata_ "$work/src/$2" "$3" >/dev/null ||
    { echo "$bench: $1 $2: the download differs from the source" >&2; exit 1; }
  seconds "$t0" "$t1"
}

# cb_synced_row: the row of the big download against curl's time with its file synced to the
# disk ($work/curl-synced), as krcli syncs a file before it takes its name; k keeps krcli's.
cb_synced_row() {
  c=$(cat "$work/curl-synced")
  cb_row "  the same, curl's file synced" "$k" "$c"
}
