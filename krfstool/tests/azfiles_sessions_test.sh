#!/usr/bin/env bash
# krfstool over azurefiles:// against the cloud harness's Azure Files fake
# (tools/test-peers/cloudfake.py --service azurefiles) on a free port of 127.0.0.1 over TLS with
# a wildcard certificate of the test CA for "*.file.localhost"; the fake checks every request's
# signature with its own key and answers listings in pages of two names. A shell session fed
# through standard input: the shares at the top, a paged directory, md, a small upload and a
# 1.2 MB one in ranges, a server-side move, a download of the large file byte for byte,
# deletions and a failing command's exit code. Then the one-shot commands (put, copy, get, mv,
# md, rm, rmd) with the key in the URL, and a wrong key refused. The key shows in no output and
# in no file the runs wrote.
set -u
tool="$(readlink -f "$1")"
peers="$(readlink -f "$(dirname "$0")/../../tools/test-peers")"
work="$(mktemp -d "${TMPDIR:-/tmp}/kr-fstool-azfiles-XXXXXX")"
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
SECRET=a3Jmc3Rvb2wtYXp1cmVmaWxlcy1rZXktZm9yLXRlc3Rz
WRONG=d3Jvbmcta2V5LWZvci10aGUtZmlsZXMtZmFrZS0wMDAw
out=""
run() { # <expected-rc> <grep-pattern> args... (standard input from $input when set)
  local want="$1" pattern="$2"; shift 2
  if [ -n "${input+x}" ]; then out="$(printf '%b' "$input" | "$tool" "$@" 2>&1)"; else out="$("$tool" "$@" 2>&1 </dev/null)"; fi
  local rc=$?
  [ "$rc" -eq "$want" ] || fail "krfstool $* gave $rc, expected $want; output: $out"
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$out"; then fail "krfstool $*: no '$pattern' in: $out"; fi
  if grep -qF -- "$SECRET" <<<"$out"; then fail "krfstool $*: the key shows: $out"; fi
}
has() { # <label> <patterns...>: each fixed text must be in $out
  local label=$1 p; shift
  for p in "$@"; do grep -qF -- "$p" <<<"$out" || fail "$label: no '$p' in: $out"; done
}
hex() { od -An -v -tx1 | tr -d ' \n'; }

hive="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
mkdir -p "$hive"
printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:AzureFilesSuffix="file.localhost\n' \
  >"$hive/.values"
{ bash "$peers/test-ca.sh" init "$work/ca" && bash "$peers/test-ca.sh" issue "$work/ca" files --dns '*.file.localhost'; } \
  >/dev/null || { echo "FAIL: the test CA"; exit 1; }
cp "$work/ca/trust.pem" "$KR_PLATFORM_ROOT/etc/ssl/certs/ca-certificates.crt"
# The programs trust the test CA alone: their system store is this one.
export SSL_CERT_FILE="$KR_PLATFORM_ROOT/etc/ssl/certs/ca-certificates.crt" SSL_CERT_DIR="$KR_PLATFORM_ROOT/etc/ssl/certs"

log="$work/fake.log"
exec 9> >(/usr/bin/python3 "$peers/cloudfake.py" --service azurefiles --key acct --secret "$SECRET" \
  --host-suffix file.localhost --page-size 2 --bucket sh --bucket s2 --bucket s3 \
  --cert "$work/ca/files.chain.pem" --tls-key "$work/ca/files.key" >"$log" 2>&1)
PORT=
for _ in $(seq 1 100); do
  PORT=$(sed -n 's/^PORT //p' "$log")
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "FAIL: the fake did not start: $(cat "$log")"; exit 1; }
objects() { # the fake's store, "share path size md5" a line
  local before
  before=$(grep -c '^END$' "$log")
  echo LIST >&9
  for _ in $(seq 1 100); do
    [ "$(grep -c '^END$' "$log")" -gt "$before" ] && break
    sleep 0.05
  done
  awk -v n="$before" '/^END$/ { if (seen++ == n) exit } seen == n && /^OBJECT / { print $2, $3, $4, $5 }' "$log"
}
md5() { md5sum <"$1" | cut -d' ' -f1; }

base="azurefiles://acct.file.localhost:$PORT"
oneshot="azurefiles://acct:$SECRET@acct.file.localhost:$PORT"
loc="$work/local"
mkdir -p "$loc/down"
printf 'alpha' >"$loc/a.txt"
head -c 1200000 /dev/urandom >"$loc/big.bin"
echo "PUT sh side/s.txt $(printf 'on the server' | hex)" >&9
for i in 1 2 3 4 5; do echo "PUT sh side/many/f$i.txt $(printf 'file %d' "$i" | hex)" >&9; done

# The top: the shares, three of them, over two pages.
input="ls\nquit\n"
run 0 "Connected OK: " "$base/" acct "$SECRET"
has "top" "Total: 3 dirs, 0 files" "  sh" "  s2" "  s3"

input="ls\ncd many\nls\ncd ..\nmd docs\nput $loc/a.txt\nput $loc/big.bin\n"
input+="mv a.txt docs/moved.txt\nls\ncd docs\nls\ncd ..\nlcd $loc/down\nget big.bin\nget s.txt\nrm big.bin\nquit\n"
run 0 "Connected OK: " "$base/sh/side" acct "$SECRET"
has "shell" "Total: 1 dirs, 1 files" "Total: 0 dirs, 5 files" "Remote dir created: /docs" "Uploaded." \
  "Remote file moved: " "Total: 2 dirs, 2 files" "Downloaded file." "Remote file deleted: /big.bin" "Exit krfstool"
cmp -s "$loc/big.bin" "$loc/down/big.bin" || fail "shell: the large file came back different"
[ "$(cat "$loc/down/s.txt" 2>/dev/null)" = "on the server" ] || fail "shell: get s.txt"
store=$(objects)
grep -qx "sh side/docs/moved.txt 5 $(md5 "$loc/a.txt")" <<<"$store" || fail "shell: put and mv: $store"
grep -q "^sh side/a.txt " <<<"$store" && fail "shell: the move left its source: $store"
grep -q "^sh side/big.bin " <<<"$store" && fail "shell: rm left the large file: $store"
grep -q "_krtmp" <<<"$store" && fail "shell: a temporary file is left: $store"
[ "$(awk '$1 == "REQUEST" && $3 ~ /\._krtmp\?comp=range$/ && $5 == 524288' "$log" | wc -l)" -ge 2 ] ||
  fail "the large file went in no ranges of a temporary file"
[ "$(grep -c '^REQUEST GET /sh/side/big.bin ' "$log")" -ge 3 ] || fail "the large file did not come down in ranges"

# A failing command ends the script with the command's number (get 12); a full folder stays.
input="get nosuch.txt\nls\n"; run 12 "" "$base/sh/side" acct "$SECRET"
grep -q "^Listing of" <<<"$out" && fail "shell: the script went on after a failing line"
input="rmd docs\n"; run 8 "DirectoryNotEmpty" "$base/sh/side" acct "$SECRET"
grep -q "^sh side/docs/moved.txt " <<<"$(objects)" || fail "shell: rmd removed a folder's file"
unset input

url="$oneshot/sh/side"
run 0 "Uploading: $loc/big.bin => " put "$loc/big.bin" "$url/"
grep -qx "sh side/big.bin 1200000 $(md5 "$loc/big.bin")" <<<"$(objects)" || fail "one-shot put"
run 0 "Copying: " copy "$url/big.bin" "$url/docs/"
grep -qx "sh side/docs/big.bin 1200000 $(md5 "$loc/big.bin")" <<<"$(objects)" || fail "one-shot copy"
run 0 "Done in " get "$url/docs/big.bin" "$loc/got.bin"
cmp -s "$loc/big.bin" "$loc/got.bin" || fail "one-shot get came back different"
run 1 "Cannot GetInfo src: " get "$url/none.txt" "$loc/got.bin"
cmp -s "$loc/big.bin" "$loc/got.bin" || fail "a failed get changed the existing file"
run 0 "Moving " mv "$url/docs/big.bin" "/sh/side/moved.bin"
store=$(objects)
grep -qx "sh side/moved.bin 1200000 $(md5 "$loc/big.bin")" <<<"$store" && ! grep -q "^sh side/docs/big.bin " <<<"$store" ||
  fail "one-shot mv: $store"
run 0 "Folder created: " md "$url/made/"
run 0 "Done" rm "$url/docs/moved.txt"
run 0 "Done" rmd "$url/made"
run 0 "Done" rmd "$url/docs"
store=$(objects)
grep -q "^sh side/docs/" <<<"$store" && fail "one-shot rm and rmd: $store"
run 1 "" get "${url/$SECRET/$WRONG}/s.txt" "$loc/wrong.txt"
[ ! -e "$loc/wrong.txt" ] || fail "a refused login wrote a file"
grep -qF -- "$WRONG" <<<"$out" && fail "the wrong key shows: $out"
[ "$(grep -c "SIGFAIL" "$log")" -ge 1 ] || fail "the fake saw no refused signature"
[ "$(grep -c "SIGFAIL" "$log")" -le 3 ] || fail "signatures were refused: $(grep SIGFAIL "$log" | head -3)"
exec 9>&-
wait

if grep -rl --binary-files=text -F "$SECRET" "$XDG_CONFIG_HOME" "$KR_PLATFORM_ROOT" "$HOME" 2>/dev/null; then
  fail "the key is in a file the runs wrote"
fi

[ "$fails" -eq 0 ] && echo "PASS" || echo "$fails failure(s)"
exit $((fails > 0))
