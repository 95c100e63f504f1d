#!/usr/bin/env bash
# krfstool over backblaze:// against the cloud harness's B2 fake (tools/test-peers/b2fake.py) over
# TLS with a wildcard certificate of the test CA for "*.b2.localhost", on a free port of
# 127.0.0.1, answering listings in pages of two names. A shell session fed through standard
# input: the buckets at the top, a folder implied by its names alone, a paged folder, md (a
# ".bzEmpty" marker), a small upload and a 42 MB one that goes as a large file in parts, a
# move, the large file back byte for byte, deletions (hides) and a failing command's exit code.
# Then one-shot commands with the key in the URL; first a wrong key refused. The key shows in no
# output and in no file the runs wrote.
set -u
tool="$(readlink -f "$1")"
peers="$(readlink -f "$(dirname "$0")/../../tools/test-peers")"
work="$(mktemp -d "${TMPDIR:-/tmp}/kr-fstool-b2-XXXXXX")"
cleanup() {
  exec 9>&- 2>/dev/null
  wait 2>/dev/null
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" KR_PLATFORM_ROOT="$work/root" HOME="$work/home" KR_LOOPBACK_ONLY=1
mkdir -p "$XDG_CONFIG_HOME" "$KR_PLATFORM_ROOT/etc/ssl/certs" "$HOME"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
SECRET=K001FsToolB2Secret4417
WRONG=K001FsToolB2Wrong0000
ACCOUNT=acct0001
out=""
run() { # <expected-rc> <grep-pattern> args... (standard input from $input when set)
  local want="$1" pattern="$2"; shift 2
  if [ -n "${input+x}" ]; then out="$(printf '%b' "$input" | "$tool" "$@" 2>&1)"; else out="$("$tool" "$@" 2>&1 </dev/null)"; fi
  local rc=$?
  [ "$rc" -eq "$want" ] || fail "krfstool $* gave $rc, expected $want; output: $out"
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$out"; then fail "krfstool $*: no '$pattern' in: $out"; fi
  if grep -qF -- "$SECRET" <<<"$out"; then fail "krfstool $*: the secret shows: $out"; fi
}
has() { # <label> <patterns...>: each fixed text must be in $out
  local label=$1 p; shift
  for p in "$@"; do grep -qF -- "$p" <<<"$out" || fail "$label: no '$p' in: $out"; done
}
hex() { od -An -v -tx1 | tr -d ' \n'; }

{ bash "$peers/test-ca.sh" init "$work/ca" && bash "$peers/test-ca.sh" issue "$work/ca" b2 --dns '*.b2.localhost'; } \
  >/dev/null || { echo "FAIL: the test CA"; exit 1; }
cp "$work/ca/trust.pem" "$KR_PLATFORM_ROOT/etc/ssl/certs/ca-certificates.crt"
# The programs trust the test CA alone: their system store is this one.
export SSL_CERT_FILE="$KR_PLATFORM_ROOT/etc/ssl/certs/ca-certificates.crt" SSL_CERT_DIR="$KR_PLATFORM_ROOT/etc/ssl/certs"
log="$work/b2.log"
exec 9> >(/usr/bin/python3 "$peers/b2fake.py" --account "$ACCOUNT" --key "$SECRET" --page-size 2 \
  --bucket bucket01 --bucket bucket02 --bucket bucket03 --cert "$work/ca/b2.chain.pem" --tls-key "$work/ca/b2.key" \
  >"$log" 2>&1)
PORT=
for _ in $(seq 1 100); do
  PORT=$(sed -n 's/^PORT //p' "$log")
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "FAIL: the fake did not start: $(cat "$log")"; exit 1; }
hive="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
mkdir -p "$hive"
printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:B2HostSuffix="b2.localhost\nsz:B2ApiHost="api.b2.localhost\nsz:B2AuthHost="api.b2.localhost:%s\n' \
  "$PORT" >"$hive/.values"
objects() { # the fake's store, "bucket name size sha1" a line
  local before
  before=$(grep -c '^END$' "$log")
  echo LIST >&9
  for _ in $(seq 1 100); do
    [ "$(grep -c '^END$' "$log")" -gt "$before" ] && break
    sleep 0.05
  done
  awk -v n="$before" '/^END$/ { if (seen++ == n) exit } seen == n && /^OBJECT / { print $2, $3, $4, $5 }' "$log"
}
sha1() { sha1sum <"$1" | cut -d' ' -f1; }

base="backblaze://api.b2.localhost:$PORT"
loc="$work/local"
mkdir -p "$loc/down"
printf 'alpha' >"$loc/a.txt"
head -c 42000000 /dev/urandom >"$loc/big.bin"
echo "PUT bucket01 side/s.txt $(printf 'on the server' | hex)" >&9
echo "PUT bucket01 side/deep/x/y.txt $(printf 'implied' | hex)" >&9
for i in 1 2 3 4 5; do echo "PUT bucket01 side/many/f$i.txt $(printf 'file %d' "$i" | hex)" >&9; done

# A wrong key is refused while no token of the account is saved (the saved token of an account
# serves every later run of the profile until the service refuses it).
run 1 "" get "backblaze://$ACCOUNT:$WRONG@api.b2.localhost:$PORT/bucket01/side/s.txt" "$loc/wrong.txt"
[ ! -e "$loc/wrong.txt" ] || fail "a refused login wrote a file"
grep -qF -- "$WRONG" <<<"$out" && fail "the wrong key shows: $out"
grep -q "Bad Account ID or Application Key" <<<"$out" || fail "the refusal does not say why: $out"

input="ls\nquit\n"
run 0 "Connected OK: " "$base/" "$ACCOUNT" "$SECRET"
has "top" "Total: 3 dirs, 0 files" "  bucket01" "  bucket02" "  bucket03"

input="ls\ncd deep\nls\ncd x\nls\ncd ../..\ncd many\nls\ncd ..\nmd docs\nput $loc/a.txt\nput $loc/big.bin\n"
input+="mv a.txt docs/moved.txt\nls\ncd docs\nls\ncd ..\nlcd $loc/down\nget big.bin\nget s.txt\nrm big.bin\nquit\n"
run 0 "Connected OK: " "$base/bucket01/side" "$ACCOUNT" "$SECRET"
has "shell" "Total: 2 dirs, 1 files" "Total: 1 dirs, 0 files" "Total: 0 dirs, 1 files" \
  "Total: 0 dirs, 5 files" "Remote dir created: /docs" "Uploaded." "Remote file moved: " \
  "Total: 3 dirs, 2 files" "Downloaded file." "Remote file deleted: /big.bin" "Exit krfstool"
cmp -s "$loc/big.bin" "$loc/down/big.bin" || fail "shell: the 42 MB file came back different"
[ "$(cat "$loc/down/s.txt" 2>/dev/null)" = "on the server" ] || fail "shell: get s.txt"
store=$(objects)
grep -qx "bucket01 side/docs/moved.txt 5 $(sha1 "$loc/a.txt")" <<<"$store" || fail "shell: put and mv: $store"
grep -q "^bucket01 side/docs/.bzEmpty 0 " <<<"$store" || fail "shell: md wrote no folder marker: $store"
grep -q "^bucket01 side/a.txt " <<<"$store" && fail "shell: the move left its source: $store"
grep -q "^bucket01 side/big.bin " <<<"$store" && fail "shell: rm left the large file: $store"
grep -q "^REQUEST POST /b2api/v1/b2_finish_large_file" "$log" || fail "the large file did not go in parts"

input="get nosuch.txt\nls\n"; run 12 "" "$base/bucket01/side" "$ACCOUNT" "$SECRET"
grep -q "^Listing of" <<<"$out" && fail "shell: the script went on after a failing line"
unset input

url="backblaze://$ACCOUNT:$SECRET@api.b2.localhost:$PORT/bucket01/side"
run 0 "Uploading: $loc/a.txt => " put "$loc/a.txt" "$url/"
grep -qx "bucket01 side/a.txt 5 $(sha1 "$loc/a.txt")" <<<"$(objects)" || fail "one-shot put"
run 0 "Done in " get "$url/docs/moved.txt" "$loc/got.txt"
cmp -s "$loc/a.txt" "$loc/got.txt" || fail "one-shot get came back different"
run 1 "Cannot GetInfo src: " get "$url/none.txt" "$loc/got.txt"
run 0 "Done" rm "$url/a.txt"
grep -q "^bucket01 side/a.txt " <<<"$(objects)" && fail "one-shot rm left the file"

tokens=$(sed -n 's/^TOKEN //p' "$log")
for s in "$SECRET" $tokens; do
  if grep -rl --binary-files=text -F "$s" "$XDG_CONFIG_HOME" "$KR_PLATFORM_ROOT" "$HOME" 2>/dev/null; then
    fail "a secret ($s) is in a file the runs wrote"
  fi
done

[ "$fails" -eq 0 ] && echo "PASS" || echo "$fails failure(s)"
exit $((fails > 0))
