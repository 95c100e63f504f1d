#!/usr/bin/env bash
# krcli with a side on azures://: the cloud harness's Azure fake (tools/test-peers/cloudfake.py)
# over TLS with a wildcard certificate of the test CA for "*.blob.localhost", on a free port of
# 127.0.0.1, checking every request's SharedKeyLite signature with its own account key. A job
# made with /userid2= and /password2=- (the key read from standard input, stored sealed) syncs
# both ways (a new folder, files both ways, a 9 MB file in blocks byte for byte), a second run
# has nothing to do, then changes on both sides (an edit, a new file, a delete) go across; the
# key is in no file the run wrote, the logs included.
set -u
KRCLI=$(readlink -f "$1")
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init azure profile
P="/profile=$T/profile"
KEY=acct
SECRET='S3luY0tleS9Gb3IrQXp1cmUtVGVzdHMtT25seTEyMzQ='

# The service's host suffix points at the loopback names; the test CA is the system's trust.
cs_registry 'sz:AzureBlobSuffix="blob.localhost'
cs_test_ca blob --dns '*.blob.localhost'

cs_start_fake PORT /usr/bin/python3 "$PEERS/cloudfake.py" --service azure --key "$KEY" --secret "$SECRET" \
  --host-suffix blob.localhost --bucket bk --cert "$T/ca/blob.chain.pem" --tls-key "$T/ca/blob.key"
# The fake's store, "bucket key size md5" a line.
objects() { cs_listing '/^OBJECT / { print $2, $3, $4, $5 }'; }

echo "hello left" > "$T/left/a.txt"
head -c 9000000 /dev/urandom > "$T/left/sub/b.bin"
echo "PUT bk side/r.txt $(printf 'from right\n' | hex)" >&9

URL="azures://$KEY.blob.localhost:$PORT/bk/side"
# job-new ends with -1 when it has made the job and has no job to run.
out=$(printf '%s\n' "$SECRET" | "$KRCLI" "$P" job-new Az "/f1=$T/left" "/f2=$URL" "/userid2=$KEY" /password2=- 2>&1)
echo "$out" | grep -q "Job 'Az': 'file://$T/left' <-> '$URL'" || fail "job-new: $out"
cs_sync Az "first sync"
store=$(objects)
grep -qx "bk side/sub/b.bin 9000000 $(md5sum < "$T/left/sub/b.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "b.bin is not in the store whole: $store"
grep -q "^bk side/a.txt 11 " <<<"$store" || fail "a.txt is not in the store: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"

cs_sync_quiet Az

echo "changed left" > "$T/left/a.txt"
echo "PUT bk side/n.txt $(printf 'new right\n' | hex)" >&9
rm "$T/left/r.txt"
sleep 1
cs_sync Az "third sync"
store=$(objects)
grep -q "^bk side/a.txt 13 " <<<"$store" || fail "the edit did not go right: $store"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
grep -q "^bk side/r.txt " <<<"$store" && fail "r.txt was not deleted in the store: $store"
grep -q "comp=blocklist" "$T/peer.log" || fail "the large file did not go in blocks"
grep -q "SIGFAIL" "$T/peer.log" && fail "a signature was refused: $(grep SIGFAIL "$T/peer.log" | head -3)"

if grep -rl --binary-files=text -F "$SECRET" "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" \
  "$T/left" 2>/dev/null; then
  fail "the account key is in a file the run wrote"
fi

cs_end
