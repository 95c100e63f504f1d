#!/usr/bin/env bash
# kr-runner's local runner on a real X server (run it under tools/with-xvfb), driven as a person
# drives it: with trayer as the tray host its icon docks (xwininfo -tree), a right click opens
# its menu and Exit ends the runner with 0; with "/user-close=no" Exit is refused and the runner
# runs on until the session's end signal closes it. Without trayer the runner logs once that no
# tray host runs and runs on. With the fake logind on a private system bus, the computer's sleep
# stops a running job through the common frame code before the computer may sleep, and after
# the wake-up (and the pause the automatic runs wait then, cut short here) the job runs again.
#
#   x11_runner_tray_test.sh KR_RUNNER KR_FAKE_LOGIND KRCLI
# With KR_RUNNER_SHOTS set to a folder, the screenshots are kept there.
set -u
. "$(dirname "$0")/../../../tools/tests/lib/jobs.sh"
RUNNER=$(readlink -f "$1")
FAKE_LOGIND=$(readlink -f "$2")
KRCLI=$(readlink -f "$3")
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display (run it under tools/with-xvfb)"; exit 77; }
for tool in trayer xwininfo xdotool import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
T=$(mktemp -d /tmp/kr-runner-x11.XXXXXX)
SHOTS=${KR_RUNNER_SHOTS:-$T/shots}
mkdir -p "$SHOTS"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do signal_job "$p" KILL; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
export HOME=$T/home KR_PLATFORM_ROOT=$T/platform
mkdir -p "$HOME" "$KR_PLATFORM_ROOT"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
WAIT_SECONDS=${KR_TEST_WAIT_SECONDS:-60}
. "$(dirname "$0")/../../../tools/tests/lib/wait-for.sh"
log_of() { find "$1" -name '*.log' -exec cat {} + 2>/dev/null; }
logged() { log_of "$1" | grep -qF -- "$2"; }
# The tray icon's window: named by its tip.
icon_window() { xwininfo -root -tree | awk '/"\(Korvelan Runner\)"/ {print $1; exit}'; }
has_icon() { [ -n "$(icon_window)" ]; }
# The open menu: a viewable override-redirect window at the top of the root.
popup_window() {
  local w found=""
  for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    local info
    info=$(xwininfo -id "$w" 2>/dev/null)
    if grep -q "Map State: IsViewable" <<<"$info" && grep -q "Override Redirect State: yes" <<<"$info"; then
      found=$w
    fi
  done
  [ -n "$found" ] && echo "$found"
}
has_popup() { [ -n "$(popup_window)" ]; }
no_popup() { [ -z "$(popup_window)" ]; }
alive() { job_running "$1"; }
gone() { ! job_running "$1"; }
# Opens the tray menu and clicks its first entry (About) or its last (Exit); the menu's
# screenshot as $1.png.
choose_exit() { choose_entry "$1" last; }
choose_entry() {
  local icon popup geo x y w h
  icon=$(icon_window)
  xdotool mousemove --window "$icon" 8 8 click 3
  wait_for "the tray menu" has_popup || return 1
  popup=$(popup_window)
  import -window root "$SHOTS/$1.png"
  geo=$(xwininfo -id "$popup")
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geo")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geo")
  w=$(awk '/Width:/ {print $2}' <<<"$geo")
  h=$(awk '/Height:/ {print $2}' <<<"$geo")
  if [ "$2" = first ]; then
    xdotool mousemove $((x + w / 3)) $((y + 10)) click 1
  else
    xdotool mousemove $((x + w / 3)) $((y + h - 10)) click 1
  fi
  wait_for "the tray menu to close" no_popup
  xdotool mousemove 10 1000
}
start_runner() {
  local profile=$1; shift
  mkdir -p "$profile"
  "$RUNNER" /profile="$profile" /lo-runner /mini-progress=no "$@" >"$profile.out" 2>&1 &
  RUNNER_PID=$!
  PIDS+=("$RUNNER_PID")
}
exit_code() {
  local rc=0
  wait "$1" || rc=$?
  echo "$rc"
}

# ---- with trayer: the icon, its menu, Exit ----
start_trayer() {
  trayer --edge top --align right --widthtype request --height 24 --SetDockType false >>"$T/trayer.out" 2>&1 &
  TRAYER=$!
  PIDS+=("$TRAYER")
}
trayer_viewable() {
  local w
  for w in $(xdotool search --class trayer 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable" && return 0
  done
  return 1
}
# On a loaded machine a trayer started as the server came up ended with "cannot open display":
# one that ended is started again under the same deadline.
trayer_up() {
  if ! job_running "$TRAYER"; then
    start_trayer
    return 1
  fi
  trayer_viewable
}
server_up() { xwininfo -root >/dev/null 2>&1; }
wait_for "the X server" server_up
start_trayer
wait_for "trayer" trayer_up || { echo "---- trayer"; cat "$T/trayer.out"; }
P1=$T/p1
start_runner "$P1"
R1=$RUNNER_PID
wait_for "the runner's icon in trayer" has_icon
import -window root "$SHOTS/runner-docked.png"
xwininfo -root -tree | grep -q '"kr-runner" "KrRunnerMainFrame"' || fail "the hidden frame window is missing"
xwininfo -root -tree | awk '/KrRunnerMainFrame/ {print $1}' | while read -r f; do
  xwininfo -id "$f" | grep -q "Map State: IsUnMapped" || echo "visible" >"$T/frame-visible"
done
[ -f "$T/frame-visible" ] && fail "the main frame is shown"
# About: the box with the local runner's title, closed by its Close button.
about_window() { xwininfo -root -children | awk '/"About Korvelan Local Runner"/ {print $1; exit}'; }
has_about() { [ -n "$(about_window)" ]; }
no_about() { [ -z "$(about_window)" ]; }
# Its window is named before it is mapped and laid out: the click waits for a picture of it that
# stands still.
about_still() {
  local id picture
  id=$(about_window)
  [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" || return 1
  import -window "$id" "rgb:$T/about.rgb" 2>/dev/null && [ -s "$T/about.rgb" ] || return 1
  picture=$(md5sum <"$T/about.rgb")
  [ "$picture" = "${ABOUT_PICTURE:-}" ] && return 0
  ABOUT_PICTURE=$picture
  return 1
}
choose_entry runner-menu-about first
if wait_for "the About box" has_about && wait_for "the About box drawn" about_still; then
  about=$(about_window)
  import -window "$about" "$SHOTS/runner-about.png"
  geo=$(xwininfo -id "$about")
  ax=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geo")
  ay=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geo")
  aw=$(awk '/Width:/ {print $2}' <<<"$geo")
  ah=$(awk '/Height:/ {print $2}' <<<"$geo")
  xdotool mousemove $((ax + aw / 2)) $((ay + ah - 33)) click 1
  wait_for "the About box to close" no_about
  xdotool mousemove 10 1000
fi
logged "$P1" "Command: Help -> About" || fail "About was not logged"
alive "$R1" || fail "About ended the runner"
choose_exit runner-menu
wait_for "the runner to end after Exit" gone "$R1"
rc=$(exit_code "$R1")
[ "$rc" = 0 ] || fail "Exit ended the runner with $rc, not 0"
logged "$P1" "=== Close App received ===" || fail "no close logged"
logged "$P1" "+++ Wait Jobs" || fail "the close did not wait for the jobs"
logged "$P1" "no tray host runs" && fail "the tray host was not found"

# ---- with "/user-close=no": Exit is refused; the session's end closes it ----
P2=$T/p2
start_runner "$P2" /user-close=no
R2=$RUNNER_PID
wait_for "the second runner's icon" has_icon
choose_exit runner-menu-user-close-no
wait_for "the refusal" logged "$P2" "You cannot Close Korvelan Runner, not allowed by Administrator"
sleep 1
alive "$R2" || fail "the refused Exit ended the runner"
has_icon || fail "the refused Exit took the icon away"
signal_job "$R2" TERM
wait_for "the runner to end with the session" gone "$R2"
rc=$(exit_code "$R2")
[ "$rc" = 0 ] || fail "the session's end ended the runner with $rc, not 0"
logged "$P2" "=== Close App received ===" || fail "the session's end did not close the frame"
signal_job "$TRAYER"
wait "$TRAYER" 2>/dev/null

# ---- without a tray host ----
P3=$T/p3
start_runner "$P3"
R3=$RUNNER_PID
wait_for "the no-tray line" logged "$P3" "no tray host runs, so the runner has no tray icon and runs on hidden"
# Past its first steps (3 s, then every AutoJobQuantSec) it still runs, and said it once.
sleep 5
alive "$R3" || fail "the runner ended without a tray host"
n=$(log_of "$P3" | grep -c "no tray host runs")
[ "$n" = 1 ] || fail "the no-tray line was logged $n times"
import -window root "$SHOTS/runner-no-tray.png"
signal_job "$R3" TERM
wait_for "the runner without a tray to end" gone "$R3"

# ---- the computer's sleep and wake through the fake logind ----
mkdir -p "$T/bus"
mkfifo "$T/logind.in"
"$FAKE_LOGIND" "$T/bus" <"$T/logind.in" >"$T/logind.txt" 2>&1 &
PIDS+=("$!")
exec 7>"$T/logind.in"
wait_for "the fake logind's bus" grep -q "^ADDRESS=" "$T/logind.txt"
BUS=$(sed -n 's/^ADDRESS=//p' "$T/logind.txt")
# A job the runner starts at once, held in its pre-analyse program until the test lets it go.
P4=$T/p4
mkdir -p "$P4" "$T/l4" "$T/r4"
echo four >"$T/l4/f.txt"
mkfifo "$T/gate.fifo"
printf '#!/bin/sh\nif [ -e "%s/block" ]; then : >"%s/started"; read x <"%s/gate.fifo"; fi\nexit 0\n' \
  "$T" "$T" "$T" >"$T/pre.sh"
chmod +x "$T/pre.sh"
touch "$T/block"
rc=0
# On file change: its monitors, stopped for the sleep, start again after the wake's pause and
# their start brings a full run; a periodic trigger would wait its minute from the stopped run.
"$KRCLI" /profile="$P4" job-new J4 /f1="$T/l4" /f2="$T/r4" /on-file-change=sync /auto-unattended \
  /pre-analyze-action="$T/pre.sh" >"$T/job-new.out" 2>&1 || rc=$?
[ "$rc" = 255 ] || [ "$rc" = 0 ] || { fail "job-new J4 ended with $rc"; cat "$T/job-new.out"; }
# The automatic runs' pause after a wake-up cut from its minute to a few of the runner's 3-second
# steps.
WAKE_PAUSE=10
DBUS_SYSTEM_BUS_ADDRESS=$BUS KR_WAKE_PAUSE_SEC=$WAKE_PAUSE "$RUNNER" /profile="$P4" /lo-runner /mini-progress=no \
  >"$P4.out" 2>&1 &
R4=$!
PIDS+=("$R4")
wait_for "the runner's sleep delay lock" grep -q "INHIBIT sleep" "$T/logind.txt"
wait_for "J4's run held in its pre-analyse program" test -f "$T/started"
echo sleep >&7
wait_for "the sleep to stop the jobs" logged "$P4" "=== SleepWatcher: KrOnSleep received: Stopping ALL jobs ==="
sleep 1
# J4 has not ended yet: the computer may not sleep.
grep -q "RELEASED" "$T/logind.txt" && fail "the delay lock was let go while J4 still ran"
logged "$P4" "=== SleepWatcher: KrOnSleep: WENT TO SLEEP ===" && fail "the sleep did not wait for J4"
rm -f "$T/block"
echo go >"$T/gate.fifo"
wait_for "the jobs waited for before the sleep" logged "$P4" "=== SleepWatcher: KrOnSleep: WENT TO SLEEP ==="
wait_for "the delay lock let go" grep -q "RELEASED" "$T/logind.txt"
[ -f "$T/r4/f.txt" ] && fail "J4 synced although the computer went to sleep"
echo wake >&7
wait_for "the wake-up" logged "$P4" "=== SleepWatcher: Received KrOnWakeup: Reset Sleep Mode, as we are AWAKE now"
# The automatic runs wait their pause after the wake, J4 with them; then its monitors' start syncs.
wait_for "the automatic runs waiting after the wake" \
  logged "$P4" "=== Too little time passed since last wakeup, wait for $WAKE_PAUSE sec"
[ -f "$T/r4/f.txt" ] && fail "J4 synced within the pause after the wake"
wait_for "J4's run after the wake's pause" test -f "$T/r4/f.txt"
# That run was queued by the monitors' new start, once the pause was over.
log_of "$P4" | awk '/Too little time passed since last wakeup/ { w = NR }
  /J4: Scheduled to run by On File Change First Full Analyze Upon File Monitoring Start/ { s = NR }
  END { exit !(w > 0 && s > w) }' || fail "J4's run after the wake was not queued by its monitors' start after the pause"
alive "$R4" || fail "sleep and wake ended the runner"
signal_job "$R4" TERM
wait_for "the runner to end" gone "$R4"
exec 7>&-

if [ "$failures" -ne 0 ]; then
  for p in "$P1" "$P2" "$P3" "$P4"; do echo "---- $p"; log_of "$p" | tail -30; done
  exit 1
fi
echo "PASS"
