#!/usr/bin/env bash
# The runner service under a systemd user manager, started as systemd-run starts a notify
# service: systemd-run returns once the service said it is ready, the manager shows it running
# with its status text, and a stop (SIGTERM) ends it with exit code 0, not as a failed unit.
# Arguments: krcli, the profile folder. KR_PLATFORM_ROOT is passed on to the service.
set -u
KRCLI=$1
P=$2
unit=kr-runner-test-$$
fail() { echo "FAIL: $*"; exit 1; }
show() { systemctl --user show -p "$1" --value "$unit"; }

systemd-run --user --unit="$unit" -p Type=notify \
  --setenv=KR_PLATFORM_ROOT="$KR_PLATFORM_ROOT" "$KRCLI" /runner-service="$P" ||
  fail "systemd-run --user could not start the runner service"
[ "$(show ActiveState)" = active ] || fail "systemd-run: the service is $(show ActiveState), not active"
case "$(show StatusText)" in
  Running*) ;;
  *) fail "systemd-run: the service's status is '$(show StatusText)'" ;;
esac
pid=$(show MainPID)
[ "${pid:-0}" != 0 ] || fail "systemd-run: no main process"
systemctl --user stop "$unit" || fail "systemctl --user stop failed"
! kill -0 "$pid" 2>/dev/null || fail "the runner service outlived its stop"
# A unit whose process ended with another code than 0 (or by the signal) stays loaded as failed;
# one that ended well is unloaded.
if systemctl --user is-failed --quiet "$unit"; then
  why="$(show Result), status $(show ExecMainStatus)"
  systemctl --user reset-failed "$unit"
  fail "the runner service ended as a failed unit: $why"
fi
echo "systemd-run --user: the runner service reported ready and stopped on SIGTERM"
