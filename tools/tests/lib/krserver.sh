# Sourced by the test scripts that run a kr-server of their own on ports they tell it: free_port
# and server_listens, the wait for the server's start line, and the start made again on new ports.
. "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"
. "$(dirname "${BASH_SOURCE[0]}")/free-port.sh"

# krserver_started LOG PID: true once the server of the process writes its start line to LOG
# within a minute; false when it could not bind, ended, or took longer.
krserver_started() {
  for _ in $(seq 1 600); do
    grep -q "=== Server Has Started ===\|Cannot Bind Servers" "$1" && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "=== Server Has Started ===" "$1"
}

# krserver_start SETTINGS LOG COMMAND...: COMMAND, a kr-server whose profile the caller's function
# SETTINGS tells new ports (and puts them into the array KRSERVER_PORTS), started in the background
# with its output in LOG; true once it wrote its start line and listens on every one of those
# ports, with KRSERVER_PID its process. A port that another program took between the pick and the
# bind fails the start: it is made again, with new ports, three times in all; false after that,
# with LOG telling the last start.
krserver_start() {
  local settings=$1 log=$2 try
  shift 2
  for try in 1 2 3; do
    KRSERVER_PORTS=()
    "$settings" || return 1
    "$@" >"$log" 2>&1 &
    KRSERVER_PID=$!
    krserver_started "$log" "$KRSERVER_PID" && server_listens "$KRSERVER_PID" "${KRSERVER_PORTS[@]}" && return 0
    signal_job "$KRSERVER_PID"
    wait "$KRSERVER_PID" 2>/dev/null
    KRSERVER_PID=
    [ "$try" -lt 3 ] && echo "kr-server did not start on the ports ${KRSERVER_PORTS[*]} (try $try): $(tail -3 "$log")"
  done
  return 1
}
