#!/usr/bin/env bash
# tools/resgen refuses damaged descriptions and art with the line they came from, and writes
# nothing then: tools/resgen-refusals.sh SOURCE_ROOT
set -uo pipefail
root=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
expect_refused() { # name, description text, what the message must say
  printf '%s\n' "$2" >"$dir/$1.nrc"
  if "$root/tools/resgen" "$dir/$1.nrc" "$dir/$1.cpp" 2>"$dir/$1.err"; then
    echo "resgen took $1"; fail=1
  elif grep -q Traceback "$dir/$1.err"; then
    echo "resgen's refusal of $1 is a traceback:"; cat "$dir/$1.err"; fail=1
  elif ! grep -q "$3" "$dir/$1.err"; then
    echo "resgen's message for $1 lacks '$3':"; cat "$dir/$1.err"; fail=1
  elif [ -e "$dir/$1.cpp" ]; then
    echo "resgen wrote $1.cpp although it refused"; fail=1
  fi
}
printf '\0\0\1\0\1\0\20\20\0\0\1\0\40\0\377\377\0\0\26\0\0\0' >"$dir/cut.ico"
printf 'BM' >"$dir/short.bmp"
expect_refused missing 'icon 1 nothere.ico' 'line 1: cannot read nothere.ico'
expect_refused cut 'icon 1 cut.ico' 'lies outside the file'
expect_refused bmp 'bitmap 2 short.bmp' 'not a BMP file'
expect_refused id 'rcdata 70000 cut.ico' 'not a resource id'
expect_refused twice $'string 5 "a"\nstring 5 "b"' 'given twice'
expect_refused menu $'menu 1\n  item "x" 1' 'no end'
expect_refused kind 'sound 1 a.wav' 'unknown resource kind'
expect_refused item-id $'menu 1\n  item "x" 1x\nend' "line 2: '1x' is no number"
expect_refused item-range $'menu 1\n  item "x" 70000\nend' 'line 2: the menu item id 70000 lies outside'
expect_refused accel-id $'accelerators 5\n  "O" 1x virtkey\nend' "line 2: '1x' is no number"
expect_refused accel-range $'accelerators 5\n  "O" 70000 virtkey\nend' 'line 2: the accelerator id 70000'
expect_refused accel-short $'accelerators 5\n  "O"\nend' 'line 2: KEY ID'
expect_refused coord $'dialog 6 a 0 10 10 "T"\nend' "line 1: 'a' is no number (dialog coordinate)"
expect_refused coord-range $'dialog 6 0 0 40000 10 "T"\nend' 'line 1: the dialog coordinate 40000'
expect_refused control-id $'dialog 6 0 0 10 10 "T"\n  control "a" 1x "Button" 0 0 0 1 1\nend' "line 2: '1x' is no number (control id)"
expect_refused control-coord $'dialog 6 0 0 10 10 "T"\n  control "a" 1 "Button" 0 0 0 1 40000\nend' 'line 2: the dialog coordinate 40000'
expect_refused string-alone 'string' 'line 1: string ID "TEXT"'
expect_refused menu-alone 'menu' 'line 1: menu NAME'
expect_refused accel-alone 'accelerators' 'line 1: accelerators NAME'
printf 'rcdata 3 cut.ico\nstring 7 "seven"\n' >"$dir/good.nrc"
"$root/tools/resgen" "$dir/good.nrc" "$dir/good.cpp" || { echo "resgen refused a good description"; fail=1; }
grep -q 'NerRegisterResources' "$dir/good.cpp" || { echo "no registration in the generated code"; fail=1; }
[ $fail = 0 ] && echo "resgen refusals passed"
exit $fail
