#!/usr/bin/env bash
# make demo-gui's scenes (tools/demo-gui) against a build's programs, into a folder of the test's
# own, each under an X server of its own, as make demo-gui runs them:
#   tools/tests/demo_gui_test.sh BUILD_DIR [KEEP_DIR]
# (with KEEP_DIR the scenes' folders, their screenshots among them, stay there to be looked at)
# Every scene ends with 0; every screenshot a scene says it wrote is a PNG inside the 1280 x 1024
# screen, no sliver, of more than a handful of colours, and none is written twice (the second
# over the first); the programs' scenes wrote the shots
# their headers name; korvelan's resolved the conflict as the left side said; the explorer's shows
# the frame with its bookmark pane beside its file view, both shown, as a screen reader reads the
# window at the screenshot (an accessibility bus of the test's own), over the demo folder it listed.
#
# As root every scene runs as root, and the programs' scenes (the ones whose first start depends
# on the user) run at the same time as an ordinary user (uid 65534) with a home of its own; as
# another user, every scene runs as that user. Nothing is left running: each half stops its bus,
# and any process that still names the half's folder is ended.
set -uo pipefail
build=$(cd "${1:?usage: demo_gui_test.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in xvfb-run xdotool xprop import identify dbus-daemon /usr/libexec/at-spi2-registryd; do
  command -v "$tool" >/dev/null || { echo "demo-gui test: $tool is missing (tools/install-deps installs it)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  { echo "demo-gui test: python3-pyatspi is missing (tools/install-deps installs it)" >&2; exit 1; }
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The processes whose command line names the folder, found through /proc; our own shell left out.
naming() {
  local p
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" = $$ ] && continue
    { tr '\0' '\n' <"$p/cmdline"; } 2>/dev/null | grep -qF "$1" && echo "${p#/proc/}"
  done
}

. "$root/tools/tests/lib/a11y-bus.sh"

# check_png WHO FILE: a PNG inside the screen, at least 64 x 32, of more than 16 colours.
check_png() {
  local who=$1 f=$2 facts format w h colours
  [ -f "$f" ] || { fail "$who: the screenshot $f it named is not there"; return; }
  facts=$(identify -format '%m %w %h %k' "$f" 2>&1) || { fail "$who: $f is no picture: $facts"; return; }
  read -r format w h colours <<<"$facts"
  [ "$format" = PNG ] || fail "$who: $f is $format, not PNG"
  if [ "$w" -lt 64 ] || [ "$h" -lt 32 ] || [ "$w" -gt 1280 ] || [ "$h" -gt 1024 ]; then
    fail "$who: $f is ${w}x$h, not a window inside the 1280x1024 screen"
  fi
  [ "$colours" -gt 16 ] || fail "$who: $f has $colours colours: blank"
}

# The explorer's window as the screen reader read it (lines "DEPTH ROLE|NAME|STATES|X,Y,W,H"):
# the frame over the demo folder; inside it a shown pane holding the bookmark list (a list with
# its Name column) and, wholly right of that pane, the shown file view with its file tree, each
# pane a real part of the frame's height.
check_explorer_tree() {
  local who=$1 tree=$2 demo=$3 verdict
  [ -s "$tree" ] || { fail "$who: no screen reader's view of the explorer's window"; return; }
  verdict=$(awk -F'|' -v title="Korvelan Explorer - file://$demo" '
    function shown(s) { return index("," s ",", ",showing,") && index("," s ",", ",visible,") }
    $1 == "end" { next }
    {
      depth = $1 + 0; role = substr($1, index($1, " ") + 1)
      split($4, e, ","); up[depth] = NR; x[NR] = e[1]; w[NR] = e[3]; h[NR] = e[4]; ok[NR] = shown($3)
      if (depth == 1 && role == "frame" && $2 == title) frame = NR
      if (role == "dialog" && $2 == "FileView" && ok[NR]) view = NR
      if (role == "panel" && $2 == "FileTree" && ok[NR]) files = NR
      if (role == "list" && ok[NR]) { list = NR; listdepth = depth }
      if (role == "column header" && $2 == "Name" && list && depth == listdepth + 1 && up[listdepth] == list)
        pane = up[listdepth - 1]
    }
    END {
      if (!frame) { print "no frame titled " title; exit }
      if (!view || !files) { print "no shown file view with its file tree"; exit }
      if (!pane || !ok[pane]) { print "no shown pane holding the bookmark list"; exit }
      if (x[pane] < x[frame] || x[pane] + w[pane] > x[view] || x[view] + w[view] > x[frame] + w[frame])
        { print "the bookmark pane (x " x[pane] " width " w[pane] ") is not left of the file view (x " x[view] " width " w[view] ") inside the frame"; exit }
      if (w[pane] < 100 || w[view] < 200 || h[pane] < h[frame] / 2 || h[view] < h[frame] / 2)
        { print "a pane is too small: bookmark pane " w[pane] "x" h[pane] ", file view " w[view] "x" h[view]; exit }
      print "ok"
    }' "$tree")
  [ "$verdict" = ok ] || fail "$who: the explorer's window: $verdict; the screen reader read:$(printf '\n'; cat "$tree")"
}

# half WHO DIR [SCENE...]: the scenes (all without a name) as the user this runs as, into DIR.
half() {
  local who=$1 dir=$2 out=$2/out scene rc log f started
  shift 2
  start_bus "$dir/bus" || return
  unset DISPLAY
  export KR_DEMO_GUI_OUT=$out
  local runs=("$@")
  [ ${#runs[@]} -gt 0 ] || runs=(all)
  for scene in "${runs[@]}"; do
    log=$dir/$scene.log
    rc=0 started=$SECONDS
    if [ "$scene" = all ]; then "$root/tools/demo-gui" "$build" >"$log" 2>&1 || rc=$?
    else "$root/tools/demo-gui" "$build" "$scene" >"$log" 2>&1 || rc=$?; fi
    echo "$who: tools/demo-gui $scene ended with $rc after $((SECONDS - started)) s"
    [ $rc = 0 ] || fail "$who: tools/demo-gui $scene ended with $rc; its output ends:$(printf '\n'; tail -n 25 "$log")"
  done
  stop_bus
  # What each scene said it wrote, as a path of the tree or an absolute one.
  local said
  said=$(cat "$dir"/*.log | sed -n -e 's/^== screenshot: //p' -e 's/^snapshot [^ ]* in //p' |
    while read -r f; do case $f in /*) echo "$f" ;; *) echo "$root/$f" ;; esac; done)
  [ -n "$said" ] || fail "$who: no scene named a screenshot"
  # A picture named twice was written over by the second.
  for f in $(sort <<<"$said" | uniq -d); do
    fail "$who: the scenes wrote the screenshot $f twice, the first one lost"
  done
  while read -r f; do
    [ -n "$f" ] && check_png "$who" "$f"
  done <<<"$said"
  for f in korvelan-1-wizard korvelan-2-named korvelan-3-made korvelan-4-start korvelan-5-analysed \
    korvelan-6-left-wins korvelan-7-synced explorer runner-progress runner-tray runner-menu; do
    grep -qx "$out/shots/$f.png" <<<"$said" || fail "$who: no scene named the screenshot shots/$f.png"
  done
  grep -q "^the report, edited on the left" "$out/korvelan/right/report.txt" 2>/dev/null ||
    fail "$who: korvelan's Left Side Wins and Sync did not bring the left's report to the right"
  grep -qs "Analysis completed in" "$out/korvelan/profile"/Korvelan*.log "$out/korvelan/profile"/*/Korvelan*.log ||
    fail "$who: korvelan's log tells of no finished analysis"
  check_explorer_tree "$who" "$out/explorer/window-tree.txt" "$out/explorer/demo"
  for f in $(naming "$dir/"); do
    fail "$who: process $f ($(tr '\0' ' ' <"/proc/$f/cmdline" 2>/dev/null)) still runs after the scenes"
    kill -9 "$f" 2>/dev/null
  done
}

trap 'stop_bus' EXIT
if [ "${1:-}" ] && [ "${2:-}" = --half ]; then
  # The ordinary user's half, started by the root run below.
  half "${4:?}" "${3:?}" korvelan explorer runner
  exit $((failures > 0))
fi

if [ -n "${2:-}" ]; then
  own=$(mkdir -p "$2" && cd "$2" && pwd) || exit 1
  rm -rf "${own:?}/$(id -un)" "$own/user"
else
  own=$(mktemp -d "${TMPDIR:-/tmp}/kr-demo-gui-test.XXXXXX") || exit 1
  trap 'stop_bus; rm -rf "$own"' EXIT
fi
chmod 755 "$own"
# As root the ordinary user's half runs beside root's: each has its folder, bus and X servers.
user_pid=
if [ "$(id -u)" = 0 ]; then
  user=$own/user
  mkdir -p "$user/home" "$user/tmp"
  chown -R 65534:65534 "$user"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$user/home" TMPDIR="$user/tmp"
    USER=nobody LOGNAME=nobody)
  if ! "${as_user[@]}" sh -c "test -x '$build/korvelan/korvelan' && test -r '$root/tools/demo-gui'"; then
    fail "uid 65534 cannot reach the build's programs and the tree's scripts ($build, $root)"
  else
    "${as_user[@]}" "$0" "$build" --half "$user" "uid 65534" >"$own/user.out" 2>&1 &
    user_pid=$!
  fi
fi
half "$(id -un)" "$own/$(id -un)"
if [ -n "$user_pid" ]; then
  wait "$user_pid" || failures=$((failures + 1))
  cat "$own/user.out"
fi
[ $failures = 0 ] && echo "demo-gui test: every scene passed" || echo "demo-gui test: $failures failures"
[ $failures = 0 ]
