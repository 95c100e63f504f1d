# Sourced by the runner's scripts, after their fail(). Waits for a condition under a clock
# deadline: a count of looks stretches with a loaded machine's slow looks and ends too soon where
# each look is slow, and the limit only keeps a broken runner from hanging the suite.
WAIT_FOR_SECS=${WAIT_FOR_SECS:-300}
wait_for() {
  local what=$1; shift
  local end=$((SECONDS + WAIT_FOR_SECS))
  while [ "$SECONDS" -lt "$end" ]; do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  "$@" && return 0
  fail "timed out waiting for $what"
  return 1
}
