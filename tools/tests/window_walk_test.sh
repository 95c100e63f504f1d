#!/usr/bin/env bash
# The window programs as a person meets them: korvelan, krexplorer, runpad and kr-runner, each
# on a fresh profile under an X server of its own (1280 x 800), without a window manager and
# with openbox, at 96 and at 192 DPI (Xft.dpi). Each program's menus are walked by the keyboard
# as a user walks them (Alt, Right to the menu, Down to the item, Enter); every window that
# shows, the first one and each dialog an item opens, must lie inside the screen, and every push
# button shown in it, as a screen reader reads the program's windows (an accessibility bus of
# the test's own), inside the screen and inside its own window. korvelan makes its first job in
# its wizard, as a new user does, so that its main window and menus come. Dialogs whose text
# comes from outside are driven with a long one: korvelan's folder chooser after a failed connect
# to a long address, the explorer's address pane after one, and the explorer's new folder box
# naming a long folder. Every item is walked in every setting (KR_WALK_FULL names the settings
# that walk them all, the others open each program, its long texts and its last menu's last item,
# About). The settings run side by side, each on its own X server and bus. Screenshots of
# every window and what the screen reader read go to the shots folder, named after the setting,
# the program and the item, to be looked at.
#   tools/tests/window_walk_test.sh BUILD_DIR [SHOTS_DIR]
# Programs the desktop would start (a browser, pkexec, nft, systemctl) are stood in for by
# stubs that do nothing, so no item reaches outside the test.
set -uo pipefail
build=${1:?usage: window_walk_test.sh BUILD_DIR [SHOTS_DIR]}
build=$(cd "$build" && pwd)
shots=${2:-$build/window-walk}
root=$(cd "$(dirname "$0")/../.." && pwd)
reader=$root/ner-lib/platform-gui/tests/atspi/atspi-client.py
for tool in Xvfb xdotool xprop xrdb import dbus-daemon /usr/libexec/at-spi2-registryd; do
  command -v "$tool" >/dev/null || { echo "window walk: $tool is missing (tools/install-deps installs it)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  { echo "window walk: python3-pyatspi is missing (tools/install-deps installs it)" >&2; exit 1; }
declare -A program=(
  [korvelan]="$build/korvelan/korvelan"
  [krexplorer]="$build/krexplorer/krexplorer"
  [runpad]="$build/runpad/runpad"
  [kr-runner]="$build/kr-runner/kr-runner"
)
for p in "${!program[@]}"; do
  [ -x "${program[$p]}" ] || { echo "window walk: ${program[$p]} is not built" >&2; exit 1; }
done
# The items of each program's menus, menu by menu (runpad's one is its system menu).
declare -A menu_items=(
  [korvelan]="15 5 6 1 9 5"
  [krexplorer]="11 4 3 1"
  [runpad]="1"
  [kr-runner]="1"
)
# Items (menu:item) walked after all others: korvelan's View > Mini Mode and Tray Icon and
# Job > Exit put its main window away (to the tray, or minimised where no tray runs), where the
# keys cannot follow it.
declare -A walk_last=(
  [korvelan]="2:1 2:2 0:14"
)
screen_w=1280 screen_h=800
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
. "$root/tools/tests/lib/a11y-bus.sh"

# A long text from outside: a path of many long folder names.
long_path=$(printf 'a-folder-with-a-long-name-%02d/' $(seq 1 16))
long_path=${long_path%/}

server_pid= wm_pid= app_pid= app_start=
display= setting= work= dpi=96
stop_all() {
  [ -n "$app_pid" ] && signal_job "$app_pid" && wait "$app_pid" 2>/dev/null
  # openbox can take its SIGTERM as it goes to wait for the display and sleep on until the
  # display's next event: the display ends before the window manager is waited for.
  [ -n "$wm_pid" ] && signal_job "$wm_pid"
  [ -n "$server_pid" ] && signal_job "$server_pid"
  [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null
  stop_bus
  app_pid= wm_pid= server_pid=
}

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

# start_server DPI WM: an X server on a display it chooses, Xft.dpi set, openbox when asked,
# and the accessibility bus the programs publish to.
start_server() {
  local wm=$2 fifo="$work/displayfd"
  dpi=$1
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 ${screen_w}x${screen_h}x24 -dpi "$dpi" -nolisten tcp -noreset 3>"$fifo" >"$work/xvfb.log" 2>&1 &
  server_pid=$!
  local n
  read -r -t 20 n <"$fifo" || { fail "no X server started"; return 1; }
  display=":$n"
  export DISPLAY=$display
  echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
  if [ "$wm" = openbox ]; then
    command -v openbox >/dev/null || { fail "openbox is missing (tools/install-deps installs it)"; return 1; }
    openbox >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
      { fail "openbox did not start"; return 1; }
  fi
  start_bus "$work/bus"
}

# The program's process and the processes it started (a program may run its window in one);
# none once the program ended, as its number may be another's by then. Called inside pipelines,
# whose subshells see no jobs: the program is known by its number and its start.
app_pids() {
  local todo=() p
  [ -n "$app_pid" ] && [ -n "$app_start" ] && [ "$(process_start "$app_pid")" = "$app_start" ] && todo=("$app_pid")
  while [ ${#todo[@]} -gt 0 ]; do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    echo "$p"
    todo+=($(pgrep -P "$p" 2>/dev/null))
  done
}

# end_app: the program, through its job, and what it started, and waits for it. Its children
# are looked up just before; the program itself only while this shell still knows it as running.
end_app() {
  local p others
  others=$(app_pids | grep -vx "$app_pid")
  signal_job "$app_pid"
  for p in $others; do kill "$p" 2>/dev/null; done
  wait "$app_pid" 2>/dev/null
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
# in_reach WINDOW: shown, and its corner on the screen: a minimised window lies far off it, and
# openbox keeps a corner of one that lies off the screen in view (korvelan's main window in its
# tray mode where no tray runs), where the keys find no menu.
in_reach() {
  local X Y WIDTH HEIGHT
  shown_windows | grep -qx "$1" || return 1
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  [ -n "${WIDTH:-}" ] && [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ "$X" -lt $screen_w ] && [ "$Y" -lt $screen_h ]
}
has_managed_windows() {
  [ -n "$(managed_windows)" ]
}
# window_named REGEX: the program's first managed window whose title matches.
window_named() {
  local w
  for w in $(managed_windows); do
    xdotool getwindowname "$w" 2>/dev/null | grep -q -E "$1" && { echo "$w"; return 0; }
  done
  return 1
}
has_window_named() {
  window_named "$1" >/dev/null
}

# check_window WINDOW NAME: inside the screen, and a screenshot of it.
check_window() {
  local w=$1 name=$2 X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  [ -n "${WIDTH:-}" ] || return 0
  echo "  $name: ${WIDTH}x${HEIGHT} at $X,$Y \"$(xdotool getwindowname "$w" 2>/dev/null)\""
  if [ "$X" -lt 0 ] || [ "$Y" -lt 0 ] || [ $((X + WIDTH)) -gt $screen_w ] || [ $((Y + HEIGHT)) -gt $screen_h ]; then
    fail "$name: the window ${WIDTH}x${HEIGHT} at $X,$Y does not lie inside the ${screen_w}x${screen_h} screen"
  fi
  import -window root "$shots/$name.png" 2>/dev/null
  checked=$((checked + 1))
}

# The program's windows as a screen reader reads them, into FILE: lines
# "DEPTH ROLE|NAME|STATES|X,Y,W,H", the top-level windows at depth 1.
read_windows() {
  timeout 60 /usr/bin/python3 "$reader" tree "$1" >"$2" 2>&1
}

# The object fields of the reader's lines, for awk: depth, role, name, states and box, the
# window (depth 1) each lies in, and whether it is shown.
reader_awk='
  function shown(s) { return index("," s ",", ",showing,") && index("," s ",", ",visible,") }
  $0 == "end" { next }
  {
    sp = index($0, " "); depth = substr($0, 1, sp - 1) + 0
    n = split(substr($0, sp + 1), f, "|")
    if (n < 4 || split(f[n], e, ",") != 4) next
    role = f[1]; states = f[n - 1]; name = f[2]
    for (k = 3; k <= n - 2; k++) name = name "|" f[k]
    x = e[1] + 0; y = e[2] + 0; w = e[3] + 0; h = e[4] + 0
    if (depth == 1) { top = name; tx = x; ty = y; tw = w; th = h; topshown = shown(states) }
  }'

# check_buttons PROGRAM WHERE: every push button shown in the program's windows, as the screen
# reader reads them, lies inside the screen and inside its own window; what it read is kept
# beside the screenshots.
check_buttons() {
  local name=$1 where=$2 tree="$shots/$2.reader.txt" line
  if ! read_windows "$name" "$tree"; then
    fail "$where: the screen reader could not read $name's windows: $(tail -n 2 "$tree")"
    return
  fi
  while IFS= read -r line; do
    [ -n "$line" ] && fail "$where: $line"
  done < <(awk -v W=$screen_w -v H=$screen_h "$reader_awk"'
    depth >= 2 && role == "push button" && shown(states) && topshown {
      b = "the button \"" name "\" (" w "x" h " at " x "," y ")"
      if (w <= 0 || h <= 0) next
      if (x < 0 || y < 0 || x + w > W || y + h > H) print b " lies outside the " W "x" H " screen"
      else if (x < tx || y < ty || x + w > tx + tw || y + h > ty + th)
        print b " lies outside its window \"" top "\" (" tw "x" th " at " tx "," ty ")"
    }' "$tree")
}

# find_object PROGRAM WINDOW ROLE NAME: "X Y W H" of the first shown object of that role (any
# with "*") whose name holds NAME, in the shown window whose name begins with WINDOW.
find_object() {
  read_windows "$1" "$work/found.txt" || return 1
  awk -v win="$2" -v want="$3" -v text="$4" "$reader_awk"'
    depth >= 2 && topshown && index(top, win) == 1 && (want == "*" || role == want) &&
      index(name, text) && shown(states) && w > 0 && h > 0 { print x, y, w, h; found = 1; exit }
    END { exit !found }' "$work/found.txt"
}
has_object() {
  find_object "$@" >/dev/null
}
# click_object PROGRAM WINDOW ROLE NAME [DX DY]: a click on the object, at its middle or that far
# into it (in 96 DPI pixels).
click_object() {
  local x y w h at
  at=$(find_object "$1" "$2" "$3" "$4") || return 1
  read -r x y w h <<<"$at"
  if [ $# -ge 6 ]; then
    xdotool mousemove $((x + $5 * dpi / 96)) $((y + $6 * dpi / 96)) click 1
  else
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  fi
}

# A picture that stands still: the window's pixels the same twice a moment apart.
settled() {
  import -window root "$work/a.png" 2>/dev/null
  sleep 0.3
  import -window root "$work/b.png" 2>/dev/null
  cmp -s "$work/a.png" "$work/b.png"
}

start_program() {
  local name=$1 profile="$work/profile-$1"
  rm -rf "$profile"
  mkdir -p "$profile/home" "$profile/platform" "$profile/config" "$profile/runtime" "$profile/data/$long_path"
  chmod 700 "$profile/runtime"
  printf 'hello\n' >"$profile/data/hello.txt"
  printf 'x\n' >"$profile/data/日本語のファイル.txt"
  local args=()
  [ "$name" = krexplorer ] && args=("/conn=$profile/data/$long_path")
  (cd "$profile" && exec env PATH="$own/bin:$PATH" HOME="$profile/home" KR_PLATFORM_ROOT="$profile/platform" \
    XDG_CONFIG_HOME="$profile/config" XDG_RUNTIME_DIR="$profile/runtime" BROWSER=true \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "${program[$name]}" "${args[@]}" \
    >"$profile/out.log" 2>&1 </dev/null) &
  app_pid=$!
  app_start=$(process_start "$app_pid")
}

gone_window=
window_gone() {
  ! shown_windows | grep -qx "$gone_window"
}

# focus_window WINDOW: the window active, as a user makes it: through the window manager, else by
# a click on its caption, which also takes the keys from a popup the program left open (the first
# job's hint balloon over korvelan's main window). Under a window manager a click on the caption
# starts a move of the window, which takes the keys. Under a window manager the pointer goes to
# the caption too: a menu that drops under a pointer left over it (the last click, inside a
# window as large as the screen at 192 DPI) selects the item there, and the Downs count from it.
focus_window() {
  local w=$1 X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  if [ -n "$wm_pid" ]; then
    [ -n "${WIDTH:-}" ] && xdotool mousemove $((X + WIDTH / 3)) $((Y + 10 * dpi / 96))
    xdotool windowactivate --sync "$w" 2>/dev/null && return 0
  else
    [ -n "${WIDTH:-}" ] && xdotool mousemove $((X + WIDTH / 3)) $((Y + 10 * dpi / 96)) click 1
  fi
  xdotool windowfocus "$w" 2>/dev/null
}

# close WINDOW: Escape, then Alt+F4, as a user gets out of a dialog.
close_window() {
  local w=$1
  focus_window "$w"
  xdotool key Escape
  gone_window=$w
  wait_for 3 window_gone && return 0
  xdotool key alt+F4
  wait_for 3 window_gone
}

# A first-start set-up (the Connect set-up) is left as a user leaves it; korvelan then asks for
# its first job, which is named and made (its main window comes with it); the program's windows
# are checked as they come.
leave_first_start() {
  local name=$1 w
  # korvelan's first start is its Connect set-up, which may come a moment after a window of its own.
  [ "$name" = korvelan ] && { wait_for 30 has_window_named 'Setup$' || fail "$setting korvelan: no Connect set-up at the first start"; }
  wait_for 10 settled
  for w in $(managed_windows); do
    check_window "$w" "$setting-$name-start-$w"
  done
  check_buttons "$name" "$setting-$name-start"
  for w in $(managed_windows); do
    xdotool getwindowname "$w" 2>/dev/null | grep -q 'Setup$' && close_window "$w"
  done
  if [ "$name" = korvelan ]; then
    wait_for 30 has_window_named '^New Korvelan Job$' || { fail "$setting korvelan: the new job wizard did not come"; return 1; }
    w=$(window_named '^New Korvelan Job$')
    wait_for 10 settled
    focus_window "$w"
    xdotool type --delay 30 Walk
    xdotool key Return
    wait_for 60 has_window_named '^Korvelan - Walk$' || { fail "$setting korvelan: no main window came with the first job"; return 1; }
  fi
  wait_for 20 has_windows
}

# True once the program's windows are not those it had before the keys (seen_before).
seen_before=
windows_changed() {
  [ "$(managed_windows)" != "$seen_before" ]
}

# check_new WHERE: the windows not among those the program's main state had (home) are checked
# and closed again.
home=
check_new() {
  local where=$1 w opened=
  for w in $(managed_windows); do
    grep -qx "$w" <<<"$home" && continue
    check_window "$w" "$where"
    opened=1
  done
  [ -n "$opened" ] && check_buttons "$name" "$where"
  # The newest first: a message over a progress window closes before the window it stands over,
  # which goes away with it or by its own Escape after.
  for w in $(managed_windows | sort -rn); do
    grep -qx "$w" <<<"$home" && continue
    shown_windows | grep -qx "$w" || continue
    close_window "$w" || fail "$where: the window $w did not close by Escape or Alt+F4"
  done
}

# Long texts from outside. korvelan: the left folder's chooser connects to an address of many
# long folder names on a port nothing listens on; its error names the whole address.
long_texts_korvelan() {
  local w
  click_object korvelan 'Korvelan - Walk' label 'Please click here' || { fail "$setting korvelan: no side pane to click"; return; }
  wait_for 30 has_window_named '^Left Folder' || { fail "$setting korvelan: the folder chooser did not come"; return; }
  w=$(window_named '^Left Folder')
  wait_for 10 settled
  # The first kind (My Computer) takes an address of any kind.
  click_object korvelan 'Left Folder' panel '' 40 12
  wait_for 30 has_object korvelan 'Left Folder' text '' || { fail "$setting korvelan: the folder chooser showed no address"; return; }
  click_object korvelan 'Left Folder' text ''
  xdotool key ctrl+a
  xdotool type --delay 2 "ftp://127.0.0.1:9/$long_path"
  xdotool key Return
  wait_for 60 has_object korvelan 'Left Folder' '*' 'Cannot connect' ||
    fail "$setting korvelan: the folder chooser told of no failed connect"
  wait_for 10 settled
  check_window "$w" "$setting-korvelan-long-address"
  check_buttons korvelan "$setting-korvelan-long-address"
  close_window "$w" || fail "$setting korvelan: the folder chooser did not close"
}

# krexplorer, on a folder of a long path: its new folder box names that path, and its address
# pane tells of a failed connect to an address of many long names.
long_texts_krexplorer() {
  local w main
  main=$(window_named '^Korvelan Explorer')
  click_object krexplorer 'Korvelan Explorer' 'push button' 'New Folder' || { fail "$setting krexplorer: no New Folder button"; return; }
  wait_for 30 has_window_named '^New Folder' || { fail "$setting krexplorer: the new folder box did not come"; return; }
  w=$(window_named '^New Folder')
  wait_for 10 settled
  check_window "$w" "$setting-krexplorer-long-folder-box"
  check_buttons krexplorer "$setting-krexplorer-long-folder-box"
  close_window "$w" || fail "$setting krexplorer: the new folder box did not close"
  click_object krexplorer 'Korvelan Explorer' text '' || { fail "$setting krexplorer: no address to click"; return; }
  xdotool key ctrl+a
  xdotool type --delay 2 "ftp://walker@127.0.0.1:9/$long_path"
  xdotool key Return
  wait_for 60 has_object krexplorer 'Korvelan Explorer' '*' 'Cannot connect' ||
    fail "$setting krexplorer: the address pane told of no failed connect"
  wait_for 10 settled
  check_window "$main" "$setting-krexplorer-long-address"
  check_buttons krexplorer "$setting-krexplorer-long-address"
}

# walk NAME FULL: the program's menu items by the keyboard (each one when FULL, else the last
# menu's first), the windows they open checked and closed again; the program started again when
# an item ended it.
walk() {
  local name=$1 full=$2 counts m i k main
  counts=(${menu_items[$name]})
  start_program "$name"
  if ! wait_for 60 has_managed_windows; then
    # The runner shows nothing without jobs: it runs hidden, which is its normal state.
    if [ "$name" != kr-runner ]; then
      job_running "$app_pid" && fail "$setting $name: showed no window within a minute" ||
        fail "$setting $name: showed no window and ended"
    fi
    signal_job "$app_pid"
    wait "$app_pid" 2>/dev/null
    app_pid=
    return
  fi
  leave_first_start "$name"
  wait_for 10 settled
  for w in $(managed_windows); do
    check_window "$w" "$setting-$name-main-$w"
  done
  check_buttons "$name" "$setting-$name-main"
  home=$(managed_windows)
  case $name in
    korvelan) long_texts_korvelan ;;
    krexplorer) long_texts_krexplorer ;;
  esac
  # The items in menu order, those that hide the main window walked last.
  local plan=() item last=" ${walk_last[$name]:-} "
  for ((m = 0; m < ${#counts[@]}; m++)); do
    for ((i = 0; i < counts[m]; i++)); do
      [[ $last == *" $m:$i "* ]] || plan+=("$m:$i")
    done
  done
  plan+=(${walk_last[$name]:-})
  [ "$full" = 1 ] || plan=("$((${#counts[@]} - 1)):$((counts[-1] - 1))")
  for item in "${plan[@]}"; do
    m=${item%:*} i=${item#*:}
    # An item that ended the program or hid its main window starts it again.
    if ! job_running "$app_pid" || ! in_reach "$(head -1 <<<"$home")"; then
      end_app
      start_program "$name"
      wait_for 60 has_managed_windows || { fail "$setting $name: showed no window when started again"; break; }
      leave_first_start "$name" || break
      wait_for 10 settled
      home=$(managed_windows)
    fi
    # A window that came late after the item before is checked and closed first.
    check_new "$setting-$name-menu$m-item$i-before"
    main=$(head -1 <<<"$home")
    [ -n "$main" ] || break
    focus_window "$main"
    xdotool key alt
    for ((k = 0; k < m; k++)); do xdotool key Right; done
    # Down opens the menu on its first item, as the keyboard opens every menu bar's.
    xdotool key Down
    for ((k = 0; k < i; k++)); do xdotool key Down; done
    xdotool key Return
    seen_before=$home
    wait_for 2 windows_changed
    wait_for 5 settled
    check_new "$setting-$name-menu$m-item$i"
    # A popup left open (an item that opens nothing) closes with Escape.
    xdotool key Escape Escape
  done
  cp "$work/profile-$name/out.log" "$shots/$setting-$name.log" 2>/dev/null
  end_app
  app_pid=
}

# run_setting SETTING: the four programs under the setting's X server; the status tells whether
# all passed.
run_setting() {
  setting=$1 work=$own/$1 checked=0
  local wm=${1%-*} full=0
  mkdir -p "$work"
  trap 'stop_all' EXIT
  case " ${KR_WALK_FULL:-$1} " in *" $setting "*) full=1 ;; esac
  echo "== $setting"
  start_server "${setting#*-}" "$wm" || exit 1
  walk korvelan $full
  walk krexplorer $full
  walk runpad $full
  walk kr-runner $full
  [ "$checked" -gt 0 ] || fail "$setting: no window was checked"
  echo "== $setting: $SECONDS s, $checked windows checked"
  exit $((failures > 0))
}

runs=()
for s in ${KR_WALK_SETTINGS:-none-96 openbox-96 none-192 openbox-192}; do
  (run_setting "$s") >"$own/$s.out" 2>&1 &
  runs+=("$s:$!")
done
# Only the settings still running when the script is stopped early: the others were waited for,
# and their numbers are free for any program.
trap 'for r in "${runs[@]}"; do signal_job "${r#*:}"; done; rm -rf "$own"' EXIT
for r in "${runs[@]}"; do
  wait "${r#*:}" || failures=$((failures + 1))
  cat "$own/${r%%:*}.out"
done
echo "== screenshots in $shots"
[ $failures -eq 0 ] && echo "window walk: every window and its buttons lay inside the screen" && exit 0
echo "window walk: $failures settings failed"
exit 1
