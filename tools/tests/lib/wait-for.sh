# Sourced by the test scripts of whole programs, after their fail(). Waits for a condition under
# a clock deadline of WAIT_SECONDS (five minutes unless the script says less): a count of looks
# ends too soon on a loaded machine, where each look (a grep, xwininfo, xdotool) is slow. The
# limit only keeps a broken program from hanging the suite.
WAIT_SECONDS=${WAIT_SECONDS:-300}
wait_for() {
  local what=$1; shift
  local end=$((SECONDS + WAIT_SECONDS))
  while [ "$SECONDS" -lt "$end" ]; do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  "$@" && return 0
  fail "timed out waiting for $what"
  return 1
}
