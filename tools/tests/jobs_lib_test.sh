#!/usr/bin/env bash
# The ends of background jobs in tools/tests/lib/jobs.sh and the scripts' stops built on it: a
# job that already ended is not signalled, even when its number is by then another process's.
# Runs in a process number space of its own, where the next number can be chosen, so the ended
# job's number is given to a stranger on purpose.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${KR_IN_OWN_PIDS:-}" ]; then
  unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null ||
    { echo "jobs lib: no process number space can be made here; skipped"; exit 77; }
  exec env KR_IN_OWN_PIDS=1 unshare --user --map-root-user --pid --fork --mount-proc "$0" "$@"
fi
. "$root/tools/tests/lib/jobs.sh"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# until_ended PID: waits (a minute at most) until the shell reaped the job, without waiting for
# it, as a script that signals it later has not.
until_ended() {
  local until=$((SECONDS + 60))
  while job_running "$1"; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.01
  done
}

# alive PID: the process runs (an ended one that nobody reaped yet does not count).
alive() {
  local state
  read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" && [ "$state" != Z ]
}

# endless: a program that runs until it is signalled, with no end or time of its own.
endless() { exec tail -f /dev/null; }

# stranger_on PID: starts a process that is no job of this shell with the number PID; its number
# is printed. The number space is this test's own, so the next number is the one asked for.
stranger_on() {
  echo $(($1 - 1)) >/proc/sys/kernel/ns_last_pid
  setsid tail -f /dev/null </dev/null >/dev/null 2>&1 &
  echo $!
}

# A running job is signalled.
(endless) &
live=$!
job_running "$live" || fail "a running job counts as ended"
signal_job "$live" || fail "a running job was not signalled"
wait "$live"
[ $? -eq $((128 + 15)) ] || fail "the running job did not get SIGTERM"

# A job that ended is not, and the process that took its number lives on.
sleep 0 &
gone=$!
until_ended "$gone" || fail "the short job did not end"
stranger=$(stranger_on "$gone")
if [ "$stranger" != "$gone" ]; then
  fail "the stranger got $stranger, not the ended job's $gone"
else
  job_running "$gone" && fail "the stranger on an ended job's number counts as the job"
  signal_job "$gone" && fail "signal_job said it signalled an ended job"
  alive "$stranger" || fail "signal_job ended the stranger on an ended job's number"
fi
kill "$stranger" 2>/dev/null

# The peers' stop: a peer that ended by itself before the stop is not signalled.
. "$root/tools/test-peers/peers.sh"
kr_peer_start port python3 "$root/tools/test-peers/tcp-script.py" '[]' || fail "the peer did not start"
peer=${kr_peer_pids[0]}
# The peer's end, as an idle peer's or one whose client went: its input closed early.
for fd in "${kr_peer_fds[@]}"; do exec {fd}>&-; done
kr_peer_fds=()
until_ended "$peer" || fail "the peer did not end at the end of its input"
stranger=$(stranger_on "$peer")
[ "$stranger" = "$peer" ] || fail "the stranger got $stranger, not the ended peer's $peer"
kr_peers_stop
alive "$stranger" || fail "kr_peers_stop ended the stranger on its ended peer's number"
kill "$stranger" 2>/dev/null

# end_jobs: a job that shrugs off SIGTERM is killed, and the stranger on an ended job's number is
# left alone.
(trap "" TERM; endless) &
stubborn=$!
sleep 0 &
gone=$!
until_ended "$gone" || fail "the short job did not end"
stranger=$(stranger_on "$gone")
[ "$stranger" = "$gone" ] || fail "the stranger got $stranger, not the ended job's $gone"
end_jobs "$stubborn" "$gone"
job_running "$stubborn" && fail "end_jobs left a job that ignores SIGTERM running"
alive "$stubborn" && fail "the job that ignores SIGTERM still runs after end_jobs"
alive "$stranger" || fail "end_jobs ended the stranger on an ended job's number"
kill "$stranger" 2>/dev/null

# process_start: the running job's mark is read alike inside a pipeline, where the job table is
# out of reach (job_running is false there).
(endless) &
live=$!
mark=$(process_start "$live")
[ -n "$mark" ] || fail "a running job has no start"
inside=$(true | { process_start "$live"; })
[ "$inside" = "$mark" ] || fail "the start read inside a pipeline differs: $inside against $mark"
kill "$live"
wait "$live" 2>/dev/null
[ $failures -eq 0 ] && echo "jobs lib: ended jobs are left alone" && exit 0
exit 1
