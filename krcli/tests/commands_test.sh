#!/usr/bin/env bash
# The command table of krcli, run as a user would run it, in a private profile and server
# folder (nothing touches the user's own settings): jobs created, updated, listed, run and
# deleted, the temporary job, the parser's refusals with their texts and exit codes, the exit
# codes of analyse and sync outcomes (the change limit's hold, the worst of several jobs),
# passwords that reach no log, no echo and no refusal, relative and wrong folders, filter rules
# the filters do not read, a job list read from its backup, /help and /version that write
# nothing, the first start of the server folder, and a sync stopped by SIGINT and SIGTERM after
# which the next run goes on.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=${1:?the krcli program}
KRCLI=$(cd "$(dirname "$KRCLI")" && pwd)/$(basename "$KRCLI")
T=$(mktemp -d /tmp/krcli-commands-XXXXXX)
trap 'chmod -R u+rwx "$T" 2>/dev/null; rm -rf "$T"' EXIT
chmod 755 "$T"
export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
unset NOLOADTIC NOSAVETIC
mkdir -p "$T/root" "$T/profile" "$T/config" "$T/home" "$T/out"
P="/profile=$T/profile"
L=$T/left R=$T/right
fails=0
n=0

fail() {
  echo "FAIL $1"
  [ -n "${2:-}" ] && printf '%s\n' "$2" | tail -25 | sed 's/^/    /'
  fails=$((fails + 1))
}

# run NAME RC TEXT ARGS...: krcli with the arguments must end with RC and print TEXT (when not
# empty); with "--cmd" first, ARGS are a whole command instead. Standard input is $IN (default
# empty); the output is kept for later checks.
run() {
  local name=$1 want=$2 text=$3
  shift 3
  n=$((n + 1))
  local out rc
  if [ "${1:-}" = "--cmd" ]; then
    shift
    out=$(printf '%s' "${IN:-}" | "$@" 2>&1)
  else
    out=$(printf '%s' "${IN:-}" | "$KRCLI" "$@" 2>&1)
  fi
  rc=$?
  ((rc > 127)) && rc=$((rc - 256))
  printf '%s\n' "$out" >"$T/out/$n.txt"
  LAST=$out
  if [ "$rc" -ne "$want" ]; then
    fail "$name: exit code $rc, expected $want" "$out"
  elif [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    fail "$name: no '$text' in the output" "$out"
  else
    echo "ok   $name"
  fi
}

# Both trees hold the same files and contents, _krdata_ aside.
same_trees() {
  if diff -r -x _krdata_ "$1" "$2" >/dev/null; then
    echo "ok   $3"
  else
    fail "$3: the trees differ" "$(diff -r -x _krdata_ "$1" "$2")"
  fi
}

mkdir -p "$L/sub" "$R"
echo "left only" >"$L/a.txt"
echo "in a subfolder" >"$L/sub/b.txt"
echo "right only" >"$R/r.txt"

# ---- /help and /version write nothing anywhere -------------------------------------------------
# In an environment of their own (no profile given: the default one would be made), every folder
# a start could write to stays empty.
Q=$T/quiet
mkdir -p "$Q/root" "$Q/config" "$Q/home" "$Q/server" "$Q/run" "$Q/tmp"
for word in /version /help "/?"; do
  run "$word writes nothing" 0 "ver 10.8.3.3" --cmd env KR_PLATFORM_ROOT="$Q/root" KR_SERVER_PROFILE="$Q/server" \
    XDG_CONFIG_HOME="$Q/config" HOME="$Q/home" XDG_RUNTIME_DIR="$Q/run" TMPDIR="$Q/tmp" "$KRCLI" "$word"
done
# krcli alone, or with its profile options alone, shows how to use it and refuses the line.
QENV=(env KR_PLATFORM_ROOT="$Q/root" KR_SERVER_PROFILE="$Q/server" XDG_CONFIG_HOME="$Q/config" HOME="$Q/home"
  XDG_RUNTIME_DIR="$Q/run" TMPDIR="$Q/tmp")
run "krcli alone writes nothing" -16 "Type \"krcli /help\"" --cmd "${QENV[@]}" "$KRCLI"
run "krcli with only a log level writes nothing" -16 "Job-Command is:" --cmd "${QENV[@]}" "$KRCLI" /ll=2
written=$(find "$Q" -mindepth 2)
[ -z "$written" ] || fail "/help, /version and the usage wrote files" "$written"

# ---- the program's own options ------------------------------------------------------------------
run "version" 0 "KRCLI ver 10.8.3.3" "$P" /version
run "help" 0 "Usage: KRCLI" "$P" /help
run "help /?" 0 "Job-Command is:" "$P" "/?"
grep -qF -- "/g-exclude=" <<<"$LAST" && grep -qF -- "/no-list-dir1=" <<<"$LAST" ||
  fail "the usage shows the switches as the parsers read them" "$LAST"
run "capitals are no option" -16 "Error parsing command line: bad option name: /VERSION" "$P" /VERSION
run "version after trace" 0 "KRCLI ver" /trace "$P" /version
run "check-ver without a site" -6 \
  "Cannot check ver: the update site is not set: the machine setting \"CheckVersionUrl\"" "$P" /check-ver
# Against the update-site stub over HTTPS with a certificate of the test CA, which the machine
# policy names as a trusted root set; a plain-HTTP site is refused before any request.
if [ "$(id -u)" = 0 ]; then
  PEERS=$(cd "$(dirname "$0")/../../tools/test-peers" && pwd)
  U=$T/update
  mkdir -p "$U/site"
  "$PEERS/test-ca.sh" init "$U/ca" >/dev/null && "$PEERS/test-ca.sh" issue "$U/ca" server --ip 127.0.0.1 >/dev/null ||
    fail "check-ver: the test CA"
  SETS=$KR_PLATFORM_ROOT/etc/korvelan/ca-sets
  mkdir -p "$SETS"
  chmod 755 "$KR_PLATFORM_ROOT/etc" "$KR_PLATFORM_ROOT/etc/korvelan" "$SETS"
  cp "$U/ca/trust.pem" "$SETS/TEST.pem"
  chmod 644 "$SETS/TEST.pem"
  POLICIES="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Policies/Nerin Systems/Korvelan"
  MACHINE="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
  mkdir -p "$POLICIES" "$MACHINE"
  printf '# test\nsz:SSLCustomRootCANames="TEST\n' >"$POLICIES/.values"
  chmod 644 "$POLICIES/.values"
  echo "ver12n Korvelan 10-0-0 10-8-3 10-9-0 2026-03-01 0 0 https://127.0.0.1/korvelan.deb" >"$U/site/newer.txt"
  echo "ver12n Korvelan 1-0-0 10-8-2 10-8-3 2025-01-01 0 0 https://127.0.0.1/korvelan.deb" >"$U/site/current.txt"
  mkfifo "$U/in"
  python3 "$PEERS/update_site.py" --root "$U/site" --cert "$U/ca/server.chain.pem" --key "$U/ca/server.key" \
    <"$U/in" >"$U/out" 2>&1 &
  exec 8>"$U/in"
  SITE=""
  for _ in $(seq 1 100); do
    SITE=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$U/out")
    [ -n "$SITE" ] && break
    sleep 0.1
  done
  site_url() { printf '# test\nsz:CheckVersionUrl="%s\n' "${1//\//%2F}" >"$MACHINE/.values"; }
  site_url "https://127.0.0.1:$SITE/newer.txt"
  run "check-ver, a newer version" -1 "New Version is available" "$P" /check-ver
  site_url "https://127.0.0.1:$SITE/current.txt"
  run "check-ver, up to date" -1 "Your Version is up-to-date" "$P" /check-ver
  site_url "https://127.0.0.1:$SITE/missing.txt"
  run "check-ver, no version file" -6 "Cannot check ver: GetVersion failed: Not Found by server" "$P" /check-ver
  site_url "http://127.0.0.1:$SITE/newer.txt"
  run "check-ver over plain HTTP" -6 "Cannot check ver: GetVersion: the update URL is not https" "$P" /check-ver
  exec 8>&-
  wait
  [ "$(grep -c '^REQUEST /newer.txt?aaa=' "$U/out")" = 1 ] ||
    fail "check-ver: the site did not see exactly one request of newer.txt" "$(cat "$U/out")"
  rm -f "$MACHINE/.values" "$POLICIES/.values"
else
  echo "SKIP: not root: the trusted root set is named only by a policy root owns"
fi
# The self-test's target is a setting without a built-in value: without it the self-test names
# the setting (krcli-dav-sync runs it against a WebDAV server).
run "test-sync" -9 "Sync error: the self-test's target URL is not set: the machine setting \"TestSyncUrl\"" /test-sync
run "oauth without URL" 1 "USAGE: krcli interactive-auth <URL>" "$P" /oauth
run "oauth of a local folder" 1 "'My Computer' cannot use interactive auth (OAuth2)" "$P" /oauth file:///tmp
run "cc-runner-config without settings" 1 "ERROR: cc-runner-config: No setting given: each is written /name=value" \
  "$P" /cc-runner-config
run "cc-runner-config bad word" 1 "ERROR: cc-runner-config: Unrecognized argument 'write'" "$P" /cc-runner-config \
  /job-server=https://x /write
# The runner's settings: their stored form holds the password sealed, the check asks the fake
# job server with them and fails on its refusal. Secrets come as "-" on standard input.
if [ "$(id -u)" = 0 ]; then
  . "$(dirname "$0")/job_server_util.sh"
  if js_start "$T/js"; then
    IN=$'Cfg-Secret-Pw-31\n' run "cc-runner-config" 0 "<EntepriseRunnerSettings>" "$P" /cc-runner-config \
      "/job-server=$JS_URL" /companyid=acme /userid=r1 /password=-
    grep -qF "PasswordEncrypted" <<<"$LAST" || fail "cc-runner-config: no sealed password in the settings" "$LAST"
    js_answers '{"auth": {"user": "r1", "password": "Cfg-Secret-Pw-31"}, "paths": {"/api/get-jobs": "-- ok"}}'
    IN=$'Cfg-Secret-Pw-31\n' run "cc-runner-config-check" 0 "" "$P" /cc-runner-config-check "/job-server=$JS_URL" \
      /userid=r1 /password=-
    [ "$(js_requests /api/get-jobs)" = 1 ] || fail "cc-runner-config-check did not ask the job server" "$(cat "$JS_OUT")"
    js_answers '{"paths": {"/api/get-jobs": "error: unknown runner r1"}}'
    IN=$'Cfg-Secret-Pw-31\n' run "cc-runner-config-check refused" 2 "ERROR: unknown runner r1" "$P" \
      /cc-runner-config-check "/job-server=$JS_URL" /userid=r1 /password=-
    run "cc-runner-config-check bad certificate" 2 "ERROR: " "$P" /cc-runner-config-check \
      "/job-server=https://localhost:${JS_URL##*:}" /userid=r1 /password=x
    js_stop
    if grep -rqF "Cfg-Secret-Pw-31" "$T/profile" "$T/root/registry" "$T/out" 2>/dev/null; then
      fail "the runner's password is in a file krcli wrote" "$(grep -rlF "Cfg-Secret-Pw-31" "$T/profile" "$T/root/registry" "$T/out")"
    fi
  else
    fail "the fake job server did not start"
  fi
else
  echo "SKIP: not root: the policies that trust the test CA are read only from a hive root owns"
fi
# A runner's terminal error has its own code; a runner told to stop ends with 1 (the service
# with 0). The runners run until SIGTERM, which they get once they said they started.
# stopped_once_started ARGS...: the command's output and code.
stopped_once_started() {
  local f=$T/started.txt end=$((SECONDS + 120)) pid rc
  # Emptied here, not only by the child's redirection: the loop below may read the file before
  # the child has opened it, and the last call's "Started" would stop this one before it began.
  : >"$f"
  "$@" >"$f" 2>&1 &
  pid=$!
  while ! grep -q "=== Runner Local Started" "$f" && job_running "$pid" && [ "$SECONDS" -lt "$end" ]; do
    sleep 0.1
  done
  # A runner that ended by itself (a terminal error) was reaped at once: its number is free.
  signal_job "$pid" TERM
  wait "$pid"
  rc=$?
  cat "$f"
  return "$rc"
}
run "cc-runner" -25 "Runner Error (terminal): Cannot start the Control Center runner: Enterprise Runner not allowed by settings: the machine policy \"EnterpriseRunnerConfig\"" \
  "$P" /cc-runner
run "runner" 1 "=== Runner Local Started" --cmd stopped_once_started "$KRCLI" "$P" /RUNNER
mkdir -p "$T/service-profile"
run "runner-service" 0 "=== Runner Local Started" --cmd stopped_once_started "$KRCLI" \
  /runner-service="$T/service-profile"
run "empty encrypt-plain is a job command line" -16 "Error parsing command line:" "$P" /encrypt-plain=
run "bad profile" -9 "does not exist" "/profile=$T/no-such-folder" job-list
# No command: the usage's first lines, how to see the rest, and the refused code.
run "no words" -16 "Usage: KRCLI" --cmd "$KRCLI"
grep -qF 'krcli /help' <<<"$LAST" || fail "no words: how to see the rest of the usage" "$LAST"
run "only the profile" -16 "Job-Command is:" "$P"
for cmd in sync analyze stop; do
  run "$cmd without job names" -16 "$cmd needs job names or /all" "$P" "$cmd"
  grep -qF "Usage: KRCLI" <<<"$LAST" || fail "$cmd without job names: the usage's first lines" "$LAST"
done

# ---- the server folder at the first start ------------------------------------------------------
if [ "$(stat -c %a "$T/server" 2>/dev/null)" = 700 ] && grep -q 'DeviceId = "S-' "$T/server/settings.tix" &&
  grep -q 'Version = 1' "$T/server/settings.tix"; then
  echo "ok   first start made the server folder 0700 and settings.tix with a new device id"
else
  fail "server folder at the first start" "$(ls -la "$T/server" 2>&1; cat "$T/server/settings.tix" 2>&1)"
fi
[ -z "$(find "$T/server" -name '.*tmp*')" ] || fail "a temporary file was left in the server folder"
echo "garbage <<<" >"$T/server/settings.tix"
run "damaged settings" 0 "Jobs:" "$P" job-list
if ls "$T/server"/settings.tix.bad-* >/dev/null 2>&1 && grep -q "garbage" "$T/server"/settings.tix.bad-* &&
  grep -q 'Version = 1' "$T/server/settings.tix"; then
  echo "ok   a damaged settings.tix is kept aside and replaced"
else
  fail "damaged settings.tix" "$(ls -la "$T/server")"
fi

# ---- jobs: create, list, refuse -----------------------------------------------------------------
run "empty list" 0 "Jobs:" "$P" job-list
grep -qF "No jobs to run." <<<"$LAST" && fail "job-list said it ran no job" "$LAST"
run "analyze /all of nothing" -1 "No jobs to run." "$P" analyze /all
run "job-new" 0 "Job ADDED: A: $L <-> $R, " "$P" job-new A "/f1=$L" "/f2=$R"
grep -qF -e "No jobs to run." -e "JobCmd=" -e "Command=" -e "FirstAfterLogOpts=" -e "Loaded " <<<"$LAST" &&
  fail "job-new echoes what only the log needs" "$LAST"
grep -qF "JobCmd=job-new JobName=A" "$T/profile"/krcli-*.log || fail "the echo of the command in the log"
run "the echo at the detail level" 0 "JobCmd=job-update JobName=A" "$P" /ll=3 job-update A
grep -qF "Command=job-update Profile=$T/profile" <<<"$LAST" || fail "/ll=3 shows the command word" "$LAST"
# A job that could only fail is not made: each folder is given.
run "job-new without a right folder" -16 "Job 'X3' has no right folder: give it with /f2=" "$P" job-new X3 "/f1=$L"
run "job without a left folder" -16 "Job 'X4' has no left folder: give it with /f1=" "$P" job X4 "/f2=$R" /sync
run "job-tmp without a right folder" -16 "Job 'X5' has no right folder" "$P" job-tmp X5 "/f1=$L" /sync
run "job-list" 0 "1. A" "$P" job-list
grep -qF -e X3 -e X4 <<<"$LAST" && fail "a job without a folder was made" "$LAST"
run "job-new of an existing name" -16 "Job 'a' already exists" "$P" job-new a
run "job-new of a bad name" -16 "Cannot create Job: " "$P" job-new "bad/name"
run "job-tmp of a bad name" -16 "Cannot create Job: " "$P" job-tmp "what?"
run "job-update of no job" -16 "Job 'Nope' does not exist" "$P" job-update Nope
run "job-update without a name" -16 "No job name in the job command" "$P" job-update
run "two job names" -16 "Command and Job Name are already defined when this comes: B" "$P" job-update A B
run "a program switch after the name" -16 "Bad Option: /trace" "$P" job-update A /trace
run "unknown command" -16 "Unknown Command: Sync" "$P" Sync A
run "unknown job to run" -16 "Job 'Nope' not found" "$P" analyze A Nope
run "a switch the usage names, the parser's way and the usage's way" 0 "Job CHANGED: A: " \
  "$P" "/exclude=name *.bak" "/g-include=/*" job-update A /no-listdir1=no /no-list-dir2=no /listla=no
# A refused command changes nothing: no job of the refused line is made.
run "a refused job-new" -16 "Bad Option: /bogus" "$P" job-new Refused "/f1=$L" "/f2=$R" /bogus=1
run "a refused job" -16 "Bad /dir option: up" "$P" job Refused "/f1=$L" /dir=up
run "job-list after the refusals" 0 "1. A" "$P" job-list
grep -qF "Refused" <<<"$LAST" && fail "a refused command left its job" "$LAST"
# A filter rule the filters would not read is refused with the form it takes.
run "a bare mask is refused" -16 'write it as "name *.tmp"' "$P" job-update A "/exclude=*.tmp"
run "a bare global mask is refused" -16 'write it as "/cache/*"' "$P" "/exclude=cache/*" job-list
# Secrets never reach a refusal.
run "a refused password switch" -16 "bad option name: /password1=***" "$P" /password1=Zecret99 job-list
run "a password switch after sync" -16 "'/password2=***' is a switch, not a job name: sync takes job names or /all" "$P" sync A /password2=Zecret98
run "a folder switch after sync" -16 "'/f1=zz' is a switch, not a job name: sync takes job names or /all; the run switches (/progress, /list-changes, /override-locks, ...) come before the command word" "$P" sync A /f1=zz
grep -qF "not found" <<<"$LAST" && fail "a switch was taken for a job name" "$LAST"
# Relative folders are made absolute against the current folder, and the echo shows them.
REAL_T=$(cd "$T" && pwd -P)
run "relative folders" 0 "Job 'Rel': 'file://$REAL_T/rleft' <-> 'file://$REAL_T/rright'" \
  --cmd bash -c 'cd "$1" && exec "$2" "$3" job-new Rel /f1=rleft /f2=./rright' _ "$T" "$KRCLI" "$P"

# ---- runs and their exit codes ------------------------------------------------------------------
run "analyze" 0 "Analysis summary" "$P" analyze A
grep -qF "L: Disk file://" <<<"$LAST" && grep -qF "R: Disk file://" <<<"$LAST" ||
  fail "the disk space lines name their sides" "$LAST"
run "sync" 0 "=== Job === A:" "$P" sync a
grep -qF "JobCmd=sync JobName=a" "$T/profile"/krcli-*.log || fail "the echo of sync names the job in the log"
grep -qF "speed 0 bytes/s" <<<"$LAST" && fail "a short sync that copied files shows no speed" "$LAST"
same_trees "$L" "$R" "the first sync makes both trees equal"
[ -f "$L/_krdata_/_file_state_v4._kr" ] && [ -f "$R/_krdata_/_file_state_v4._kr" ] ||
  fail "the state files in _krdata_"
ls "$L/_krdata_"/*.log >/dev/null 2>&1 || fail "the job log in _krdata_"
sleep 1
echo "changed on the left" >>"$L/a.txt"
echo "changed on the right, longer" >>"$R/r.txt"
run "sync after a change on each side" 0 "Synchronization completed" "$P" sync A
same_trees "$L" "$R" "the second sync makes both trees equal"
run "nothing to do" 0 "no changes" "$P" /progress sync A
grep -qE '^[0-9][0-9]%: ' <<<"$LAST" || fail "progress lines with /progress" "$LAST"
run "no time stamps" 0 "" "$P" /no-log-stamp analyze A
grep -qE '^[0-9]{6} ' <<<"$LAST" && fail "/no-log-stamp still stamps lines" "$LAST"

CL=$T/cleft CR=$T/cright
mkdir -p "$CL" "$CR"
echo base >"$CL/c.txt"
run "job-new with /sync runs the new job" 0 "Synchronization completed" "$P" job-new C "/f1=$CL" "/f2=$CR" /sync
sleep 1
echo "left edit" >>"$CL/c.txt"
echo "the right's own, longer edit" >>"$CR/c.txt"
run "analyze with conflicts" 4 "Conflict" "$P" analyze C
run "sync with conflicts" 14 "" "$P" sync C

run "job for a missing folder" 0 "" "$P" job-new F "/f1=$T/missing" "/f2=$R"
run "analyze fails" 2 "Sync folder does not exist: $T/missing (the job switch /create-if-not-found=yes makes it)" \
  "$P" analyze F
run "sync fails" 12 "" "$P" sync F
# Several jobs end with the worst outcome, in whatever order they ran (the list's order).
mkdir -p "$T/gleft" "$T/gright"
run "a good job after the failing one" 0 "" "$P" job-new Good "/f1=$T/gleft" "/f2=$T/gright"
run "a failed job before a good one" 12 "=== Job === Good:" "$P" sync Good F
run "a failed job after a good one" 12 "" "$P" sync A F
# A side that is a file is said to be one, and is never announced as connected.
run "job for a file as its folder" 0 "" "$P" job-new OnAFile "/f1=$L/a.txt" "/f2=$R"
run "a file is not a folder" 12 "$L/a.txt is not a folder" "$P" sync OnAFile
grep -qF "Connected to $L/a.txt" <<<"$LAST" && fail "a side that failed was announced as connected" "$LAST"

# The change list that /list-changes asks for is printed whole; a run of like lines that the
# console cuts short names the job's logs, which hold every line.
WL=$T/wleft WR=$T/wright
mkdir -p "$WL" "$WR"
for i in $(seq 1 22); do echo "file $i" >"$WL/w$i.txt"; done
run "job with many new files" 0 "" "$P" job-new W "/f1=$WL" "/f2=$WR" /limit-changes=100
run "the whole change list" 0 "=== Change List End ===" "$P" /list-changes analyze W
listed=$(grep -c -- "-> Copy File: /w" <<<"$LAST")
[ "$listed" = 22 ] || fail "the change list shows $listed of the 22 changes" "$LAST"
grep -qF "more similar log lines" <<<"$LAST" && fail "the change list was cut short" "$LAST"
run "a sync of many files" 0 "more similar log lines are skipped here (the job's logs " "$P" sync W
logs=$(sed -n "s/.*are skipped here (the job's logs \(.*\) and \(.*\) hold all of them)\$/\1 \2/p" <<<"$LAST")
set -- $logs
if [ $# = 2 ] && [ "$(grep -c "Copy New '$WL/w" "$1")" = 22 ] && [ "$(grep -c "Copy New '$WL/w" "$2")" = 22 ]; then
  echo "ok   the job's logs the console names hold every line"
else
  fail "the job's logs the console names" "$logs: $LAST"
fi
set --
grep -qF "Job -> Open" <<<"$LAST" && fail "krcli names a menu of the window program" "$LAST"

# The change limit of a new two-way job (50 %) holds a sync that would change most files, with a
# code of its own; /limit-changes= lifts it.
ML=$T/mleft MR=$T/mright
mkdir -p "$ML" "$MR"
for i in 0 1 2 3 4 5 6 7 8 9; do echo "file $i" >"$ML/f$i.txt"; done
run "job with the change limit" 0 "" "$P" job-new Limited "/f1=$ML" "/f2=$MR"
run "the first sync of new files is allowed" 0 "" "$P" sync Limited
sleep 1
for i in 0 1 2 3 4 5 6 7; do echo "changed $i, longer" >>"$ML/f$i.txt"; done
run "a sync held by the change limit" 15 "more than a threshold of 50%" "$P" sync Limited
grep -qF "The job switch /limit-changes=<percent> sets the limit (100 lifts it)." <<<"$LAST" ||
  fail "the held sync names the switch of the limit" "$LAST"
[ "$(cat "$MR/f0.txt")" = "file 0" ] || fail "a held sync copied files"
run "held before done" 15 "" "$P" sync A Limited
run "the limit lifted" 0 "" "$P" job-update Limited /limit-changes=100
run "the sync after the limit was lifted" 0 "Synchronization completed" "$P" sync Limited
same_trees "$ML" "$MR" "the lifted sync made both trees equal"

# Errors: an ordinary user meets a file and a folder it may not read. As root the runs become
# uid 65534 with a platform root and a profile of their own; the server folder stays root's, which
# that user may not read (the start logs it and goes on).
EL=$T/eleft ER=$T/eright
mkdir -p "$EL/locked" "$ER"
echo "readable" >"$EL/ok.txt"
echo "secret" >"$EL/unreadable.txt"
echo "inside" >"$EL/locked/x.txt"
AS_USER=()
EP=$T/profile UROOT=$KR_PLATFORM_ROOT
if [ "$(id -u)" = 0 ]; then
  AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  EP=$T/eprofile UROOT=$T/uroot
  mkdir -p "$EP" "$UROOT" "$T/uhome"
  chown -R 65534:65534 "$EP" "$UROOT" "$T/uhome" "$EL" "$ER"
fi
chmod 000 "$EL/unreadable.txt"
runu() {
  local name=$1 want=$2
  shift 2
  local out rc
  out=$(env KR_PLATFORM_ROOT="$UROOT" HOME="$T/uhome" XDG_CONFIG_HOME="$T/uhome/.config" "${AS_USER[@]}" \
    "$KRCLI" "$@" 2>&1 </dev/null)
  rc=$?
  ((rc > 127)) && rc=$((rc - 256))
  LAST=$out
  if [ "$rc" -ne "$want" ]; then fail "$name: exit code $rc, expected $want" "$out"; else echo "ok   $name"; fi
}
runu "job for errors" 0 "/profile=$EP" job-new E "/f1=$EL" "/f2=$ER"
runu "sync with errors" 13 "/profile=$EP" sync E
chmod 000 "$EL/locked"
runu "analyze with errors" 3 "/profile=$EP" analyze E
chmod 755 "$EL/locked"
chmod 644 "$EL/unreadable.txt"
if [ "$(id -u)" = 0 ]; then
  grep -qF "cannot load server settings" "$EP"/krcli-*.log ||
    fail "a user that may not read the server settings logs it" "$(cat "$EP"/krcli-*.log | tail -20)"
fi

# ---- the temporary job and the list that is not loaded -----------------------------------------
TL=$T/tleft TR=$T/tright
mkdir -p "$TL" "$TR"
echo "temporary" >"$TL/t.txt"
sum_before=$(sha256sum "$T/profile/jobs-groups-options.tic")
run "job-tmp runs at once" 0 "Job TEMPORARY: T: $TL <-> $TR" "$P" job-tmp T "/f1=$TL" "/f2=$TR" /sync
grep -qF "=== Job ===" <<<"$LAST" && fail "job-tmp printed a job banner" "$LAST"
same_trees "$TL" "$TR" "job-tmp synchronised its folders"
[ "$(sha256sum "$T/profile/jobs-groups-options.tic")" = "$sum_before" ] || fail "job-tmp changed the job list file"
NOLOADTIC=1 run "NOLOADTIC: no list, no named job" -16 "Job 'A' not found" "$P" sync A
NOLOADTIC=1 run "NOLOADTIC: job-tmp still works" 0 "" "$P" job-tmp T2 "/f1=$TL" "/f2=$TR" /analyze
run "no-load-tic" -16 "Job 'A' not found" "$P" /no-load-tic sync A

# ---- passwords reach no log and no echo ---------------------------------------------------------
IN=$'Fr0mStdinSecret\n' run "passwords as switches and from standard input" 0 "Job CHANGED: A" \
  "$P" /proxy-passwd=Pr0xySecret99 /smtp-passwd=SmtpSecret77 job-update A /password1=Sup3rSecret11 \
  /password2=- /encrypt-password1=F0lderSecret33 /otp1=OtpSecret55
run "encrypt-plain" 0 "" "$P" /encrypt-plain=Pl4inSecret66
IN=$'Pl4inFromStdin88\n' run "encrypt-plain from standard input" 0 "" "$P" /encrypt-plain=-
leaks=$(grep -rlaF -e Pr0xySecret99 -e SmtpSecret77 -e Sup3rSecret11 -e Fr0mStdinSecret -e F0lderSecret33 \
  -e OtpSecret55 -e Pl4inSecret66 -e Pl4inFromStdin88 -e Zecret99 -e Zecret98 "$T/profile" "$T/server" "$T/out" \
  2>/dev/null)
if [ -z "$leaks" ]; then
  echo "ok   no password in a log, a stored file or the output"
else
  fail "passwords in the clear" "$leaks"
fi
grep -qF "/password1=***" "$T/profile"/krcli-*.log || fail "the masked password switch in the log"
# Every log line ends its line: none runs on into the next one's time stamp.
joined=$(grep -ahE "(New Job Added|Deleting job).*[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " \
  "$T/profile"/krcli-*.log)
[ -z "$joined" ] || fail "log lines run on into the next line" "$joined"

# ---- a job list read from its backup -----------------------------------------------------------
BP=$T/bprofile
mkdir -p "$BP"
run "job for the backup" 0 "" "/profile=$BP" job-new Kept "/f1=$TL" "/f2=$TR"
run "a second save keeps a backup" 0 "" "/profile=$BP" job-update Kept /dir=ltor
echo "damaged <<<" >"$BP/jobs-groups-options.tic"
run "a damaged list is read from its backup" 0 "its backup $BP/jobs-groups-options.bak of " "/profile=$BP" job-list
grep -qF "could not be read and was renamed to $BP/jobs-groups-options-bad.tic" <<<"$LAST" ||
  fail "the console names the renamed list" "$LAST"
grep -qF "1. Kept" <<<"$LAST" || fail "the backup's jobs are listed" "$LAST"

# ---- deletion ------------------------------------------------------------------------------------
run "job-delete" 0 "Job REMOVED: F" "$P" job-delete F
run "job-list after the delete" 0 "" "$P" job-list
grep -qF ". F" <<<"$LAST" && fail "the deleted job is still listed" "$LAST"

# ---- a stop by signal, and the run after it -----------------------------------------------------
# Thousands of files, so that the sync is well under way when the signal comes: the signal is sent
# once twenty more copies stand on the right side than before the run (an event, not a time). The
# job's speed limit keeps the 40 MB from being copied in less than five seconds, so that however
# fast the build the sync has not ended by then. The change limit is off for this job: after a stop
# nearly every file is still new on one side, which the limit (rightly) refuses to sync on its own
# once some files stand on both sides.
SL=$T/sleft SR=$T/sright
mkdir -p "$SL/many" "$SR"
head -c 40M /dev/urandom | (cd "$SL/many" && split -b 4k -a 4 - part-)
run "job for the stop" 0 "" "$P" job-new S "/f1=$SL" "/f2=$SR" /limit-changes=100 /speed-limit=8192
# A job after S in the list: a stop during S runs no further selected job.
run "job after the one to stop" 0 "" "$P" job-new Z "/f1=$TL" "/f2=$TR"
# An analysis stopped by SIGINT. However fast the build, the analysis is under way when the signal
# goes: its pre-analyze program (the analysis's first step) says it runs and waits until krcli
# has caught the signal; the thousands of files are then still to be listed, and the analysis
# ends with its "stopped" code without completing. The files are links to the ones of S: the
# job has folders of its own.
HL=$T/hleft HR=$T/hright
mkdir -p "$HL" "$HR"
cp -al "$SL/many" "$HL/many"
cat >"$T/hold-analysis.sh" <<EOF
#!/bin/sh
touch "$T/analysis-held"
i=0
while ! grep -qF "=== Caught signal 2, stopping ===" "$T/out/stop-analyze.txt" && [ \$i -lt 1200 ]; do
  sleep 0.05
  i=\$((i + 1))
done
EOF
chmod 755 "$T/hold-analysis.sh"
run "job for the stopped analysis" 0 "" "$P" job-new H "/f1=$HL" "/f2=$HR" "/pre-analyze-action=$T/hold-analysis.sh"
"$KRCLI" "$P" analyze H >"$T/out/stop-analyze.txt" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  [ -e "$T/analysis-held" ] && break
  job_running $pid || break
  sleep 0.05
done
held=$([ -e "$T/analysis-held" ] && job_running $pid && echo yes)
signal_job $pid INT
wait $pid
rc=$?
if [ "$held" != yes ]; then
  fail "SIGINT during an analysis: it was not under way when the signal went" "$(tail -5 "$T/out/stop-analyze.txt")"
elif [ $rc -eq 1 ] && grep -qF "=== Caught signal 2, stopping ===" "$T/out/stop-analyze.txt" &&
  ! grep -qF "Analysis completed" "$T/out/stop-analyze.txt"; then
  echo "ok   SIGINT stops an analysis with the analysis's stopped code"
else
  fail "SIGINT during an analysis: exit code $rc" "$(tail -5 "$T/out/stop-analyze.txt")"
fi
for sig in INT TERM; do
  before=$(find "$SR" -name 'part-*' 2>/dev/null | wc -l)
  "$KRCLI" "$P" sync S Z >"$T/out/stop-$sig.txt" 2>&1 &
  pid=$!
  for _ in $(seq 1 3000); do
    [ "$(find "$SR" -name 'part-*' 2>/dev/null | wc -l)" -ge $((before + 20)) ] && break
    job_running $pid || break
    sleep 0.05
  done
  signal_job $pid $sig
  wait $pid
  rc=$?
  ((rc > 127)) && rc=$((rc - 256))
  num=$([ $sig = INT ] && echo 2 || echo 15)
  if [ $rc -eq 11 ] && grep -qF "=== Caught signal $num, stopping ===" "$T/out/stop-$sig.txt"; then
    echo "ok   SIG$sig stops the sync with the stopped code"
  else
    fail "SIG$sig: exit code $rc" "$(tail -5 "$T/out/stop-$sig.txt")"
  fi
  ! grep -qF "=== Job === Z" "$T/out/stop-$sig.txt" || fail "SIG$sig: the job after the stopped one ran"
  # What was copied is whole: no file under its real name differs from its source.
  bad=""
  for f in "$SR"/many/part-*; do
    [ -e "$f" ] || continue
    cmp -s "$f" "$SL/many/${f##*/}" || bad="$bad ${f##*/}"
  done
  [ -z "$bad" ] || fail "SIG$sig left half-written files under their real names:$bad"
done
run "the next run proceeds" 0 "" "$P" sync S
same_trees "$SL" "$SR" "the run after the stops made both trees equal"

# ---- every switch the usage shows is one the parsers read ---------------------------------------
# One word per switch of the global and the job options, with a value of the kind the usage
# names, given to a job of its own (never run) in one command line each.
words() {
  python3 -c '
import re, sys
text = sys.stdin.read()
part = text.split("Job-Command is:")[0].split("Global-Option is:")[1] if sys.argv[1] == "global" \
    else text.split("Job-Option is:")[1]
# A line names its switches before its " - " description.
heads = "\n".join(line.split(" - ")[0] for line in part.splitlines())
for m in re.finditer(r"(?<![\w-])(/[a-z][a-z0-9-]*)(=(\S+))?(?=\s)", heads):
    name, v = m.group(1), m.group(3)
    if name in ("/analyze", "/sync") or (m.group(2) and v is None):
        continue
    if name in ("/exclude", "/include", "/g-exclude", "/g-include"):
        print(name + "=name x"); continue
    if v is None:
        print(name); continue
    if "|" in v:
        v = v.split("|")[0].strip("<>")
    elif re.fullmatch(r"<?(N+|number)>?", v):
        v = "5"
    elif v.startswith("list-of"):
        v = "1"
    elif v.startswith("<"):
        v = "x"
    print(name + "=" + v)
' "$1"
}
run "the usage" 0 "" "$P" /help
USAGE=$LAST
mapfile -t GLOBAL < <(words global <<<"$USAGE")
mapfile -t JOBSW < <(words job <<<"$USAGE")
((${#GLOBAL[@]} > 30 && ${#JOBSW[@]} > 100)) || fail "switches found in the usage: ${#GLOBAL[@]} and ${#JOBSW[@]}"
run "job for the usage's switches" 0 "" "$P" job-new U "/f1=$TL" "/f2=$TR"
IN=$'x\nx\nx\nx\n' run "every job switch of the usage" 0 "Job CHANGED: U" "$P" job-update U "${JOBSW[@]}"
IN=$'x\nx\nx\nx\n' run "every global option of the usage" 0 "Jobs:" "$P" "${GLOBAL[@]}" job-list

echo "$n commands, $fails failures"
[ $fails -eq 0 ]
