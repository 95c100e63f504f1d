#!/usr/bin/env bash
# krcli with a side on sharepoint://: the SharePoint fake (tools/test-peers/spfake.py) over TLS
# with a certificate of the test CA on a free port of 127.0.0.1, the sign-in settings pointed at
# it. "/oauth sharepoint://..." runs the consent through a stand-in browser (curl following the
# consent page and the redirect page to the callback port 12339) with the state checked, the
# tokens go sealed into the profile's token cache; a job made with the printed account syncs a
# team site's library both ways, a second run has nothing to do, then an edit, a new file and a
# delete go across after the access token expired once; a krfstool session (the second argument)
# works on the site with the cached tokens. No token, code or client secret is in a file or log
# the run wrote.
set -u
KRCLI=$(readlink -f "$1")
FSTOOL=$(readlink -f "${2:-}")
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init sp profile
P="/profile=$T/profile"
CID=00000000-0000-0000-0000-0000000000aa
CSECRET=c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlYw=

cs_test_ca sp --ip 127.0.0.1 --dns localhost
cs_start_fake PORT /usr/bin/python3 "$PEERS/spfake.py" --client "$CID:$CSECRET" --site "/sites/team=Team" \
  --site "/sites/teamX=Team X" --cert "$T/ca/sp.chain.pem" --tls-key "$T/ca/sp.key"
items() { cs_listing '/^ITEM / { print $2, $3, $4 }'; }
B="https://127.0.0.1:$PORT"

cs_registry <<EOV
sz:SharePointAuthUrl="$B/common/oauth2/authorize
sz:SharePointTokenUrl="$B/common/oauth2/token
sz:MsRedirectPage="$B/oauth2_redir
sz:MsAadV1ClientId="$CID
sz:MsAadV1ClientSecret="$CSECRET
EOV

cs_curl_browser --max-redirs 3 --cacert "'$T/ca/trust.pem'"

out=$(BROWSER="$T/browser.sh" DISPLAY=:99 "$KRCLI" "$P" /oauth "sharepoint://127.0.0.1:$PORT/" 2>&1)
KEY=$(cs_oauth_key "$out")
[ -n "$KEY" ] || { echo "FAIL: /oauth: $out"; exit 1; }
[ -s "$T/profile/sp2013-fs-cache.tic" ] || fail "the consent wrote no token cache"
grep -q '^AUTHORIZE .*state=' "$T/peer.log" || fail "the consent sent no state"
grep -q '^AUTHORIZE .*resource=https://127.0.0.1:'"$PORT" "$T/peer.log" || fail "the consent named no resource"

LIB="/sites/team/Shared%20Documents"
echo "MKDIR $LIB/side" >&9
echo "hello left" > "$T/left/a.txt"
head -c 3000000 /dev/urandom > "$T/left/sub/b.bin"
echo "PUTFILE $LIB/side/r.txt $(printf 'from right\n' | hex)" >&9

URL="sharepoint://127.0.0.1:$PORT/sites/team/Shared Documents/side"
out=$("$KRCLI" "$P" job-new Sp "/f1=$T/left" "/f2=$URL" "/k2=$KEY" 2>&1)
echo "$out" | grep -qF "Job 'Sp': 'file://$T/left' <-> '$URL'" || fail "job-new: $out"
cs_sync Sp "first sync"
store=$(items)
grep -qx "$LIB/side/sub/b.bin file 3000000" <<<"$store" || fail "b.bin is not in the library whole: $store"
grep -qx "$LIB/side/a.txt file 11" <<<"$store" || fail "a.txt is not in the library: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"

cs_sync_quiet Sp

echo 'FAULT {"kind": "expire"}' >&9
echo "changed left" > "$T/left/a.txt"
echo "PUTFILE $LIB/side/n.txt $(printf 'new right\n' | hex)" >&9
rm "$T/left/r.txt"
sleep 1
cs_sync Sp "third sync"
store=$(items)
grep -qx "$LIB/side/a.txt file 13" <<<"$store" || fail "the edit did not go to the library: $store"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
grep -q "^$LIB/side/r.txt " <<<"$store" && fail "r.txt was not deleted in the library: $store"

if [ -n "${2:-}" ]; then
  mkdir -p "$T/config/korvelan"
  cp -p "$T/profile/sp2013-fs-cache.tic" "$T/profile/accounts-bookmarks.tic" "$T/config/korvelan/"
  cs_fstool_session "$URL" "$KEY"
  grep -qx "$LIB/side/made folder 0" <<<"$(items)" || fail "krfstool: the folder is not in the library"
fi

# The fake's access tokens begin "eyJ0eXAi.", its refresh tokens "AQABAAAA", its codes "OAQABAAIA".
if grep -rlE --binary-files=text -e 'eyJ0eXAi\.[0-9a-f]{24}|AQABAAAA[0-9a-f]{24}|OAQABAAIA[0-9a-f]{20}' \
  -e "$CSECRET" "$T/server" "$T/config" "$T/home" "$T/profile" "$T/left" 2>/dev/null; then
  fail "a token, a code or the client secret is in a file the run wrote"
fi

cs_end
