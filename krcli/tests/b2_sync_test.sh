#!/usr/bin/env bash
# krcli with a side on backblaze://: the cloud harness's B2 fake (tools/test-peers/b2fake.py) over
# TLS with a wildcard certificate of the test CA for "*.b2.localhost", on a free port of
# 127.0.0.1, the service rows pointed at it. A job made with /userid2= and /password2=- (the
# application key read from standard input, stored sealed) syncs both ways (a new folder, files
# both ways, a file over 40 MiB as a large file in parts, byte for byte); a second run, another
# process, goes on with the token the first saved and asks for no authorisation; then changes
# on both sides go across after the service expired that token (one new authorisation). The
# token cache file is the user's alone and holds no plain token; the key and the tokens are in
# no file the runs wrote, the logs included.
set -u
KRCLI=$(readlink -f "$1")
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init b2 profile
P="/profile=$T/profile"
ACCOUNT=acct0001
SECRET='K001Sync-Test-Application-Key'

cs_test_ca b2 --dns '*.b2.localhost'
cs_start_fake PORT /usr/bin/python3 "$PEERS/b2fake.py" --account "$ACCOUNT" --key "$SECRET" --bucket bucket01 \
  --page-size 3 --cert "$T/ca/b2.chain.pem" --tls-key "$T/ca/b2.key"
# The service rows: the authorisation host on the fake's port, the host suffix of the URLs.
cs_registry 'sz:B2HostSuffix="b2.localhost' 'sz:B2ApiHost="api.b2.localhost' "sz:B2AuthHost=\"api.b2.localhost:$PORT"

# The fake's store, "bucket name size sha1" a line.
objects() { cs_listing '/^OBJECT / { print $2, $3, $4, $5 }'; }
calls() { grep -c "^REQUEST [A-Z]* [^ ]*$1" "$T/peer.log"; }
command_ok() { cs_command "$1" || fail "the fake did not take: $1"; }

echo "hello left" > "$T/left/a.txt"
for i in 1 2 3 4 5; do echo "file $i" > "$T/left/sub/f$i.txt"; done
head -c 42000000 /dev/urandom > "$T/left/sub/big.bin"
command_ok "PUT bucket01 side/r.txt $(printf 'from right\n' | hex)"

URL="backblaze://api.b2.localhost:$PORT/bucket01/side"
out=$(printf '%s\n' "$SECRET" | "$KRCLI" "$P" job-new B2 "/f1=$T/left" "/f2=$URL" "/userid2=$ACCOUNT" /password2=- 2>&1)
echo "$out" | grep -q "Job 'B2': 'file://$T/left' <-> '$URL'" || fail "job-new: $out"
cs_sync B2 "first sync"
store=$(objects)
grep -qx "bucket01 side/sub/big.bin 42000000 $(sha1sum < "$T/left/sub/big.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "big.bin is not in the store whole: $store"
grep -q "^bucket01 side/a.txt 11 " <<<"$store" || fail "a.txt is not in the store: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"
[ "$(calls b2_finish_large_file)" -ge 1 ] || fail "the large file did not go in parts"
[ "$(calls b2_upload_part/)" -ge 2 ] || fail "fewer than two parts went up"
auths=$(calls b2_authorize_account)
[ "$auths" -ge 1 ] || fail "no authorisation was asked for"

CACHE="$T/profile/b2-fs-cache.tic"
[ -f "$CACHE" ] || fail "no token cache file in the profile"
[ "$(stat -c %a "$CACHE" 2>/dev/null)" = 600 ] || fail "the token cache file is $(stat -c %a "$CACHE"), not 600"
# The harness's independent reader of the file (its own parser, the user's key file): the
# access token is there, sealed, and opens to the token the service issued.
read=$(/usr/bin/python3 "$PEERS/token-cache-reader.py" "$T/root/config/korvelan/protect.key" "$CACHE" 2>&1) ||
  fail "the token cache file does not read: $read"
grep -q '"sealed": {"a": true' <<<"$read" || fail "the access token is not sealed: $read"
last=$(sed -n 's/^TOKEN //p' "$T/peer.log" | tail -1)
grep -qF "\"a\": \"$last\"" <<<"$read" || fail "the cache does not hold the last token: $read"

# Another process goes on with the saved token.
cs_sync_quiet B2
[ "$(calls b2_authorize_account)" -eq "$auths" ] || fail "the second process authorised again"

echo "changed left" > "$T/left/a.txt"
command_ok "PUT bucket01 side/n.txt $(printf 'new right\n' | hex)"
rm "$T/left/r.txt"
command_ok 'FAULT {"kind":"expire","path":"b2_list_file_names"}'
sleep 1
cs_sync B2 "third sync"
[ "$(calls b2_authorize_account)" -eq $((auths + 1)) ] || fail "the expired token was not renewed once"
store=$(objects)
grep -q "^bucket01 side/a.txt 13 " <<<"$store" || fail "the edit did not go right: $store"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
grep -q "^bucket01 side/r.txt " <<<"$store" && fail "r.txt was not hidden in the store: $store"

tokens=$(grep -o 'acct-tok_[0-9]*' "$T/peer.log" | sort -u)
for s in "$SECRET" $tokens; do
  if grep -rl --binary-files=text -F "$s" "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" \
    "$T/left" 2>/dev/null; then
    fail "a secret ($s) is in a file the runs wrote"
  fi
done

cs_end
