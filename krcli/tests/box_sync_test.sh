#!/usr/bin/env bash
# krcli with a side on box://: the Box fake (tools/test-peers/boxfake.py) on free ports of
# 127.0.0.1, the service settings pointed at it. "/oauth box://..." runs the consent through a
# stand-in browser (curl following the consent page's redirect to the callback port 12339), the
# tokens go sealed into the profile's token cache; a job made with the printed user id syncs
# both ways, a second run has nothing to do, then an edit, a new file and a delete go across,
# after the access token expired once; a krfstool session (the second argument) works on the
# account with the cached tokens. No token or client secret is in a file the run wrote.
set -u
KRCLI=$(readlink -f "$1")
FSTOOL=$(readlink -f "${2:-}")
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init box profile
P="/profile=$T/profile"
CID=boxclientid0000000000000000000001
CSECRET=boxsecret00000000000000000000001

cs_start_fake "PORT UPLOAD" /usr/bin/python3 "$PEERS/boxfake.py" --client "$CID:$CSECRET" --page-size 2
UPORT=$(cs_peer_value UPLOAD)
items() { cs_listing '/^ITEM / { print $2, $3, $4 }'; }

cs_registry <<EOV
sz:BoxApiUrl="http://127.0.0.1:$PORT
sz:BoxUploadUrl="http://127.0.0.1:$UPORT
sz:BoxAuthUrl="http://127.0.0.1:$PORT/api/oauth2/authorize
sz:BoxRedirectPage="http://127.0.0.1:12339/
sz:BoxClientId="$CID
sz:BoxClientSecret="$CSECRET
EOV

cs_curl_browser --max-redirs 2

out=$(BROWSER="$T/browser.sh" DISPLAY=:99 "$KRCLI" "$P" /oauth "box://127.0.0.1:$PORT/" 2>&1)
KEY=$(cs_oauth_key "$out")
[ -n "$KEY" ] || { echo "FAIL: /oauth: $out"; exit 1; }
echo "$out" | grep -q "^/u1=\"box://127.0.0.1:$PORT" || fail "/oauth: no /u1 line: $out"
[ -s "$T/profile/box-fs-cache.tic" ] || fail "the consent wrote no token cache"
grep -q '"state": "' "$T/peer.log" || fail "the consent sent no state"

echo "MKDIR /side" >&9
echo "hello left" > "$T/left/a.txt"
head -c 3000000 /dev/urandom > "$T/left/sub/b.bin"
echo "PUTFILE /side/r.txt $(printf 'from right\n' | hex)" >&9

URL="box://127.0.0.1:$PORT/side"
out=$("$KRCLI" "$P" job-new Bx "/f1=$T/left" "/f2=$URL" "/k2=$KEY" 2>&1)
echo "$out" | grep -q "Job 'Bx': 'file://$T/left' <-> '$URL'" || fail "job-new: $out"
cs_sync Bx "first sync"
store=$(items)
grep -qx "/side/sub/b.bin file 3000000" <<<"$store" || fail "b.bin is not in the account whole: $store"
grep -qx "/side/a.txt file 11" <<<"$store" || fail "a.txt is not in the account: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"
cmp -s "$T/left/sub/b.bin" <(printf '') && fail "b.bin is empty"

cs_sync_quiet Bx

echo 'FAULT {"kind": "expire"}' >&9
echo "changed left" > "$T/left/a.txt"
echo "PUTFILE /side/n.txt $(printf 'new right\n' | hex)" >&9
rm "$T/left/r.txt"
sleep 1
cs_sync Bx "third sync"
store=$(items)
grep -qx "/side/a.txt file 13" <<<"$store" || fail "the edit did not go to the account: $store"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
grep -q "^/side/r.txt " <<<"$store" && fail "r.txt was not deleted in the account: $store"
grep -q "DOWNLOAD-AUTH-REFUSED" "$T/peer.log" && fail "a bearer token went to the download host"

# Two programs on the account at once after its access token expired: one refresh between
# them (Box rotates refresh tokens, a second refresh with the same one would be refused), both
# syncs work, and the cache file ends with the newest tokens.
refreshes() {
  local before
  before=$(grep -c '^REFRESHES ' "$T/peer.log")
  echo STATS >&9
  for _ in $(seq 1 100); do
    [ "$(grep -c '^REFRESHES ' "$T/peer.log")" -gt "$before" ] && break
    sleep 0.05
  done
  grep '^REFRESHES ' "$T/peer.log" | tail -1 | cut -d' ' -f2
}
mkdir -p "$T/left2"
echo "second" > "$T/left2/s.txt"
echo "MKDIR /side2" >&9
out=$("$KRCLI" "$P" job-new Bx2 "/f1=$T/left2" "/f2=box://127.0.0.1:$PORT/side2" "/k2=$KEY" 2>&1)
r0=$(refreshes)
echo 'FAULT {"kind": "expire"}' >&9
# The first refresh is slow, so the second program meets the refused token while it runs.
echo 'FAULT {"kind": "delay", "seconds": 3, "path": "/oauth2/token"}' >&9
echo "again" > "$T/left/c.txt"
echo "again2" > "$T/left2/c2.txt"
"$KRCLI" "$P" sync Bx > "$T/sync1.out" 2>&1 &
p1=$!
"$KRCLI" "$P" sync Bx2 > "$T/sync2.out" 2>&1 &
p2=$!
wait $p1 || fail "parallel sync 1 gave $?: $(cat "$T/sync1.out")"
wait $p2 || fail "parallel sync 2 gave $?: $(cat "$T/sync2.out")"
grep -q "Errors: 0" "$T/sync1.out" || fail "parallel sync 1: $(cat "$T/sync1.out")"
grep -q "Errors: 0" "$T/sync2.out" || fail "parallel sync 2: $(cat "$T/sync2.out")"
r1=$(refreshes)
[ "$r1" -eq $((r0 + 1)) ] || fail "two programs refreshed $((r1 - r0)) times"
store=$(items)
grep -qx "/side/c.txt file 6" <<<"$store" || fail "c.txt is not in the account: $store"
grep -qx "/side2/c2.txt file 7" <<<"$store" || fail "c2.txt is not in the account: $store"
out=$("$KRCLI" "$P" sync Bx2 2>&1) || fail "a sync with the saved tokens gave $?: $out"
[ "$(refreshes)" -eq "$r1" ] || fail "the newest tokens were not in the cache file"

# A krfstool session on the same account, with the tokens the profile's cache holds.
if [ -n "${2:-}" ]; then
  mkdir -p "$T/config/korvelan"
  cp -p "$T/profile/box-fs-cache.tic" "$T/profile/accounts-bookmarks.tic" "$T/config/korvelan/"
  cs_fstool_session "$URL" "$KEY"
  grep -qx "/side/made folder 0" <<<"$(items)" || fail "krfstool: the folder is not in the account"
fi

# Every token the fake issued begins "acc+", "ref/" or "code/".
if grep -rlE --binary-files=text -e 'acc\+[0-9a-f]{16}|ref/[0-9a-f]{16}|code/[0-9a-f]{12}' -e "$CSECRET" \
  "$T/server" "$T/config" "$T/home" "$T/profile" "$T/left" 2>/dev/null; then
  fail "a token, a code or the client secret is in a file the run wrote"
fi

cs_end
