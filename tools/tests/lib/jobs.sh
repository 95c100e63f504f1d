# Sourced by the test scripts that end processes they started in the background.
#
# bash reaps a background job the moment it ends, and its number is then free for any program of
# the machine: on a loaded machine the numbers go round within minutes, and a kill of an ended
# job's number ended test programs that happened to get it. So a job is signalled only while
# this shell still knows it as running; the job table is what tells, not the number.

# job_running PID: true while PID is a process of a background job of this shell that has not
# ended. Every process of a pipeline counts ($! is its last one, "jobs -p" tells its first).
job_running() {
  local first second _
  while read -r first second _; do
    case $first in
    \[*) [ "$second" = "$1" ] && return 0 ;;
    *) [ "$first" = "$1" ] && return 0 ;;
    esac
  done < <(jobs -lr)
  return 1
}

# signal_job PID [SIGNAL]: sends SIGNAL (TERM by default) to the job PID while it runs; false,
# and nothing sent, for a number that is not a running job of this shell.
signal_job() {
  job_running "$1" && kill -"${2:-TERM}" "$1" 2>/dev/null
}

# process_start PID: when the process started (clock ticks after boot), nothing for a number no
# process has. With its number it names one process for good, where the job table is out of
# reach: a subshell of a pipeline sees none of its shell's jobs, so job_running is false there.
process_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  set -- $stat
  echo "${20}"
}

# end_jobs PID...: SIGTERM to each that still runs, SIGKILL to what has not ended five seconds
# later, then waits for them all; a number that is no running job of this shell is left alone.
# Safe under errexit (the benchmarks' clean-ups run with it).
end_jobs() {
  local p left _
  for p in "$@"; do signal_job "$p" || true; done
  for _ in $(seq 50); do
    left=0
    for p in "$@"; do job_running "$p" && left=1; done
    [ $left = 0 ] && break
    sleep 0.1
  done
  for p in "$@"; do signal_job "$p" KILL || true; done
  for p in "$@"; do wait "$p" 2>/dev/null || true; done
  return 0
}
