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
printf 'rcdata 3 cut.ico\nstring 7 "seven"\n' >"$dir/good.nrc"
"$root/tools/resgen" "$dir/good.nrc" "$dir/good.cpp" || { echo "resgen refused a good description"; fail=1; }
grep -q 'NerRegisterResources' "$dir/good.cpp" || { echo "no registration in the generated code"; fail=1; }
[ $fail = 0 ] && echo "resgen refusals: 8 passed, 0 failed"
exit $fail
