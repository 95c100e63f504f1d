#!/usr/bin/env bash
# The README's example lines of krcli and krfstool, run as they stand: every indented line of its
# "krcli" and "krfstool" sections that begins with the program's name and names no placeholder
# ("<...>"), in the README's order. They name folders of a user's computer (/home/me/Pictures,
# /mnt/backup, /srv/data, /tmp), so they run in a mount namespace of their own in which /home,
# /mnt, /srv and /tmp are empty folders of the test that it fills first; the programs' own
# settings go to a platform root and profile of the test. Each line must end with 0, a sync must
# leave both trees equal, replicate's copy must compare the same, and the shifted copy must be
# two hours ahead.
#   readme_examples_test.sh <krcli> <krfstool> [--inside]
set -u
KRCLI=$(readlink -f "$1")
KRFSTOOL=$(readlink -f "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
README=$(readlink -f "$HERE/../../README.md")

if [ "${3:-}" != --inside ]; then
  # A namespace where the folders the lines name are the test's own.
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace here (unshare needs root or user namespaces)"
    exit 77
  fi
  T=$(mktemp -d /var/tmp/kr-readme-examples.XXXXXX)
  # Where the namespace keeps the whole file system in view; only an empty folder out here.
  O=$(mktemp -d /var/tmp/kr-readme-outside.XXXXXX)
  trap 'rm -rf "$T"; rmdir "$O"' EXIT
  KR_EXAMPLES_WORK=$T KR_EXAMPLES_OUTSIDE=$O unshare --mount --propagation private "$0" "$KRCLI" "$KRFSTOOL" --inside
  exit $?
fi

T=${KR_EXAMPLES_WORK:?}
O=${KR_EXAMPLES_OUTSIDE:?}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The tree and its build may lie under a folder the lines' own cover (a clone in a home or in
# /tmp): the file system as it was stays reachable under O, and the programs, the README and the
# sanitizers' suppression files are taken from there.
mount --rbind / "$O" || { echo "FAIL: cannot keep the file system in view"; exit 1; }
outside() {
  case $1 in
  /home/* | /mnt/* | /srv/* | /tmp/*) echo "$O$1" ;;
  *) echo "$1" ;;
  esac
}
KRCLI=$(outside "$KRCLI") KRFSTOOL=$(outside "$KRFSTOOL") README=$(outside "$README")
for var in LSAN_OPTIONS ASAN_OPTIONS UBSAN_OPTIONS; do
  [ -n "${!var:-}" ] || continue
  value=${!var}
  for top in /home /mnt /srv /tmp; do value=${value//=$top\//=$O$top/}; done
  export "$var=$value"
done
for top in /home /mnt /srv /tmp; do
  mount -t tmpfs -o size=256m,mode=0755 "readme-$top" "$top" || { echo "FAIL: cannot mount $top"; exit 1; }
done
chmod 1777 /tmp
mkdir -p "$T/bin" "$T/root" "$T/run" /home/me/Pictures/2024 /mnt/backup/Pictures /srv/data/sub
ln -s "$KRCLI" "$T/bin/krcli"
ln -s "$KRFSTOOL" "$T/bin/krfstool"
export PATH="$T/bin:$PATH" HOME=/home/me KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server \
  XDG_RUNTIME_DIR=$T/run TMPDIR=$T/run
unset XDG_CONFIG_HOME NOLOADTIC NOSAVETIC

# What the lines work on: a few pictures, a data folder with a file and a subfolder.
echo "a holiday" > /home/me/Pictures/beach.jpg
head -c 200000 /dev/urandom > /home/me/Pictures/2024/party.jpg
echo "report" > /srv/data/a.txt
echo "deeper" > /srv/data/sub/b.txt
touch -d '2024-05-01 10:00:00 UTC' /srv/data/a.txt /srv/data/sub/b.txt
cat > "$T/steps.txt" <<EOF
Connect file:///srv/data
MakeFolder /made-by-steps
ListDir / names
EOF

# The example lines of the two sections, their comments taken off.
mapfile -t lines < <(awk '/^## krcli/ { on = 1 } /^## Backing up/ { on = 0 } on' "$README" |
  sed -n 's/^    \(\(krcli\|krfstool\) .*\)$/\1/p' | sed 's/ *#.*$//' | grep -v '<')
((${#lines[@]} >= 10)) || fail "only ${#lines[@]} example lines found in the README"

cd "$T" || exit 1
for line in "${lines[@]}"; do
  input=""
  # The shell reads its commands from standard input: the README's "ls" and an end.
  [ "$line" = "krfstool file:///srv/data" ] && input=$'ls\nquit\n'
  out=$(printf '%s' "$input" | bash -c "$line" 2>&1)
  rc=$?
  printf '%s\n' "$out" > "$T/last.out"
  if [ "$rc" -ne 0 ]; then
    fail "'$line' ended with $rc: $(tail -5 "$T/last.out")"
    continue
  fi
  echo "ok   $line"
  case "$line" in
  "krcli sync Photos" | "krcli /progress sync Photos")
    diff -r -x _krdata_ /home/me/Pictures /mnt/backup/Pictures > /dev/null || fail "'$line' left the trees unequal" ;;
  "krfstool get file:///srv/data/a.txt /tmp")
    cmp -s /srv/data/a.txt /tmp/a.txt || fail "get wrote no copy into /tmp" ;;
  "krfstool compare file:///srv/data/a.txt file:///mnt/backup/data/a.txt")
    grep -q "^SAME: both items are files" <<<"$out" || fail "compare: $out" ;;
  "krfstool replicate file:///srv/data file:///mnt/shifted --time-shift=+2")
    [ "$(stat -c %Y /mnt/shifted/data/a.txt)" -eq $(($(stat -c %Y /srv/data/a.txt) + 7200)) ] ||
      fail "the shifted copy's time: $(stat -c %y /mnt/shifted/data/a.txt)" ;;
  "krfstool /test-fs-sequence steps.txt")
    [ -d /srv/data/made-by-steps ] || fail "the steps made no folder: $out" ;;
  "krcli job-list")
    grep -q "1. Photos" <<<"$out" || fail "job-list: $out" ;;
  esac
done
# Nothing of the lines reached the computer's own settings: the namespace ends with the test.
[ $failures -eq 0 ] && echo "PASS: ${#lines[@]} example lines" || echo "$failures failure(s)"
exit $((failures > 0))
