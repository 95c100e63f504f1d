#!/usr/bin/env bash
# krcli with a side on a network share: a test smbd of the test's own on a free port of
# 127.0.0.1 (NetBIOS off, every file of it in a temporary folder). A sync of a share that holds
# names planted under the private-use spellings of "..", "\", NUL and "." copies none of them and
# writes nothing outside the sides; a job on file change run by "/runner" is synced once when
# its monitors start, then again when another client puts a file on the share (the share's own
# change notification) and when a local file changes. Needs root and the samba packages; skipped
# (77) without them.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=$(readlink -f "$1")
. "$(dirname "$0")/../../tools/private-smbd"
if ! private_smbd_usable; then
  echo "SKIP: the test smbd needs root and the samba packages (tools/install-deps)"
  exit 77
fi
T=$(mktemp -d /tmp/kr-runner-smb.XXXXXX)
chmod 755 "$T"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do signal_job "$p" TERM; done
  private_smbd_stop
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/../../tools/tests/lib/wait-for.sh"

# ---- the server: smbd's kernel change notify shows what the server itself changes ----------------
private_smbd_start "$T/smbd" "$T/home" "  kernel change notify = yes" || { echo "the test smbd did not start"; exit 1; }
S=$T/smbd
PW=$SMB_PASSWORD
PORT=$SMB_PORT
client() { private_smbd_client "$1"; }

export HOME=$T/home XDG_CONFIG_HOME=$T/home/.config KR_PLATFORM_ROOT=$T/platform
mkdir -p "$KR_PLATFORM_ROOT" "$T/profile" "$T/out"
P=$T/profile
URL=smb://127.0.0.1:$PORT/data

# ---- hostile names on the share --------------------------------------------------------------------
mkdir -p "$S/share/hostile/sub" "$T/sides/local"
echo fine >"$S/share/hostile/ok.txt"
echo inner >"$S/share/hostile/sub/inner.txt"
for name in $'.\xef\x80\xae' $'\xef\x80\xae' $'a\xef\x81\x9cb' $'\xef\x80\x80' $'sub/.\xef\x80\xae'; do
  echo hostile >"$S/share/hostile/$name"
done
outside() {
  (cd "$T" && find . -path ./sides -prune -o -path ./smbd -prune -o -path ./profile -prune -o \
    -path ./platform -prune -o -path ./home -prune -o -path ./out -prune -o -print | sort)
}
before=$(outside)
"$KRCLI" /profile="$P" job-new H /f1="$T/sides/local" /f2="$URL/hostile" /userid2=root /password2="$PW" \
  /limit-changes=100 >"$T/out/jobnew.txt" 2>&1
"$KRCLI" /profile="$P" sync H >"$T/out/sync.txt" 2>&1
rc=$?
[ "$rc" = 0 ] || [ "$rc" = 11 ] || [ "$rc" = 12 ] || [ "$rc" = 13 ] || { fail "sync H ended with $rc"; tail -30 "$T/out/sync.txt"; }
[ "$(cat "$T/sides/local/ok.txt" 2>/dev/null)" = fine ] || { fail "ok.txt was not copied"; tail -30 "$T/out/sync.txt"; }
[ "$(cat "$T/sides/local/sub/inner.txt" 2>/dev/null)" = inner ] || fail "sub/inner.txt was not copied"
# Nothing but the good files (and the state folder) on the local side: no name planted on the
# share was copied under what it decodes to, nor under its own spelling.
got=$(cd "$T/sides/local" && find . -path ./_krdata_ -prune -o -print | sort | tr '\n' ' ')
[ "$got" = ". ./ok.txt ./sub ./sub/inner.txt " ] || fail "the local side holds: $got"
after=$(outside)
[ "$before" = "$after" ] || fail "the sync wrote outside the sides: $(diff <(echo "$before") <(echo "$after"))"
[ -z "$(ls -A "$S/share" | grep -v '^hostile$')" ] || fail "the sync wrote beside the share's folder: $(ls -A "$S/share")"
for name in $'.\xef\x80\xae' $'a\xef\x81\x9cb' $'\xef\x80\x80'; do
  [ "$(cat "$S/share/hostile/$name")" = hostile ] || fail "a planted file was changed or deleted"
done

# ---- a job on file change through the runner ---------------------------------------------------------
mkdir -p "$S/share/watch" "$T/sides/l5"
echo before >"$T/sides/l5/e.txt"
"$KRCLI" /profile="$P" /auto-jobs-quant=1 job-new W /f1="$T/sides/l5" /f2="$URL/watch" /userid2=root \
  /password2="$PW" /on-file-change=sync /auto-unattended >"$T/out/jobnew-w.txt" 2>&1
"$KRCLI" /profile="$P" /runner >"$T/out/runner.log" 2>&1 &
RUNNER=$!
PIDS+=("$RUNNER")
wait_for "W's first full run" test -f "$S/share/watch/e.txt"
grep -q "On File Change First Full Analyze Upon File Monitoring Start" "$T/out/runner.log" ||
  fail "no run with the reason of the monitors' start"
wait_for "the share's monitor" grep -q "On File Change Monitoring started on smb://" "$T/out/runner.log" "$P"/*.log
# Another client puts a file on the share: the share's notification brings the run.
echo "from another client" >"$T/out/put.txt"
client "put $T/out/put.txt watch\\remote.txt" >"$T/out/put.out" 2>&1 || { fail "smbclient put failed"; cat "$T/out/put.out"; }
wait_for "the share's change carried" test -f "$T/sides/l5/remote.txt"
[ "$(cat "$T/sides/l5/remote.txt" 2>/dev/null)" = "from another client" ] || fail "remote.txt holds something else"
grep -q "On File Change Incremental" "$T/out/runner.log" || fail "no run with the reason 'On File Change Incremental'"
# And a local change goes the other way, once the monitors watch again after that run. The
# share tells its change either by name, and the monitors go on watching, or as changes it lost
# count of: then the job stops its monitors for a full analysis and starts them after the run.
# Which of the two smbd sends depends on whether its watch was armed when the file came.
# The local monitor's first start is not always among the runner's lines, so a count of its
# starts can stay at one: what tells is a start after the lost count.
watching_again() {
  grep -q "Unknown Change Detected" "$T/out/runner.log" || return 0
  awk '/Unknown Change Detected/ { lost = 1 } lost && /On File Change Monitoring started on file:\/\// { again = 1 }
       END { exit !again }' "$T/out/runner.log"
}
wait_for "the monitors after the run" watching_again || tail -40 "$T/out/runner.log"
echo after >"$T/sides/l5/f.txt"
wait_for "the local change carried" test -f "$S/share/watch/f.txt" || tail -40 "$T/out/runner.log"

signal_job "$RUNNER" TERM
wait "$RUNNER"
rc=$?
[ "$rc" = 1 ] || { fail "/runner stopped by SIGTERM ended with $rc, not 1"; tail -20 "$T/out/runner.log"; }
PIDS=()

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all share runs passed"
