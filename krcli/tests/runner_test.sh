#!/usr/bin/env bash
# krcli's runner modes in a private profile: "/runner" syncs the job list's jobs by their
# triggers, reads a job list that another krcli changed while it runs, refuses a second
# instance with the terminal-error code, syncs a job on file change after a file is created,
# and ends with 1 on SIGTERM; "/cc-runner" fails with its terminal-error code without the policy
# that allows it, and against a fake job server registers, runs the job it is given and reports it; "/runner-service=" reports readiness and its stop on a notify socket
# and stops on SIGTERM; with a fake logind on a private system bus (the second argument) the
# service stops a running job before the computer sleeps, runs nothing while it sleeps and runs
# the next trigger after the wake's pause (cut short here); under a user's systemd manager (the machine's, or
# one the test starts in a private mount namespace) the same through systemd-run, skipped with a
# note where neither can be had.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=$(readlink -f "$1")
T=$(mktemp -d /tmp/kr-runner-test.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do signal_job "$p" TERM; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
export HOME=$T/home XDG_CONFIG_HOME=$T/home/.config KR_PLATFORM_ROOT=$T/platform
mkdir -p "$HOME" "$KR_PLATFORM_ROOT" "$T/l1" "$T/r1" "$T/l2" "$T/r2"
P=$T/profile
mkdir -p "$P"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/../../tools/tests/lib/wait-for.sh"
rc_of() { "$@" >"$T/out.txt" 2>&1; echo $?; }

echo one >"$T/l1/a.txt"
echo two >"$T/l2/b.txt"
rc=$(rc_of "$KRCLI" /profile="$P" /auto-jobs-quant=1 job-new J1 /f1="$T/l1" /f2="$T/r1" /on-start=sync /auto-unattended)
[ "$rc" = 255 ] || [ "$rc" = 0 ] || { fail "job-new J1 ended with $rc"; cat "$T/out.txt"; }

# The local runner: the start trigger syncs J1. A minute of its periodic triggers lasts five
# seconds here.
KR_TIMER_MINUTE_SEC=5 "$KRCLI" /profile="$P" /runner >"$T/runner.log" 2>&1 &
RUNNER=$!
PIDS+=("$RUNNER")
wait_for "J1 synced by the runner" test -f "$T/r1/a.txt"
grep -q "Korvelan Start" "$T/runner.log" "$P"/*.log 2>/dev/null || grep -rqs "Korvelan Start" "$P" ||
  fail "the run's reason 'Korvelan Start' is in no log"

# A second runner on the same profile is refused, with the terminal-error code (-25).
rc=$(rc_of "$KRCLI" /profile="$P" /runner)
[ "$rc" = 231 ] || fail "second /runner ended with $rc, not -25"
grep -q "Runner Error (terminal): Krcli Runner /runner is already running, not starting a 2nd instance" "$T/out.txt" ||
  { fail "second /runner did not say it is already running"; cat "$T/out.txt"; }

# Another program adds J2 to the list meanwhile: the runner reads the list again and runs it.
rc=$(rc_of "$KRCLI" /profile="$P" job-new J2 /f1="$T/l2" /f2="$T/r2" /on-start=sync /auto-unattended)
[ "$rc" = 255 ] || [ "$rc" = 0 ] || { fail "job-new J2 ended with $rc"; cat "$T/out.txt"; }
wait_for "J2 synced after the list changed" test -f "$T/r2/b.txt"
# The job that enters the list is reported with its description: its sides and direction.
grep -qF "Job ADDED: J2: $T/l2 <-> $T/r2" "$T/runner.log" ||
  { fail "the runner did not report J2 added with its description"; grep "Job ADDED" "$T/runner.log"; }
grep -rqsF "KrTellJobToAutoStart: Job is starting: J2" "$P" || fail "no log line of J2's start"
# Deleting J2 in the list removes it from the runner.
rc=$(rc_of "$KRCLI" /profile="$P" job-delete J2)
wait_for "J2 removed from the runner" grep -q "Job REMOVED: J2" "$T/runner.log"

# A periodic job (every minute, of five seconds) carries a file that changed after its first run.
mkdir -p "$T/l3" "$T/r3"
echo first >"$T/l3/c.txt"
rc=$(rc_of "$KRCLI" /profile="$P" job-new J3 /f1="$T/l3" /f2="$T/r3" /on-timer=sync /timer-period=1 /auto-unattended)
wait_for "J3's first periodic run" test -f "$T/r3/c.txt"
echo changed >"$T/l3/c.txt"
touch -d '+2 seconds' "$T/l3/c.txt"
wait_for "J3's change carried by the next periodic run" grep -q changed "$T/r3/c.txt"
grep -q "Periodic Timer" "$T/runner.log" || fail "no run with the reason 'Periodic Timer'"

# A job on file change: its monitors' start brings a first full run, and a file created
# afterwards is carried by the run its change queues.
mkdir -p "$T/l4" "$T/r4"
echo before >"$T/l4/e.txt"
rc=$(rc_of "$KRCLI" /profile="$P" job-new J4 /f1="$T/l4" /f2="$T/r4" /on-file-change=sync /auto-unattended)
[ "$rc" = 255 ] || [ "$rc" = 0 ] || { fail "job-new J4 ended with $rc"; cat "$T/out.txt"; }
wait_for "J4's first full run" test -f "$T/r4/e.txt"
grep -q "On File Change First Full Analyze Upon File Monitoring Start" "$T/runner.log" ||
  fail "no run with the reason of the monitors' start"
echo after >"$T/l4/f.txt"
wait_for "J4's file change carried" test -f "$T/r4/f.txt"
grep -q "On File Change Incremental" "$T/runner.log" || fail "no run with the reason 'On File Change Incremental'"

# SIGTERM through the signal thread: a normal end, code 1.
signal_job "$RUNNER" TERM
wait "$RUNNER"
rc=$?
[ "$rc" = 1 ] || { fail "/runner stopped by SIGTERM ended with $rc, not 1"; tail -20 "$T/runner.log"; }
PIDS=()

# The job-server runner without the policy that allows it: its terminal error, not success.
rc=$(rc_of "$KRCLI" /profile="$P" /cc-runner)
[ "$rc" = 231 ] || fail "/cc-runner ended with $rc, not -25"
grep -q "Runner Error (terminal): Cannot start the Control Center runner: Enterprise Runner not allowed by settings" "$T/out.txt" ||
  fail "/cc-runner gave no terminal error text"

# The job-server runner against the fake job server, in a profile of its own: it registers with
# the company's PIN, takes the job the server names and runs it when asked, reports the run and
# its lines, and ends with 1 on SIGTERM. No log or file it wrote holds the password or the PIN.
if [ "$(id -u)" = 0 ]; then
  . "$(dirname "$0")/job_server_util.sh"
  CCP=$T/cc-profile
  mkdir -p "$CCP" "$T/ccl" "$T/ccr"
  echo "from the job server" >"$T/ccl/c.txt"
  CC_PW=Runner-Pw-6071
  CC_PIN=Pin-Secret-4411
  if js_start "$T/js"; then
    js_policy EnterpriseRunnerConfig yes
    js_policy JobServerUrl "$JS_URL/"
    js_policy CompanyId acme
    js_policy CompanyPin "$CC_PIN"
    js_answers "$(python3 - "$T" "$CC_PW" <<'PY'
import json, sys
t, pw = sys.argv[1], sys.argv[2]
print(json.dumps({"auth": {"user": "runner-9", "password": pw}, "paths": {
    "/api/new-user": "jobrunnerid=runner-9&password=" + pw,
    "/api/get-jobs": "-- jobs\njob CC1:srv-1 /dir=ltor /f1=%s/ccl /f2=%s/ccr\njob ../../escape /f1=/tmp\n" % (t, t),
    "/api/get-run-req": "run CC1\n",
    "/api/new-job-run": "job_run_id=run-1",
    "/api/update-job-run": "ok", "/api/update-lof": "ok", "/api/finish-job-run": "ok"}}))
PY
)"
    # The first answer names a job the list refuses: the runner goes on and takes the next one.
    "$KRCLI" /profile="$CCP" /cc-runner >"$T/cc-runner.log" 2>&1 &
    CC=$!
    PIDS+=("$CC")
    wait_for "the refused answer" grep -q "a job name is not accepted" "$T/cc-runner.log"
    [ -e "$T/ccr/c.txt" ] && fail "a job of a refused answer ran"
    [ -e "$T/escape" ] || [ -e "$(dirname "$T")/escape" ] && fail "the refused job name reached a path"
    signal_job "$CC" TERM
    wait "$CC"
    PIDS=()
    js_answers "$(sed 's|\\njob ../../escape /f1=/tmp||' "$JS_ANSWERS")"
    "$KRCLI" /profile="$CCP" /cc-runner >"$T/cc-runner2.log" 2>&1 &
    CC=$!
    PIDS+=("$CC")
    wait_for "CC1 synced by the job-server runner" test -f "$T/ccr/c.txt"
    wait_for "the run's end reported" grep -q "^REQUEST /api/finish-job-run " "$JS_OUT"
    signal_job "$CC" TERM
    wait "$CC"
    rc=$?
    PIDS=()
    [ "$rc" = 1 ] || { fail "/cc-runner stopped by SIGTERM ended with $rc, not 1"; tail -20 "$T/cc-runner2.log"; }
    [ "$(js_requests /api/new-user)" = 1 ] || fail "the runner did not register exactly once" "$(cat "$JS_OUT")"
    [ "$(js_field /api/new-user companypin)" = "$CC_PIN" ] || fail "the registration carried no PIN"
    [ "$(js_field /api/get-jobs jobrunnerid)" = runner-9 ] || fail "get-jobs without the runner's id"
    [ "$(js_field /api/new-job-run jobid)" = srv-1 ] || fail "the run was not reported with the job's id"
    [ "$(js_field /api/finish-job-run jobrunid)" = run-1 ] || fail "the run's end without its run id"
    [ "$(js_field /api/finish-job-run rc_int)" = 1 ] || fail "the run's end does not say it succeeded"
    grep -q "^REQUEST /api/update-lof " "$JS_OUT" || fail "no log lines reached the job server"
    pin_hex=$(printf '%s' "$CC_PIN" | od -An -tx1 | tr -d ' \n')
    [ "$(grep '^REQUEST /api/' "$JS_OUT" | grep -c "$pin_hex")" = 1 ] ||
      fail "the PIN went in a request other than the registration"
    HKCU="$KR_PLATFORM_ROOT/registry/HKEY_CURRENT_USER/Software/Nerin Systems/Korvelan/EnterRunner/.values"
    grep -q '^sz:PasswordEncrypted="encrd:' "$HKCU" || fail "no sealed password in the user's hive" "$(cat "$HKCU")"
    grep -q 'PasswordClear' "$HKCU" && fail "a clear password stays in the user's hive"
    # A stop request ends the run it names, also a run shorter than the minute between two job
    # list requests: the run waits in its pre-analyse program until the runner has logged the
    # stop (at most 30 s, after which it would go on and sync), then neither syncs nor reports
    # success.
    CCP2=$T/cc-profile2
    mkdir -p "$CCP2"
    js_answers_held_run_then_stop "$T" "$CC_PW"
    finished_before=$(js_requests /api/finish-job-run)
    finished_more() { [ "$(js_requests /api/finish-job-run)" -gt "$finished_before" ]; }
    "$KRCLI" /profile="$CCP2" /cc-runner >"$T/cc-runner3.log" 2>&1 &
    CC=$!
    PIDS+=("$CC")
    wait_for "CC2's run held in its pre-analyse program" test -f "$T/held"
    wait_for "the job server's stop request logged" grep -rqs "Stop requested by Control Center Stop Request" \
      "$CCP2" "$T/cc-runner3.log"
    echo go >"$T/gate.fifo"
    wait_for "the stopped run's end reported" finished_more
    signal_job "$CC" TERM
    wait "$CC"
    PIDS=()
    [ -f "$T/str/d.txt" ] && fail "CC2 synced although the job server asked it to stop"
    [ "$(js_field /api/finish-job-run jobrunid)" = run-2 ] || fail "the stopped run's end without its run id"
    [ "$(js_field /api/finish-job-run rc_int)" = 0 ] || fail "the stopped run's end says it succeeded"
    js_stop
    for secret in "$CC_PW" "$CC_PIN"; do
      # The machine's policies are the administrator's input, not the runner's writing.
      where=("$CCP" "$KR_PLATFORM_ROOT" "$HOME" "$T/cc-runner.log" "$T/cc-runner2.log" "$T/ccr")
      if grep -rqF --exclude-dir=HKEY_LOCAL_MACHINE -- "$secret" "${where[@]}"; then
        fail "a secret is in a file the runner wrote" \
          "$(grep -rlF --exclude-dir=HKEY_LOCAL_MACHINE -- "$secret" "${where[@]}")"
      fi
    done
  else
    fail "the fake job server did not start"
  fi
else
  echo "SKIP: not root: the job-server runner's policies are read only from a hive root owns"
fi

# The service mode against a notify socket of our own.
SOCK=$T/notify.sock
python3 - "$SOCK" >"$T/notify.txt" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(120)
try:
    while True:
        m = s.recv(4096).decode()
        print(m.replace("\n", "|"), flush=True)
        if "STATUS=Stopped" in m or "stopped with error" in m:
            break
except socket.timeout:
    pass
PY
LISTENER=$!
wait_for "the notify socket" test -S "$SOCK"
NOTIFY_SOCKET=$SOCK "$KRCLI" /runner-service="\"$P\"" >"$T/service.log" 2>&1 &
SERVICE=$!
PIDS+=("$SERVICE")
wait_for "READY=1 from the service" grep -q "READY=1" "$T/notify.txt"
signal_job "$SERVICE" TERM
wait "$SERVICE"
rc=$?
PIDS=()
wait "$LISTENER"
[ "$rc" = 0 ] || { fail "/runner-service stopped by SIGTERM ended with $rc"; tail -20 "$T/service.log"; }
grep -q "STOPPING=1" "$T/notify.txt" || fail "the service reported no STOPPING=1"
grep -q "STATUS=Stopped" "$T/notify.txt" || { fail "the service reported no clean stop"; cat "$T/notify.txt"; }

# The service and the computer's power events: a private system bus in the test's folder with
# a fake logind on it. A job on file change is held in its pre-analyse program when the computer
# goes to sleep: the sleep stops it and its monitors before it syncs, and the fake's delay lock is
# let go only once the job has ended; while asleep no automatic run starts; after the wake the
# runner waits its pause (ten seconds, not its minute) and the monitors' new start syncs. A
# periodic trigger would wait its own minute from the stopped run.
if [ -n "${2:-}" ] && command -v dbus-daemon >/dev/null; then
  FAKE_LOGIND=$(readlink -f "$2")
  P5=$T/profile5
  mkdir -p "$P5" "$T/bus" "$T/l5" "$T/r5"
  mkfifo "$T/logind.in" "$T/gate.fifo"
  "$FAKE_LOGIND" "$T/bus" <"$T/logind.in" >"$T/logind.txt" 2>&1 &
  LOGIND=$!
  exec 7>"$T/logind.in"
  wait_for "the fake logind's bus" grep -q "^ADDRESS=" "$T/logind.txt"
  BUS=$(sed -n 's/^ADDRESS=//p' "$T/logind.txt")
  echo five >"$T/l5/g.txt"
  # The hold is bounded and its open of the gate does not wait for a writer: a test that fails
  # before it opens the gate leaves no program behind that holds the test's output.
  printf '#!/bin/bash\nif [ -e "%s/block" ]; then : >"%s/started"; read -t 300 x <>"%s/gate.fifo"; fi\nexit 0\n' \
    "$T" "$T" "$T" >"$T/pre.sh"
  chmod +x "$T/pre.sh"
  touch "$T/block"
  rc=$(rc_of "$KRCLI" /profile="$P5" job-new J5 /f1="$T/l5" /f2="$T/r5" /on-file-change=sync /auto-unattended \
    /pre-analyze-action="$T/pre.sh")
  [ "$rc" = 255 ] || [ "$rc" = 0 ] || { fail "job-new J5 ended with $rc"; cat "$T/out.txt"; }
  # The service's own log goes to the default profile's folder, the jobs' logs to the profile's.
  logs() { find "$P5" "$XDG_CONFIG_HOME/korvelan" -name '*.log' -exec cat {} + 2>/dev/null; cat "$T/service5.log"; }
  logged() { logs | grep -q -- "$1"; }
  logged_twice() { [ "$(logs | grep -c -- "$1")" -ge 2 ]; }
  WAKE_PAUSE=10
  DBUS_SYSTEM_BUS_ADDRESS=$BUS KR_WAKE_PAUSE_SEC=$WAKE_PAUSE "$KRCLI" /runner-service="$P5" >"$T/service5.log" 2>&1 &
  SERVICE=$!
  PIDS+=("$SERVICE")
  wait_for "J5's first run held in its pre-analyse program" test -f "$T/started"
  wait_for "the service's sleep delay lock" grep -q "INHIBIT sleep delay Korvelan" "$T/logind.txt"
  echo sleep >&7
  wait_for "the going-to-sleep event" logged "=== Runner Service Going to Sleep ==="
  wait_for "J5 asked to stop for the sleep" logged "Stop requested by Going to Sleep"
  # J5 has not ended yet: the computer may not sleep.
  grep -q "RELEASED" "$T/logind.txt" && fail "the delay lock was let go while a job still ran"
  rm -f "$T/block"
  echo go >"$T/gate.fifo"
  wait_for "the delay lock let go after J5 ended" grep -q "RELEASED 1" "$T/logind.txt"
  logged "---KrWaitAllJobsToStopNoGui" || fail "the sleep did not wait for the jobs"
  [ -f "$T/r5/g.txt" ] && fail "J5 synced although the computer went to sleep"
  echo sleep >&7
  wait_for "the second going-to-sleep ignored" logged "   Ignore, we sleep already ==="
  wait_for "two cycles asleep" logged_twice "=== Do not run Auto jobs in Sleep mode"
  [ -f "$T/r5/g.txt" ] && fail "an automatic run started while the computer slept"
  kill -0 "$SERVICE" 2>/dev/null || fail "the sleep's stop request ended the runner"
  echo wake >&7
  wait_for "the waking-up event" logged "=== Runner Service Waking Up ==="
  wait_for "the runner waiting its pause after the wake" \
    logged "Too little time passed since last wakeup, wait for $WAKE_PAUSE sec"
  [ -f "$T/r5/g.txt" ] && fail "J5 synced within the pause after the wake"
  wait_for "the delay lock taken again" sh -c "[ \$(grep -c 'INHIBIT sleep delay' '$T/logind.txt') -ge 2 ]"
  wait_for "J5's run after the wake's pause" test -f "$T/r5/g.txt"
  signal_job "$SERVICE" TERM
  wait "$SERVICE"
  rc=$?
  PIDS=()
  [ "$rc" = 0 ] || { fail "/runner-service with power events stopped by SIGTERM ended with $rc"; tail -20 "$T/service5.log"; }
  exec 7>&-
  wait "$LOGIND"
else
  echo "SKIP: no fake logind or no dbus-daemon: the service's power events were not tried"
fi

# The same under a user's service manager: the machine's, or one of the test's own.
HERE=$(dirname "$(readlink -f "$0")")
"$HERE/../../tools/with-user-manager" "$HERE/runner_systemd_step.sh" "$KRCLI" "$P"
case $? in
  0) ;;
  77) echo "SKIP: no systemd user manager could be had here; systemd-run --user -p Type=notify was not tried" ;;
  *) fail "the runner service under systemd-run --user" ;;
esac

[ "$failures" = 0 ] || exit 1
echo "runner modes: all checks passed"
