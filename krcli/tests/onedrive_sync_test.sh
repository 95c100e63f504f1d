#!/usr/bin/env bash
# krcli with a side on msdrive://: the cloud harness's Microsoft drive fake
# (tools/test-peers/msgraphfake.py) over TLS with a certificate of the test CA on free ports of
# 127.0.0.1, the service settings pointed at it. "/oauth msdrive://..." runs both consent rounds
# through a scripted browser (tools/test-peers/redirect-browser.py, started by the sign-in for
# each round) and the fake's redirect page to the callback on 127.0.0.1:12339, with a click on the
# first service of the choice page; a job made with the printed key syncs both ways, a second run
# has nothing to do, an edit, a new file and a delete go across after the access token expired;
# a krfstool session (the second argument) works on the account with the cached tokens. No
# token, code or client secret is in a file the runs wrote.
set -u
KRCLI=$(readlink -f "$1")
FSTOOL=$(readlink -f "${2:-}")
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init onedrive config/korvelan
# The profile krfstool finds by itself, so that both tools see the saved account and tokens.
P="/profile=$T/config/korvelan"
CID=00000000-krcli-client-0000-000000000000
CSECRET=krcli-onedrive-client-secret-0123

cs_test_ca msgraph --ip 127.0.0.1
cs_start_fake "PORT DLPORT" /usr/bin/python3 "$PEERS/msgraphfake.py" --client "$CID:$CSECRET" --page-size 2 \
  --cert "$T/ca/msgraph.chain.pem" --key "$T/ca/msgraph.key"
# The fake answers each command with "OK"; the next command waits for it.
command() { cs_command "$1" || fail "the fake did not answer '$1'"; }
items() {
  cs_listing '/^ITEM personal / { print $3, $4, $5 } /^DIR personal / { print $3, "folder" }'
}

HOST="127.0.0.1:$PORT"
{
  for row in MsIdentityHost MsAccountHost MsAadV1Host MsGraphHost; do printf 'sz:%s="%s\n' "$row" "$HOST"; done
  printf 'sz:OneDrivePersonalHost="personal.invalid\n'
  for set in MsIdentity MsAccount MsAadV1; do
    printf 'sz:%sClientId="%s\nsz:%sClientSecret="%s\n' "$set" "$CID" "$set" "$CSECRET"
  done
  printf 'sz:MsRedirectPage="https://%s/oauth2_redir\n' "$HOST"
} | cs_registry

export KR_TEST_CA_FILE="$T/ca/trust.pem" KR_BROWSER_RECORD="$T/pages.jsonl"
out=$(BROWSER="/usr/bin/python3 $PEERS/redirect-browser.py" DISPLAY=:99 "$KRCLI" "$P" /oauth \
  "msdrive://$HOST/_api/v2.0/me" 2>&1)
KEY=$(cs_oauth_key "$out")
[ -n "$KEY" ] || { echo "FAIL: /oauth: $out"; exit 1; }
echo "$out" | grep -q "^Authorization successful" || fail "/oauth: $out"
echo "$out" | grep -q "^/u1=\"msdrive://$HOST/_api/v2.0/me\"" || fail "/oauth: no /u1 line: $out"
[ -s "$T/config/korvelan/onedrive-fs-cache.tic" ] || fail "the sign-in wrote no token cache"
grep -q "Select Service to Use" "$T/pages.jsonl" || fail "the browser saw no choice page: $(cat "$T/pages.jsonl")"
grep -q "Access granted. You can return to Korvelan now." "$T/pages.jsonl" || fail "no final page"
[ "$(grep -c 'authorize?.*state=' "$T/peer.log")" -eq 2 ] || fail "both consents did not carry a state"

command "MKDIR personal /side"
echo "hello left" > "$T/left/a.txt"
head -c 7000000 /dev/urandom > "$T/left/sub/b.bin"
head -c 20000000 /dev/urandom > "$T/left/sub/big.bin"
command "PUT personal /side/r.txt $(printf 'from right\n' | hex)"

URL="msdrive://$HOST/_api/v2.0/me/side"
out=$("$KRCLI" "$P" job-new O "/f1=$T/left" "/f2=$URL" "/k2=$KEY" 2>&1)
echo "$out" | grep -q "Job 'O'" || fail "job-new: $out"
cs_sync O "first sync"
store=$(items)
grep -qx "/side/sub/b.bin 7000000 $(sha1sum < "$T/left/sub/b.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "b.bin is not in the drive whole: $store"
grep -qx "/side/sub/big.bin 20000000 $(sha1sum < "$T/left/sub/big.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "big.bin (an upload session) is not in the drive whole: $store"
grep -q "^/side/a.txt 11 " <<<"$store" || fail "a.txt is not in the drive: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"

cs_sync_quiet O

command "EXPIRE"
echo "changed left" > "$T/left/a.txt"
command "PUT personal /side/n.txt $(printf 'new right\n' | hex)"
rm "$T/left/r.txt"
sleep 1
cs_sync O "third sync"
store=$(items)
grep -q "^/side/a.txt 13 " <<<"$store" || fail "the edit did not go to the drive: $store"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
grep -q "^/side/r.txt " <<<"$store" && fail "r.txt was not deleted in the drive: $store"

# A krfstool session on the same account, with the tokens the profile's cache holds.
if [ -n "${2:-}" ]; then
  cs_fstool_session "$URL" "$KEY"
  grep -qx "/side/made folder" <<<"$(items)" || fail "krfstool: the folder is not in the drive"
fi

# Every token the fake issued begins "acc-", "ref-" or "code-" and 32 hex digits.
if grep -rlE --binary-files=text -e 'acc-[0-9a-f]{32}|ref-[0-9a-f]{32}|code-[0-9a-f]{32}' -e "$CSECRET" \
  "$T/server" "$T/config" "$T/home" "$T/left" 2>/dev/null; then
  fail "a token, a code or the client secret is in a file the run wrote"
fi

cs_end
