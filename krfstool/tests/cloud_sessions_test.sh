#!/usr/bin/env bash
# krfstool over s3:// and azures:// against the cloud harness's fakes (tools/test-peers/cloudfake.py)
# on a free port of 127.0.0.1, which check every request's signature with their own key and
# answer listings in pages of two names, so every listing here takes several pages. Over
# azures:// the fake speaks TLS with a wildcard certificate of the test CA for "*.blob.localhost".
# A shell session fed through standard input: the bucket or container list at the top, a folder
# implied by its keys alone, a paged folder, md (a folder marker), a small single upload and a
# 12 MB one that goes in parts or blocks, a server-side move, a ranged download of the large
# file byte for byte, deletions and the failing commands' exit codes. Then the one-shot
# commands (put, copy, get, mv, md, rm, rmd) with the key in the URL, their exit codes, and a
# wrong key refused. The secret shows in no output and in no file the runs wrote.
set -u
tool="$(readlink -f "$1")"
peers="$(readlink -f "$(dirname "$0")/../../tools/test-peers")"
work="$(mktemp -d "${TMPDIR:-/tmp}/kr-fstool-cloud-XXXXXX")"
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

# The Azure service's host suffix names the loopback names; the test CA is the system's trust.
hive="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
mkdir -p "$hive"
printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:AzureBlobSuffix="blob.localhost\n' \
  >"$hive/.values"
{ bash "$peers/test-ca.sh" init "$work/ca" && bash "$peers/test-ca.sh" issue "$work/ca" blob --dns '*.blob.localhost'; } \
  >/dev/null || { echo "FAIL: the test CA"; exit 1; }
cp "$work/ca/trust.pem" "$KR_PLATFORM_ROOT/etc/ssl/certs/ca-certificates.crt"
# The programs trust the test CA alone: their system store is this one.
export SSL_CERT_FILE="$KR_PLATFORM_ROOT/etc/ssl/certs/ca-certificates.crt" SSL_CERT_DIR="$KR_PLATFORM_ROOT/etc/ssl/certs"

log=""
start_fake() { # <service> <key> <secret> [args...]: PORT, the fake's input on descriptor 9
  local service=$1 key=$2 secret=$3; shift 3
  log="$work/$service.log"
  exec 9> >(/usr/bin/python3 "$peers/cloudfake.py" --service "$service" --key "$key" --secret "$secret" \
    --page-size 2 --bucket bk --bucket b2 --bucket b3 "$@" >"$log" 2>&1)
  PORT=
  for _ in $(seq 1 100); do
    PORT=$(sed -n 's/^PORT //p' "$log")
    [ -n "$PORT" ] && return 0
    sleep 0.1
  done
  fail "$service: the fake did not start: $(cat "$log")"
  return 1
}
objects() { # the fake's store, "bucket key size md5" a line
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
# Requests the fake recorded whose head holds a text: "<method> <target>" a line.
requests_with() {
  local needle; needle=$(printf '%s' "$1" | hex)
  awk -v n="$needle" '$1 == "REQUEST" && index($4, n) { print $2, $3 }' "$log"
}

session() { # <service> <base-url> <one-shot-base-url> <key>
  local name=$1 base=$2 oneshot=$3 key=$4 loc="$work/$1/local" store
  mkdir -p "$loc/down"
  printf 'alpha' >"$loc/a.txt"
  head -c 12000000 /dev/urandom >"$loc/big.bin"
  echo "PUT bk side/s.txt $(printf 'on the server' | hex)" >&9
  echo "PUT bk side/deep/x/y.txt $(printf 'implied' | hex)" >&9
  local i
  for i in 1 2 3 4 5; do echo "PUT bk side/many/f$i.txt $(printf 'file %d' "$i" | hex)" >&9; done

  # The top: the buckets or containers, three of them, over two pages.
  input="ls\nquit\n"
  run 0 "Connected OK: " "$base/" "$key" "$SECRET"
  has "$name top" "Total: 3 dirs, 0 files" "  bk" "  b2" "  b3"

  input="ls\ncd deep\nls\ncd x\nls\ncd ../..\ncd many\nls\ncd ..\nmd docs\nput $loc/a.txt\nput $loc/big.bin\n"
  input+="mv a.txt docs/moved.txt\nls\ncd docs\nls\ncd ..\nlcd $loc/down\nget big.bin\nget s.txt\nrm big.bin\nquit\n"
  run 0 "Connected OK: " "$base/bk/side" "$key" "$SECRET"
  # side: deep, many (implied); s.txt. deep: x. x: y.txt. many: five files over three pages.
  has "$name shell" "Total: 2 dirs, 1 files" "Total: 1 dirs, 0 files" "Total: 0 dirs, 1 files" \
    "Total: 0 dirs, 5 files" "Remote dir created: /docs" "Uploaded." "Remote file moved: " \
    "Total: 3 dirs, 2 files" "Downloaded file." "Remote file deleted: /big.bin" "Exit krfstool"
  grep -qE '^D.*<dir>  many$' <<<"$out" || fail "$name shell: the implied folder is not listed as one: $out"
  # A time an implied folder lacks (its creation time everywhere, its modification time where the
  # store keeps none) shows "-", as wide as a time.
  grep -qE '^D\.\.\.\. (- {18}|[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}) - {26}<dir>  many$' <<<"$out" ||
    fail "$name shell: a folder without a time is not listed with '-': $out"
  grep -qF "(null-time)" <<<"$out" && fail "$name shell: a listing shows (null-time): $out"
  cmp -s "$loc/big.bin" "$loc/down/big.bin" || fail "$name shell: the 12 MB file came back different"
  [ "$(cat "$loc/down/s.txt" 2>/dev/null)" = "on the server" ] || fail "$name shell: get s.txt"
  store=$(objects)
  grep -qx "bk side/docs/moved.txt 5 $(md5 "$loc/a.txt")" <<<"$store" || fail "$name shell: put and mv: $store"
  grep -q "^bk side/docs/ 0 " <<<"$store" || fail "$name shell: md wrote no folder marker: $store"
  grep -q "^bk side/a.txt " <<<"$store" && fail "$name shell: the move left its source: $store"
  grep -q "^bk side/big.bin " <<<"$store" && fail "$name shell: rm left the large file: $store"
  # The large file went in parts or blocks, came back in ranges; the move was done by the server.
  if [ "$name" = s3 ]; then
    grep -q "^REQUEST PUT /bk/side/big.bin?.*partNumber=" "$log" || fail "$name: no multipart upload"
    requests_with "x-amz-copy-source: /bk/side/a.txt" | grep -q "^PUT /bk/side/docs/moved.txt" ||
      fail "$name: the move was not a server-side copy"
  else
    grep -q "^REQUEST PUT /bk/side/big.bin?.*comp=blocklist" "$log" || fail "$name: no block list upload"
    requests_with "x-ms-copy-source: " | grep -q "^PUT /bk/side/docs/moved.txt" ||
      fail "$name: the move was not a server-side copy"
  fi
  [ "$(requests_with "Range: bytes=" | grep -c "^GET /bk/side/big.bin")" -ge 2 ] ||
    fail "$name: the large file did not come down in ranges: $(requests_with "Range: bytes=")"

  # A failing command ends the script with the command's number (get 12).
  input="get nosuch.txt\nls\n"; run 12 "" "$base/bk/side" "$key" "$SECRET"
  grep -q "^Listing of" <<<"$out" && fail "$name shell: the script went on after a failing line"
  # A store deletes what is not there without a word, and a folder's marker without its files.
  input="rm nosuch.txt\nrmd docs\nls\n"; run 0 "Remote file deleted: /nosuch.txt" "$base/bk/side" "$key" "$SECRET"
  has "$name shell" "Remote dir deleted: /docs" "Total: 3 dirs, 1 files"
  store=$(objects)
  grep -q "^bk side/docs/moved.txt " <<<"$store" || fail "$name shell: rmd removed a folder's file: $store"
  grep -q "^bk side/docs/ " <<<"$store" && fail "$name shell: rmd left the marker: $store"
  unset input

  # One-shot commands, the key in the URL.
  local url="$oneshot/bk/side"
  run 0 "Uploading: $loc/big.bin => " put "$loc/big.bin" "$url/"
  grep -qx "bk side/big.bin 12000000 $(md5 "$loc/big.bin")" <<<"$(objects)" || fail "$name: one-shot put"
  run 0 "Copying: " copy "$url/big.bin" "$url/docs/"
  grep -qx "bk side/docs/big.bin 12000000 $(md5 "$loc/big.bin")" <<<"$(objects)" || fail "$name: one-shot copy"
  run 0 "Done in " get "$url/docs/big.bin" "$loc/got.bin"
  cmp -s "$loc/big.bin" "$loc/got.bin" || fail "$name: one-shot get came back different"
  run 1 "Cannot GetInfo src: " get "$url/none.txt" "$loc/got.bin"
  cmp -s "$loc/big.bin" "$loc/got.bin" || fail "$name: a failed get changed the existing file"
  run 0 "Moving " mv "$url/docs/big.bin" "/bk/side/moved.bin"
  store=$(objects)
  grep -qx "bk side/moved.bin 12000000 $(md5 "$loc/big.bin")" <<<"$store" && ! grep -q "^bk side/docs/big.bin " <<<"$store" ||
    fail "$name: one-shot mv: $store"
  run 0 "Folder created: " md "$url/made/"
  grep -q "^bk side/made/ 0 " <<<"$(objects)" || fail "$name: one-shot md wrote no marker"
  # A bucket or container that holds an object is not deleted, nor is the object.
  echo "PUT b2 keep.txt $(printf 'kept' | hex)" >&9
  run 1 "failed: " rmd "$oneshot/b2"
  grep -q "^b2 keep.txt 4 " <<<"$(objects)" || fail "$name: rmd of a full bucket deleted its object"
  run 0 "Done" rm "$url/docs/moved.txt"
  run 0 "Done" rmd "$url/made"
  grep -q "^bk side/made/" <<<"$(objects)" && fail "$name: one-shot rmd left the marker"
  # A wrong key is refused, with no crash and no secret shown (the right one is checked too).
  run 1 "" get "${url/$SECRET/$WRONG}/s.txt" "$loc/wrong.txt"
  [ ! -e "$loc/wrong.txt" ] || fail "$name: a refused login wrote a file"
  grep -qF -- "$WRONG" <<<"$out" && fail "$name: the wrong secret shows: $out"
  grep -q "SIGFAIL" "$log" || fail "$name: the fake saw no refused signature"
  [ "$(grep -c "SIGFAIL" "$log")" -le 3 ] || fail "$name: signatures were refused: $(grep SIGFAIL "$log" | head -3)"
  exec 9>&-
  wait
}

SECRET=FsToolCloudSecret7731
WRONG=FsToolCloudWrong00000
start_fake s3 AKIDFSTOOL "$SECRET" &&
  session s3 "s3://127.0.0.1:$PORT" "s3://AKIDFSTOOL:$SECRET@127.0.0.1:$PORT" AKIDFSTOOL

SECRET=a3Jmc3Rvb2wtYXp1cmUta2V5LWZvci10ZXN0cy0wMTIz
WRONG=d3Jvbmcta2V5LWZvci10aGUtYXp1cmUtZmFrZS0wMDAw
start_fake azure acct "$SECRET" --host-suffix blob.localhost --cert "$work/ca/blob.chain.pem" --tls-key "$work/ca/blob.key" &&
  session azure "azures://acct.blob.localhost:$PORT" "azures://acct:$SECRET@acct.blob.localhost:$PORT" acct

for SECRET in FsToolCloudSecret7731 a3Jmc3Rvb2wtYXp1cmUta2V5LWZvci10ZXN0cy0wMTIz; do
  if grep -rl --binary-files=text -F "$SECRET" "$XDG_CONFIG_HOME" "$KR_PLATFORM_ROOT" "$HOME" 2>/dev/null; then
    fail "the secret is in a file the runs wrote"
  fi
done

[ "$fails" -eq 0 ] && echo "PASS" || echo "$fails failure(s)"
exit $((fails > 0))
