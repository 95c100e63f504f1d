#!/usr/bin/env bash
# kr-server's service under a systemd user manager, with the properties of its unit
# (korvelan-server.service): systemd-run returns once the server said it is ready, the file port
# answers, a stop (SIGTERM) ends it as a clean unit; a profile that cannot be loaded makes the
# start fail with exit status 12. Arguments: kr-server, the good profile, the broken profile,
# the good profile's file port.
set -u
SERVER=$1
GOOD=$2
BROKEN=$3
PORT=$4
unit=kr-server-test-$$
fail() { echo "FAIL: $*"; exit 1; }
show() { systemctl --user show -p "$1" --value "$2"; }
props=(-p Type=notify -p NotifyAccess=main -p KillMode=mixed -p TimeoutStopSec=300)

systemd-run --user --unit="$unit" "${props[@]}" --setenv=KR_SERVER_PROFILE="$GOOD" \
  --setenv=KR_PLATFORM_ROOT="$KR_PLATFORM_ROOT" --setenv=ASAN_OPTIONS="${ASAN_OPTIONS:-}" "$SERVER" /service ||
  fail "systemd-run --user could not start kr-server's service"
[ "$(show ActiveState "$unit")" = active ] || fail "the service is $(show ActiveState "$unit"), not active"
case "$(show StatusText "$unit")" in
  Running*) ;;
  *) fail "the service's status is '$(show StatusText "$unit")'" ;;
esac
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 "http://127.0.0.1:$PORT/krtp-stats")
[ "$code" = 401 ] || fail "the file port answered $code, not 401, to an unauthenticated statistics page"
pid=$(show MainPID "$unit")
systemctl --user stop "$unit" || fail "systemctl --user stop failed"
! kill -0 "$pid" 2>/dev/null || fail "kr-server outlived its stop"
if systemctl --user is-failed --quiet "$unit"; then
  why="$(show Result "$unit"), status $(show ExecMainStatus "$unit")"
  systemctl --user reset-failed "$unit"
  fail "the service ended as a failed unit: $why"
fi

bad=$unit-broken
if systemd-run --user --unit="$bad" "${props[@]}" --setenv=KR_SERVER_PROFILE="$BROKEN" \
  --setenv=KR_PLATFORM_ROOT="$KR_PLATFORM_ROOT" --setenv=ASAN_OPTIONS="${ASAN_OPTIONS:-}" "$SERVER" /service 2>/dev/null; then
  systemctl --user stop "$bad"
  fail "a service whose profile cannot be loaded started"
fi
status=$(show ExecMainStatus "$bad")
systemctl --user reset-failed "$bad" 2>/dev/null
[ "$status" = 12 ] || fail "the broken profile's service ended with status $status, not 12"
echo "systemd-run --user: kr-server's service was ready, served, stopped cleanly, and a broken profile ended with 12"
