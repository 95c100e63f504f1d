#!/usr/bin/env bash
# krcli with a side on dropbox://: the Dropbox fake (tools/test-peers/dropbox-fake.py) with its API,
# content and authorisation hosts over TLS with a certificate of the test CA on 127.0.0.1. The
# account is authorised once with /oauth through the browser (BROWSER is a script that follows
# the consent page's redirect to the callback on the fixed port 12334) and saved; a job made with
# the printed account key then syncs both ways unattended (a folder, files both ways, a file of
# 21 MB in an upload session), a second run has nothing to do, and changes on both sides go
# across; krfstool works over the URL with the saved account. No token, code or app secret is in the output, the logs or any file of the profile.
set -u
KRCLI=$(readlink -f "$1")
KRFSTOOL=$(readlink -f "$2")
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init dropbox config/korvelan
# krcli and krfstool share the default profile folder of this home.
P="/profile=$T/config/korvelan"
APP_KEY=kr0app0key0test
APP_SECRET=kr0app0secret00

cs_test_ca dbx --dns localhost --ip 127.0.0.1
cs_start_fake "PORT CONTENT AUTH" /usr/bin/python3 "$PEERS/dropbox-fake.py" --cert "$T/ca/dbx.chain.pem" \
  --tls-key "$T/ca/dbx.key" --app-key "$APP_KEY" --app-secret "$APP_SECRET" --page-size 4
API=$PORT CONTENT=$(cs_peer_value CONTENT) AUTH=$(cs_peer_value AUTH)

# The service's hosts and the app registration are settings of the installation.
cs_registry <<EOV
sz:DropboxApiHost="127.0.0.1:$API
sz:DropboxLegacyApiHost="127.0.0.1:$API
sz:DropboxContentHost="127.0.0.1:$CONTENT
sz:DropboxAuthorizeUrl="https://127.0.0.1:$AUTH
sz:DropboxTokenUrl="https://127.0.0.1:$API
sz:DropboxAppKey="$APP_KEY
sz:DropboxAppSecret="$APP_SECRET
EOV

items() { cs_listing '/^ITEM / { print $2, $3, $4 }'; }
sha() { sha256sum <"$1" | cut -d' ' -f1; }

# Without a browser to answer, the consent is refused.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$KRCLI" "$P" /oauth "dropbox://127.0.0.1:$API/" 2>&1)
[ $? -eq 1 ] || fail "oauth without a display did not end with 1: $out"
echo "$out" | grep -q "unattended mode" || fail "oauth without a display: $out"

export DISPLAY=:kr-test BROWSER="/usr/bin/python3 $PEERS/consent-follow.py" KR_CONSENT_CA="$T/ca/trust.pem"
export KR_CONSENT_RECORD="$T/consent.json"
out=$("$KRCLI" "$P" /oauth "dropbox://127.0.0.1:$API/" 2>&1)
rc=$?
echo "$out" >>"$T/outputs.txt"
[ $rc -eq 0 ] || fail "oauth gave $rc: $out $(cat "$T/consent.json" 2>/dev/null)"
echo "$out" | grep -q "^Invoking interactive auth for 'Dropbox'" || fail "oauth: no invoking line: $out"
echo "$out" | grep -q "^Authorization successful. Use the following parameters in your krcli command line:" ||
  fail "oauth: no success line: $out"
echo "$out" | grep -qx "/u1=\"dropbox://127.0.0.1:$API\" (or /u2 for right side)" || fail "oauth: no /u1 line: $out"
echo "$out" | grep -qx "URL=dropbox://127.0.0.1:$API" || fail "oauth: no server line: $out"
KEY=$(cs_oauth_key "$out")
[ -n "$KEY" ] || fail "oauth: no /k1 line: $out"
grep -q "Access granted" "$T/consent.json" || fail "the browser was not told the access was granted: $(cat "$T/consent.json")"

echo "hello left" >"$T/left/a.txt"
head -c 21000000 /dev/urandom >"$T/left/sub/big.bin"
echo "PUT /side/r.txt $(printf 'from right\n' | hex)" >&9

URL="dropbox://127.0.0.1:$API/side"
out=$("$KRCLI" "$P" job-new D "/f1=$T/left" "/f2=$URL" "/k2=$KEY" 2>&1)
echo "$out" | grep -q "Job 'D': 'file://$T/left' <-> '$URL'" || fail "job-new: $out"
cs_sync D "first sync"
echo "$out" >>"$T/outputs.txt"
store=$(items)
grep -qx "/side/sub/big.bin 21000000 $(sha "$T/left/sub/big.bin")" <<<"$store" ||
  fail "big.bin is not in the account whole: $store"
grep -q "^/side/a.txt 11 " <<<"$store" || fail "a.txt is not in the account: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"
grep -q "upload_session/finish" "$T/peer.log" || fail "the large file did not go in a session"

cs_sync_quiet D

echo "changed left" >"$T/left/a.txt"
echo "PUT /side/n.txt $(printf 'new right\n' | hex)" >&9
rm "$T/left/r.txt"
sleep 1
cs_sync D "third sync"
store=$(items)
grep -q "^/side/a.txt 13 " <<<"$store" || fail "the edit did not go right: $store"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
grep -q "^/side/r.txt " <<<"$store" && fail "r.txt was not deleted in the account: $store"

# krfstool over the same URL with the saved account: a shell session and one-shot commands.
USERID=Test_User-dbid_AAtest
out=$(printf 'ls\nput %s\nquit\n' "$T/left/a.txt" | "$KRFSTOOL" "dropbox://127.0.0.1:$API/side" "$USERID" 2>&1)
echo "$out" >>"$T/outputs.txt"
echo "$out" | grep -q "Connected OK: " || fail "krfstool shell: $out"
echo "$out" | grep -q "n.txt" || fail "krfstool shell: no listing: $out"
echo "$out" | grep -q "Uploaded." || fail "krfstool shell: no upload: $out"
out=$("$KRFSTOOL" get "dropbox://$USERID@127.0.0.1:$API/side/n.txt" "$T/got.txt" 2>&1 </dev/null)
echo "$out" >>"$T/outputs.txt"
[ "$(cat "$T/got.txt" 2>/dev/null)" = "new right" ] || fail "krfstool get: $out"

# Secrets: the token the fake issued, the codes it made, and the app secret.
for secret in $(sed -n 's/^ISSUED //p; s/^CODE //p' "$T/peer.log") "$APP_SECRET"; do
  if grep -rlF --binary-files=text -- "$secret" "$T/config" "$T/home" "$T/left" "$T/server" \
    "$T/outputs.txt" 2>/dev/null; then
    fail "a secret is in a file the runs wrote"
  fi
done
[ -n "$(sed -n 's/^ISSUED //p' "$T/peer.log")" ] || fail "the fake issued no token"

cs_end
