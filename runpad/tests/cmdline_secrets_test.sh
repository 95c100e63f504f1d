#!/usr/bin/env bash
# runpad started with a command that holds secrets (a password switch, a URL's password): once
# it has started, its own argument vector in /proc/<pid>/cmdline, which every local user can
# read, shows stars in their place, while the command it runs still gets them whole.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
RUNPAD=$(readlink -f "$1")
T=$(mktemp -d /tmp/kr-runpad-secrets.XXXXXX)
PID=
cleanup() {
  [ -n "$PID" ] && signal_job "$PID" && wait "$PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_GUI_BACKEND=headless HOME=$T/home XDG_CONFIG_HOME=$T/config KR_PLATFORM_ROOT=$T/root
mkdir -p "$T/home" "$T/config" "$T/root"
SECRET=Runpad-Secret-7
URL_SECRET=Url-Secret-8
"$RUNPAD" echo "/password2=$SECRET" "sftp://bob:$URL_SECRET@127.0.0.1/dir" ">$T/out" \
  > "$T/runpad.log" 2>&1 &
PID=$!

# The command ran when its output is there; runpad blanks its words before it starts it.
args=
for _ in $(seq 1 300); do
  [ -s "$T/out" ] && args=$(tr '\0' ' ' < "/proc/$PID/cmdline" 2>/dev/null) && break
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
[ -s "$T/out" ] || fail "the command did not run: $(cat "$T/runpad.log")"
[ -n "$args" ] || fail "runpad ended: $(cat "$T/runpad.log")"
case "$args" in *"$SECRET"*) fail "the password switch is readable: $args" ;; esac
case "$args" in *"$URL_SECRET"*) fail "the URL's password is readable: $args" ;; esac
case "$args" in *"/password2=*"*"sftp://bob:*"*"@127.0.0.1/dir"*) ;; *) fail "the words changed otherwise: $args" ;; esac
out=$(cat "$T/out" 2>/dev/null)
[ "$out" = "/password2=$SECRET sftp://bob:$URL_SECRET@127.0.0.1/dir" ] ||
  fail "the command did not get the secrets whole: $out"

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
