#!/usr/bin/env bash
# The window programs as a person meets them: korvelan, krexplorer, runpad and kr-runner, each
# on a fresh profile under an X server of its own (1280 x 800), without a window manager and
# with openbox, at 96 and at 192 DPI (Xft.dpi). Each program's menus are walked by the keyboard
# as a user walks them (Alt, Right to the menu, Down to the item, Enter); every window that
# shows, the first one and each dialog an item opens, must lie inside the screen (a dialog's
# own layout keeps its buttons inside it, which the layer's suites check). The walk of every
# item runs without a window manager at 96 DPI; the other settings open each program and its
# last menu's first item (About). Screenshots of every window go to the shots folder, named
# after the setting, the program and the item, to be looked at.
#   tools/tests/window_walk_test.sh BUILD_DIR [SHOTS_DIR]
# Programs the desktop would start (a browser, pkexec, nft, systemctl) are stood in for by
# stubs that do nothing, so no item reaches outside the test.
set -uo pipefail
build=${1:?usage: window_walk_test.sh BUILD_DIR [SHOTS_DIR]}
build=$(cd "$build" && pwd)
shots=${2:-$build/window-walk}
for tool in Xvfb xdotool xprop xrdb import; do
  command -v "$tool" >/dev/null || { echo "window walk: $tool is missing (tools/install-deps installs it)" >&2; exit 1; }
done
declare -A program=(
  [korvelan]="$build/korvelan/korvelan"
  [krexplorer]="$build/krexplorer/krexplorer"
  [runpad]="$build/runpad/runpad"
  [kr-runner]="$build/kr-runner/kr-runner"
)
for p in "${!program[@]}"; do
  [ -x "${program[$p]}" ] || { echo "window walk: ${program[$p]} is not built" >&2; exit 1; }
done
own=$(mktemp -d "${TMPDIR:-/tmp}/kr-window-walk.XXXXXX") || exit 1
rm -rf "$shots"
mkdir -p "$shots" "$own/bin"
for stub in xdg-open xdg-email pkexec nft systemctl sudo firefox chromium sensible-browser; do
  printf '#!/bin/sh\nexit 0\n' >"$own/bin/$stub"
  chmod +x "$own/bin/$stub"
done
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

server_pid= wm_pid= app_pid=
display=
stop_all() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  app_pid= wm_pid= server_pid=
}
trap 'stop_all; rm -rf "$own"' EXIT

# wait_for SECONDS COMMAND...: until the command succeeds, at most that long.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  while ! "$@"; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.1
  done
  return 0
}

# start_server DPI WM: an X server on a display it chooses, Xft.dpi set, openbox when asked.
start_server() {
  local dpi=$1 wm=$2 fifo="$own/displayfd"
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi "$dpi" -nolisten tcp -noreset 3>"$fifo" >"$own/xvfb.log" 2>&1 &
  server_pid=$!
  local n
  read -r -t 20 n <"$fifo" || { fail "no X server started"; return 1; }
  display=":$n"
  export DISPLAY=$display
  echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
  if [ "$wm" = openbox ]; then
    command -v openbox >/dev/null || { fail "openbox is missing (tools/install-deps installs it)"; return 1; }
    openbox >"$own/openbox.log" 2>&1 &
    wm_pid=$!
    wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
      { fail "openbox did not start"; return 1; }
  fi
}

# The program's process and the processes it started (a program may run its window in one).
app_pids() {
  local todo=("$app_pid") p
  while [ ${#todo[@]} -gt 0 ]; do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    echo "$p"
    todo+=($(pgrep -P "$p" 2>/dev/null))
  done
}

# The program's shown windows, and of those the ones a window manager manages (normal windows
# and dialogs).
shown_windows() {
  local p
  for p in $(app_pids); do
    xdotool search --onlyvisible --pid "$p" --name '' 2>/dev/null
  done | sort -u
}
managed_windows() {
  local w
  for w in $(shown_windows); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q -E '_NORMAL|_DIALOG' && echo "$w"
  done | sort -u
}
has_windows() {
  [ -n "$(shown_windows)" ]
}

# check_window WINDOW NAME: inside the screen, and a screenshot of it.
check_window() {
  local w=$1 name=$2 X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  [ -n "${WIDTH:-}" ] || return 0
  echo "  $name: ${WIDTH}x${HEIGHT} at $X,$Y \"$(xdotool getwindowname "$w" 2>/dev/null)\""
  if [ "$X" -lt 0 ] || [ "$Y" -lt 0 ] || [ $((X + WIDTH)) -gt 1280 ] || [ $((Y + HEIGHT)) -gt 800 ]; then
    fail "$name: the window ${WIDTH}x${HEIGHT} at $X,$Y does not lie inside the 1280x800 screen"
  fi
  import -window root "$shots/$name.png" 2>/dev/null
}

# A picture that stands still: the window's pixels the same twice a moment apart.
settled() {
  import -window root "$own/a.png" 2>/dev/null
  sleep 0.3
  import -window root "$own/b.png" 2>/dev/null
  cmp -s "$own/a.png" "$own/b.png"
}

start_program() {
  local name=$1 profile="$own/profile-$1"
  rm -rf "$profile"
  mkdir -p "$profile/home" "$profile/platform" "$profile/config" "$profile/runtime" "$profile/data"
  chmod 700 "$profile/runtime"
  printf 'hello\n' >"$profile/data/hello.txt"
  printf 'x\n' >"$profile/data/日本語のファイル.txt"
  local args=()
  [ "$name" = krexplorer ] && args=("/conn=$profile/data")
  (cd "$profile" && exec env PATH="$own/bin:$PATH" HOME="$profile/home" KR_PLATFORM_ROOT="$profile/platform" \
    XDG_CONFIG_HOME="$profile/config" XDG_RUNTIME_DIR="$profile/runtime" BROWSER=true \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "${program[$name]}" "${args[@]}" \
    >"$profile/out.log" 2>&1 </dev/null) &
  app_pid=$!
}

gone_window=
window_gone() {
  ! shown_windows | grep -qx "$gone_window"
}

# close WINDOW: Escape, then Alt+F4, as a user gets out of a dialog.
close_window() {
  local w=$1
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus "$w" 2>/dev/null
  xdotool key Escape
  gone_window=$w
  wait_for 3 window_gone && return 0
  xdotool key alt+F4
  wait_for 3 window_gone
}

# A first-start set-up (the Connect set-up, a dialog over the main window) is left as a user
# leaves it; the main window comes after it.
leave_first_start() {
  local w
  for w in $(managed_windows); do
    if xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q _DIALOG ||
      xdotool getwindowname "$w" 2>/dev/null | grep -q 'Setup$'; then
      close_window "$w"
    fi
  done
  wait_for 20 has_windows
}

# True once the program's windows are not those it had before the keys (seen_before).
seen_before=
windows_changed() {
  [ "$(managed_windows)" != "$seen_before" ]
}

# walk SETTING NAME MENUS ITEMS: the program's menu items by the keyboard, the windows they open
# checked and closed again; the program started again when an item ended it.
walk() {
  local setting=$1 name=$2 menus=$3 items=$4 m i main before after w
  start_program "$name"
  if ! wait_for 60 has_windows; then
    # The runner shows nothing without jobs: it runs hidden, which is its normal state.
    kill -0 "$app_pid" 2>/dev/null || [ "$name" = kr-runner ] || fail "$setting $name: showed no window and ended"
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=
    return
  fi
  wait_for 10 settled
  for w in $(managed_windows); do
    check_window "$w" "$setting-$name-start-$w"
  done
  leave_first_start
  wait_for 10 settled
  for w in $(managed_windows); do
    check_window "$w" "$setting-$name-main-$w"
  done
  for ((m = 0; m < menus; m++)); do
    for ((i = 0; i < items; i++)); do
      [ "$setting" != none-96 ] && { m=$((menus - 1)); i=0; }
      if ! kill -0 "$app_pid" 2>/dev/null; then
        wait "$app_pid" 2>/dev/null
        start_program "$name"
        wait_for 60 has_windows || break 2
        leave_first_start
      fi
      main=$(managed_windows | head -1)
      [ -n "$main" ] || break 2
      before=$(managed_windows)
      xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus "$main" 2>/dev/null
      xdotool key alt
      for ((k = 0; k < m; k++)); do xdotool key Right; done
      xdotool key Down
      for ((k = 0; k < i; k++)); do xdotool key Down; done
      xdotool key Return
      seen_before=$before
      wait_for 3 windows_changed
      wait_for 5 settled
      after=$(managed_windows)
      for w in $after; do
        grep -qx "$w" <<<"$before" && continue
        check_window "$w" "$setting-$name-menu$m-item$i"
        close_window "$w" || fail "$setting $name: the window of menu $m item $i did not close by Escape or Alt+F4"
      done
      # A popup left open (an item that opens nothing) closes with Escape.
      xdotool key Escape Escape
      [ "$setting" != none-96 ] && break 2
    done
  done
  cp "$own/profile-$name/out.log" "$shots/$setting-$name.log" 2>/dev/null
  for p in $(app_pids); do kill "$p" 2>/dev/null; done
  wait "$app_pid" 2>/dev/null
  app_pid=
}

for setting in ${KR_WALK_SETTINGS:-none-96 openbox-96 none-192 openbox-192}; do
  wm=${setting%-*} dpi=${setting#*-}
  echo "== $setting"
  start_server "$dpi" "$wm" || { stop_all; continue; }
  walk "$setting" korvelan 6 14
  walk "$setting" krexplorer 4 11
  walk "$setting" runpad 1 1
  walk "$setting" kr-runner 1 1
  stop_all
done
echo "== screenshots in $shots"
[ $failures -eq 0 ] && echo "window walk: every window lay inside the screen" && exit 0
echo "window walk: $failures failures"
exit 1
