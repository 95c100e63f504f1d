#!/usr/bin/env bash
# kr-runner's job-server runner against the fake job server (tools/test-peers/job_server.py) in a
# private profile and platform root: it registers, fetches its jobs and run requests, runs the
# job it is asked to run and reports the run, its lines and its end. A second /cc-runner on the
# profile is refused with -6; the local runner is another mode and starts beside it. A stop
# request of the server ends the run it names, and the run's end says so.
set -u
. "$(dirname "$0")/../../../tools/tests/lib/jobs.sh"
RUNNER=$(readlink -f "$1")
T=$(mktemp -d /tmp/kr-ccrunner-test.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do signal_job "$p" KILL; done
  wait 2>/dev/null
  js_stop 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
export HOME=$T/home XDG_CONFIG_HOME=$T/home/.config KR_PLATFORM_ROOT=$T/platform
mkdir -p "$HOME" "$KR_PLATFORM_ROOT"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/../../../tools/tests/lib/wait-for.sh"
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the trusted root set of the fake needs root"
  exit 77
fi
. "$(dirname "$0")/../../../krcli/tests/job_server_util.sh"
P=$T/profile
mkdir -p "$P" "$T/ccl" "$T/ccr"
echo "from the job server" >"$T/ccl/c.txt"
js_start "$T/js" || { echo "FAIL: the fake job server did not start"; exit 1; }
js_policy EnterpriseRunnerConfig yes
js_policy JobServerUrl "$JS_URL/"
js_policy CompanyId acme
js_policy CompanyPin Pin-4411
js_answers "$(python3 - "$T" <<'PY'
import json, sys
t = sys.argv[1]
print(json.dumps({"auth": {"user": "runner-9", "password": "Runner-Pw-6071"}, "paths": {
    "/api/new-user": "jobrunnerid=runner-9&password=Runner-Pw-6071",
    "/api/get-jobs": "-- jobs\njob CC1:srv-1 /dir=ltor /f1=%s/ccl /f2=%s/ccr\n" % (t, t),
    "/api/get-run-req": "run CC1\n",
    "/api/new-job-run": "job_run_id=run-1",
    "/api/update-job-run": "ok", "/api/update-lof": "ok", "/api/finish-job-run": "ok"}}))
PY
)"
"$RUNNER" /profile="$P" /cc-runner /mini-progress=no >"$T/cc.out" 2>&1 &
CC=$!
PIDS+=("$CC")
wait_for "CC1 synced by the job-server runner" test -f "$T/ccr/c.txt"
wait_for "the run's end reported" grep -q "^REQUEST /api/finish-job-run " "$JS_OUT"
[ "$(js_requests /api/get-jobs)" -ge 1 ] || fail "no get-jobs request"
[ "$(js_requests /api/get-run-req)" -ge 1 ] || fail "no get-run-req request"
[ "$(js_field /api/new-job-run jobid)" = srv-1 ] || fail "the run was not reported with the job's id"
[ "$(js_field /api/finish-job-run jobrunid)" = run-1 ] || fail "the run's end without its run id"
[ "$(js_field /api/finish-job-run rc_int)" = 1 ] || fail "the run's end does not say it succeeded"
grep -q "^REQUEST /api/update-lof " "$JS_OUT" || fail "no log lines reached the job server"

# One job-server runner per profile; the local runner is another mode.
"$RUNNER" /profile="$P" /cc-runner >"$T/second.out" 2>&1
rc=$?
[ "$rc" = 250 ] || fail "a second /cc-runner ended with $rc, not -6"
grep -rqs "kr-runner /cc-runner is already running, not starting a 2nd instance" "$P" ||
  fail "the second /cc-runner did not say it is already running"
"$RUNNER" /profile="$P" /lo-runner >"$T/lo.out" 2>&1 &
LO=$!
PIDS+=("$LO")
wait_for "the local runner beside it" grep -rqs "KrGuiJobRunner: reading updated Jobs-Groups\|RunnerLocal" "$P"
kill -0 "$LO" 2>/dev/null || fail "the local runner did not start beside the job-server runner"

# A stop request of the job server ends the run it names, also a run shorter than the minute
# between two job list requests: the run waits in its pre-analyse program until the runner has
# logged the stop (at most 30 s, after which it would go on and sync), then neither syncs nor
# reports success.
signal_job "$CC" TERM
signal_job "$LO" TERM
wait "$CC" "$LO" 2>/dev/null
P2=$T/profile2
mkdir -p "$P2"
js_answers_held_run_then_stop "$T" Runner-Pw-6071
finished_before=$(js_requests /api/finish-job-run)
finished_more() { [ "$(js_requests /api/finish-job-run)" -gt "$finished_before" ]; }
"$RUNNER" /profile="$P2" /cc-runner /mini-progress=no >"$T/cc2.out" 2>&1 &
CC2=$!
PIDS+=("$CC2")
wait_for "CC2's run held in its pre-analyse program" test -f "$T/held"
wait_for "the job server's stop request logged" grep -rqs "Stop requested by Control Center Stop Request" "$P2"
echo go 1<>"$T/gate.fifo"
wait_for "the stopped run's end reported" finished_more
[ -f "$T/str/d.txt" ] && fail "CC2 synced although the job server asked it to stop"
[ "$(js_field /api/finish-job-run jobrunid)" = run-2 ] || fail "the stopped run's end without its run id"
[ "$(js_field /api/finish-job-run rc_int)" = 0 ] || fail "the stopped run's end says it succeeded"
js_field /api/finish-job-run termerr | grep -q "stopped by Control Center Stop Request" ||
  fail "the stopped run's end does not say it was stopped: $(js_field /api/finish-job-run termerr)"
js_stop
if [ "$failures" = 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
