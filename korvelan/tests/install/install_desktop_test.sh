#!/usr/bin/env bash
# "make install" as a packager runs it: cmake --install into a staging folder (DESTDIR) under a
# prefix with a space in it. The window programs' launchers must be in the prefix's
# share/applications, run the prefix's programs (never the staging folder's), name an icon the
# installation put into the hicolor theme, and pass desktop-file-validate. Argument: the build
# folder.
set -u
BUILD=$(readlink -f "$1")
T=$(mktemp -d /tmp/kr-install-desktop.XXXXXX)
trap 'rm -rf "$T"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed (tools/install-deps installs it)"

PREFIX="/opt/Korvelan Sync"
STAGE=$T/stage
DESTDIR=$STAGE cmake --install "$BUILD" --prefix "$PREFIX" >"$T/install.out" 2>&1 || {
  cat "$T/install.out"
  fail "cmake --install failed"
}
APPS=$STAGE$PREFIX/share/applications
ICONS=$STAGE$PREFIX/share/icons/hicolor

# Launcher file, the Exec line, the icon's name, the comment ("" for none).
check() {
  local file=$1 exec=$2 icon=$3 comment=$4 path=$APPS/$1
  [ -f "$path" ] || fail "no $file in $APPS: $(ls -A "$APPS" 2>&1)"
  local out
  out=$(desktop-file-validate "$path" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate $file: $out"
  grep -qx "Name=${file%.desktop}" "$path" || fail "$file: no Name=${file%.desktop}: $(cat "$path")"
  grep -qxF "Exec=$exec" "$path" || fail "$file: Exec is not '$exec': $(grep '^Exec=' "$path")"
  grep -qF "$STAGE" "$path" && fail "$file names the staging folder: $(cat "$path")"
  grep -qx "Icon=$icon" "$path" || fail "$file: Icon is not $icon: $(grep '^Icon=' "$path")"
  if [ -n "$comment" ]; then
    grep -qxF "Comment=$comment" "$path" || fail "$file: no Comment=$comment"
  else
    grep -q '^Comment=' "$path" && fail "$file has a comment that repeats its name"
  fi
  grep -qx 'Terminal=false' "$path" || fail "$file: not Terminal=false"
  [ "$(stat -c %a "$path")" = 644 ] || fail "$file: mode $(stat -c %a "$path")"
  # What Exec names is what the installation put there.
  local program=${exec#\"$PREFIX/bin/}
  program=${program%%\"*}
  [ -x "$STAGE$PREFIX/bin/$program" ] || fail "$file runs $program, which the installation does not hold"
  # The icon in every size of the art, each a PNG of the size its folder says.
  for size in 16 24 32 48 64; do
    local png=$ICONS/${size}x$size/apps/$icon.png
    [ -f "$png" ] || fail "no $png"
    python3 - "$png" "$size" <<'PY' || fail "$png is not a ${size}x$size PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
size = int(sys.argv[2])
sys.exit(0 if data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR" and
         struct.unpack(">II", data[16:24]) == (size, size) else 1)
PY
  done
}
check "Korvelan.desktop" "\"$PREFIX/bin/korvelan\"" korvelan "Korvelan File Synchronizer"
check "Korvelan Explorer.desktop" "\"$PREFIX/bin/krexplorer\"" krexplorer "Korvelan Explorer explores local and remote folders"
check "Korvelan Runner.desktop" "\"$PREFIX/bin/kr-runner\" /lo-runner" kr-runner ""
[ "$(ls -A "$APPS" | wc -l)" = 3 ] || fail "share/applications holds more than the three launchers: $(ls -A "$APPS")"
# The log of the installation names what it wrote, as for every other file.
grep -qF "Installing: $APPS/Korvelan.desktop" "$T/install.out" || fail "the installation did not name the launchers"
echo "PASS"
