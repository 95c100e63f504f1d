#!/usr/bin/env bash
# krcli with a side on azurefiles://: the cloud harness's Azure Files fake
# (tools/test-peers/cloudfake.py --service azurefiles) over TLS with a wildcard certificate of
# the test CA for "*.file.localhost", on a free port of 127.0.0.1, checking every request's
# SharedKeyLite signature with its own account key. A job made with /userid2= and /password2=-
# (the key read from standard input, stored sealed) syncs both ways (a new directory, files both
# ways, a file of several ranges byte for byte), a second run has nothing to do, then changes on
# both sides (an edit, a new file, a delete) go across. No temporary file is left in the share,
# every upload went through one, and the key is in no file the run wrote, the logs included.
set -u
KRCLI=$(readlink -f "$1")
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init azfiles profile
P="/profile=$T/profile"
ACCOUNT=acct
SECRET='QXp1cmVGaWxlc0tleS1Gb3ItVGVzdHMtT25seS0wOTg3'

# The service's host suffix points at the loopback names; the test CA is the system's trust.
cs_registry 'sz:AzureFilesSuffix="file.localhost'
cs_test_ca files --dns '*.file.localhost'

cs_start_fake PORT /usr/bin/python3 "$PEERS/cloudfake.py" --service azurefiles --key "$ACCOUNT" --secret "$SECRET" \
  --host-suffix file.localhost --bucket docs --page-size 3 --cert "$T/ca/files.chain.pem" \
  --tls-key "$T/ca/files.key"
# The fake's store, "share path size md5" a line.
objects() { cs_listing '/^OBJECT / { print $2, $3, $4, $5 }'; }

echo "hello left" > "$T/left/a.txt"
for i in 1 2 3 4; do echo "file $i" > "$T/left/sub/f$i.txt"; done
head -c 1300000 /dev/urandom > "$T/left/sub/b.bin"
# The side's directory with one file in it.
echo "PUT docs side/r.txt $(printf 'from right\n' | hex)" >&9

URL="azurefiles://$ACCOUNT.file.localhost:$PORT/docs/side"
# job-new ends with -1 when it has made the job and has no job to run.
out=$(printf '%s\n' "$SECRET" | "$KRCLI" "$P" job-new AzF "/f1=$T/left" "/f2=$URL" "/userid2=$ACCOUNT" /password2=- 2>&1)
echo "$out" | grep -q "Job 'AzF': 'file://$T/left' <-> '$URL'" || fail "job-new: $out"
cs_sync AzF "first sync"
store=$(objects)
grep -qx "docs side/sub/b.bin 1300000 $(md5sum < "$T/left/sub/b.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "b.bin is not in the share whole: $store"
grep -q "^docs side/a.txt 11 " <<<"$store" || fail "a.txt is not in the share: $store"
grep -q "^docs side/sub/f4.txt 7 " <<<"$store" || fail "f4.txt is not in the share: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"

cs_sync_quiet AzF

echo "changed left" > "$T/left/a.txt"
echo "PUT docs side/n.txt $(printf 'new right\n' | hex)" >&9
rm "$T/left/r.txt"
sleep 1
cs_sync AzF "third sync"
store=$(objects)
grep -q "^docs side/a.txt 13 " <<<"$store" || fail "the edit did not go right: $store"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
grep -q "^docs side/r.txt " <<<"$store" && fail "r.txt was not deleted in the share: $store"
grep -q "_krtmp" <<<"$store" && fail "a temporary file is left in the share: $store"
# b.bin: three ranges of at most 512 KiB into a temporary file, then server copies up to its name.
ranges=$(awk '$1 == "REQUEST" && $3 ~ /\._krtmp\?comp=range$/ { print $5 }' "$T/peer.log" | sort | uniq -c)
grep -qE '^ +2 524288$' <<<"$ranges" && grep -qE '^ +1 251424$' <<<"$ranges" ||
  fail "b.bin did not go in three ranges into a temporary file: $ranges"
grep -q '^REQUEST PUT /docs/side/sub/b.bin ' "$T/peer.log" || fail "b.bin was not copied over its name"
grep -q "SIGFAIL" "$T/peer.log" && fail "a signature was refused: $(grep SIGFAIL "$T/peer.log" | head -3)"

if grep -rl --binary-files=text -F "$SECRET" "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" \
  "$T/left" 2>/dev/null; then
  fail "the account key is in a file the run wrote"
fi

cs_end
