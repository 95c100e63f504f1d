#!/usr/bin/env bash
# A job whose right side stores bodies and names encrypted, run through krcli over a local
# folder in a private profile: the first sync and a second one with changes made on both sides
# (the right side's by an independent implementation of the stored formats, the script that
# also decrypts), every stored body and name read back by that script, the stored names
# URL-safe and 23 characters long for a three-letter name; then the same folder with another
# password is refused with a clear text before anything on either side is written, also for a
# folder of one small file whose state folders were removed.
set -u
KRCLI=${1:?the krcli program}
CRYPT=${2:?the independent decryptor}
T=$(mktemp -d /tmp/krcli-encrypted-XXXXXX)
trap 'rm -rf "$T"' EXIT
export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$T/root" "$T/profile" "$T/config" "$T/home"
P="/profile=$T/profile"
L=$T/left R=$T/right
PASSWORD="correct horse battery staple"
fails=0

fail() {
  echo "FAIL $1"
  [ -n "${2:-}" ] && printf '%s\n' "$2" | tail -25 | sed 's/^/    /'
  fails=$((fails + 1))
}
ok() { echo "ok   $1"; }

# krcli NAME RC TEXT ARGS...: the run must end with RC and print TEXT.
krcli() {
  local name=$1 want=$2 text=$3
  shift 3
  LAST=$("$KRCLI" "$P" "$@" 2>&1)
  local rc=$?
  ((rc > 127)) && rc=$((rc - 256))
  if [ "$rc" -ne "$want" ]; then
    fail "$name: exit code $rc, expected $want" "$LAST"
  elif ! grep -qF -- "$text" <<<"$LAST"; then
    fail "$name: no '$text' in the output" "$LAST"
  else
    ok "$name"
  fi
}

# The right side decrypted by the script equals the left side, _krdata_ aside.
decrypts_to_left() {
  rm -rf "$T/plain" && mkdir "$T/plain"
  local out
  if ! out=$(python3 "$CRYPT" "$R" "$PASSWORD" "$T/plain" 2>&1); then
    fail "$1: the stored tree does not decrypt" "$out"
  elif ! diff -r -x _krdata_ "$L" "$T/plain" >/dev/null; then
    fail "$1: the decrypted tree differs from the left" "$(diff -r -x _krdata_ "$L" "$T/plain")"
  elif ! grep -qx "_krdata_/_file_state_v4._kr" <<<"$out"; then
    fail "$1: no state file among the decrypted files" "$out"
  else
    ok "$1"
  fi
}

# Every byte of both trees, to see that nothing was written.
snapshot() { (cd "$T" && find left right -printf '%p %s %T@\n' | sort && find left right -type f -exec md5sum {} + | sort); }

mkdir -p "$L/sub" "$R"
echo "three letters" >"$L/abc"
echo "in a subfolder" >"$L/sub/f.txt"
head -c 100000 /dev/urandom >"$L/sub/random.bin"

krcli "job-new with an encrypted right side" 0 "Job ADDED: E: " job-new E "/f1=$L" "/f2=$R" \
  /encrypt-files2=yes /encrypt-paths2=yes "/encrypt-password2=$PASSWORD"
krcli "first sync" 0 "Synchronization completed" sync E
decrypts_to_left "the first sync stores the left side encrypted"

# No plain name reaches the right side; a name of three letters becomes 23 URL-safe characters.
plain_names=$(cd "$R" && find . -mindepth 1 -print -quit | grep -q . || echo "the right side is empty"
  cd "$R" && find . -mindepth 1 \( -name abc -o -name sub -o -name f.txt -o -name random.bin -o -name _krdata_ \))
[ -z "$plain_names" ] && ok "no plain name on the right" || fail "plain names on the right" "$plain_names"
# The check file of the folder's password keeps its plain name at the top.
bad_names=$(cd "$R" && find . -mindepth 1 ! -path ./.korvelan-encryption-check -printf '%f\n' |
  grep -v '^[A-Za-z0-9_-]*$')
[ -z "$bad_names" ] && ok "stored names are URL-safe" || fail "stored names that are not URL-safe" "$bad_names"
mkdir -p "$T/probe"
abc=$(python3 "$CRYPT" --put "$T/probe" "$PASSWORD" abc /dev/null)
if [ "${#abc}" -eq 23 ] && [ -f "$R/$abc" ]; then
  ok "abc is stored under 23 characters"
else
  fail "abc's stored name '$abc' (${#abc} characters)" "$(ls "$R")"
fi

# Changes on both sides: the left edits a file and adds one; the right gets a new file and a
# new body of an existing one, written by the independent script.
sleep 1
echo "changed on the left" >>"$L/abc"
echo "new on the left" >"$L/sub/new.txt"
echo "new on the right" >"$T/r.txt"
python3 "$CRYPT" --put "$R" "$PASSWORD" r.txt "$T/r.txt" >/dev/null
printf 'changed on the right, longer than before\n' >"$T/f.txt"
python3 "$CRYPT" --put "$R" "$PASSWORD" sub/f.txt "$T/f.txt" >/dev/null
krcli "second sync" 0 "Synchronization completed" sync E
if cmp -s "$L/r.txt" "$T/r.txt" && cmp -s "$L/sub/f.txt" "$T/f.txt"; then
  ok "the right side's changes reached the left"
else
  fail "the right side's changes on the left" "$(cat "$L/r.txt" "$L/sub/f.txt" 2>&1)"
fi
decrypts_to_left "the second sync carries the left side's changes encrypted"
krcli "a third sync finds nothing to do" 0 "Analysis summary: Changes: 0" sync E

# Another password: refused with a clear text, and neither side is touched.
before=$(snapshot)
krcli "job-update with another password" 0 "Job CHANGED: E: " job-update E "/encrypt-password2=not the password"
krcli "a sync with another password is refused" 12 "Wrong encryption password, or a folder not written encrypted" sync E
after=$(snapshot)
[ "$before" = "$after" ] && ok "nothing written with the wrong password" ||
  fail "the wrong password changed the sides" "$(diff <(echo "$before") <(echo "$after"))"

# A folder of one file of 31 bytes, whose last block has one byte of padding, with both state
# folders removed as for a new job over it: the folder's check file, written by the first sync,
# refuses every wrong password, which the file's padding alone let through once in 256 tries; the
# right one is still taken.
L2=$T/left2 R2=$T/right2
mkdir -p "$L2" "$R2"
printf '%s' "written with the first password" >"$L2/one.txt"
krcli "job-new over bodies only" 0 "Job ADDED: F: " job-new F "/f1=$L2" "/f2=$R2" \
  /encrypt-files2=yes /encrypt-paths2=no "/encrypt-password2=$PASSWORD"
krcli "its first sync" 0 "Synchronization completed" sync F
rm -rf "$L2/_krdata_" "$R2/_krdata_"
taken=0
for i in $(seq 1 10); do
  "$KRCLI" "$P" job-update F "/encrypt-password2=x$i" >/dev/null 2>&1
  "$KRCLI" "$P" analyze F >/dev/null 2>&1 && taken=$((taken + 1))
done
[ "$taken" -eq 0 ] && ok "no wrong password is taken for the folder" || fail "$taken wrong passwords were taken"
krcli "job-update with the right password" 0 "Job CHANGED: F: " job-update F "/encrypt-password2=$PASSWORD"
krcli "the right password is taken" 0 "Analysis summary" analyze F

if [ "$fails" -ne 0 ]; then
  echo "$fails failure(s)"
  exit 1
fi
echo "all passed"
