#!/usr/bin/env bash
# A first backup to a kr-server stopped with SIGINT (Ctrl-C) at several moments: before its first
# copy has landed, after a few copies and after most of them. The stopped run still writes both
# states and removes both locks over the server (after the stop the server answered the requests
# of the run's fresh connection with a login challenge that the run gave up on, "Unauthorized"),
# and the next run, without /limit-changes, goes on under the rule of the first backup (all it has
# to do is new files going the job's way) and ends 0; the run after it has nothing to do.
# Arguments: krcli, kr-server.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=$(readlink -f "$1")
KRSERVER=$(readlink -f "$2")
T=$(mktemp -d /tmp/kr-stop-krtp.XXXXXX)
KRSERVER_PID=
cleanup() {
  [ -n "$KRSERVER_PID" ] && signal_job "$KRSERVER_PID" KILL && wait "$KRSERVER_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
. "$(dirname "$0")/lib/krserver.sh"

export KR_PLATFORM_ROOT=$T/root XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$T/root" "$T/config" "$T/home" "$T/profile" "$T/files"
P="/profile=$T/profile"

S=$T/krserver
mkdir -p "$S/data"
PW=Stop-Krtp-Pw-77
profile() { krserver_profile "$S" "$PW"; }
krserver_start profile "$S/server.log" env KR_SERVER_PROFILE="$S/profile" KR_PLATFORM_ROOT="$S/root" "$KRSERVER" ||
  { echo "FAIL: kr-server did not start: $(cat "$S/server.log")"; exit 1; }

FILES=20
for i in $(seq 1 "$FILES"); do head -c 1000000 /dev/urandom >"$T/files/f$i.bin"; done

# landed DIR: the files of the backup that have taken their names in DIR.
landed() { find "$1" -maxdepth 1 -name 'f*.bin' | wc -l; }

# Each case a backup of its own into a folder of its own, stopped once WHEN files have landed (at a
# pace that leaves the stop time to come during the copies).
for when in 0 3 14; do
  what="stopped after $when files"
  L=$T/left$when
  R=$S/data/b$when
  job=B$when
  cp -a "$T/files" "$L"
  out=$("$KRCLI" "$P" job-new "$job" "/f1=$L" "/f2=krtp://admin:$PW@127.0.0.1:$FILE_PORT/file://$R" \
    /dir=ltor /create-if-not-found=yes /speed-limit=2000 2>&1)
  grep -q "Job '$job'" <<<"$out" || { fail "$what: job-new" "$out"; continue; }
  "$KRCLI" "$P" sync "$job" >"$T/cut.out" 2>&1 &
  run=$!
  for _ in $(seq 1 1500); do
    grep -q "Synchronization started" "$T/cut.out" && [ "$(landed "$R")" -ge "$when" ] && break
    job_running "$run" || break
    sleep 0.02
  done
  signal_job "$run" INT || fail "$what: the run ended before the stop" "$(cat "$T/cut.out")"
  wait "$run"
  cut=$(cat "$T/cut.out")
  grep -q "Caught signal 2" <<<"$cut" || fail "$what: the stop did not reach the run" "$cut"
  [ "$(landed "$R")" -lt "$FILES" ] || fail "$what: the run copied everything before it stopped"
  grep -q "Unauthorized\|ERROR: Cannot upload" <<<"$cut" && fail "$what: the stop lost the server" "$cut"
  [ -f "$R/_krdata_/_file_state_v4._kr" ] || fail "$what: the server's side has no state" "$cut"
  for lock in "$R/_krdata_/lock.krl" "$L/_krdata_/lock.krl"; do
    [ -e "$lock" ] && fail "$what: the lock $lock stays" "$cut"
  done

  "$KRCLI" "$P" job-update "$job" /speed-limit=0 >/dev/null 2>&1
  out=$("$KRCLI" "$P" sync "$job" 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] || fail "$what: the next run gave $rc" "$out"
  for i in $(seq 1 "$FILES"); do
    cmp -s "$L/f$i.bin" "$R/f$i.bin" || { fail "$what: f$i.bin is not backed up whole"; break; }
  done
  out=$("$KRCLI" "$P" sync "$job" 2>&1)
  grep -q "Analysis summary: Changes: 0, Conflicts: 0" <<<"$out" || fail "$what: the run after it was not quiet" "$out"
done

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
