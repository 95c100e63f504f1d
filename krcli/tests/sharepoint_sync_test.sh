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
PEERS=$(readlink -f "$(dirname "$0")/../../tools/test-peers")
T=$(mktemp -d /tmp/kr-sp-sync.XXXXXX)
PEER_IN=
cleanup() {
  [ -n "$PEER_IN" ] && exec 9>&-
  wait 2>/dev/null
  [ -n "${KEEP:-}" ] && echo "kept $T" || rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" "$T/left/sub"
P="/profile=$T/profile"
CID=00000000-0000-0000-0000-0000000000aa
CSECRET=c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlYw=

"$PEERS/test-ca.sh" init "$T/ca" >/dev/null || { echo "FAIL: test CA"; exit 1; }
"$PEERS/test-ca.sh" issue "$T/ca" sp --ip 127.0.0.1 --dns localhost >/dev/null || { echo "FAIL: certificate"; exit 1; }
mkdir -p "$T/root/etc/ssl/certs"
cp "$T/ca/trust.pem" "$T/root/etc/ssl/certs/ca-certificates.crt"

exec 9> >(/usr/bin/python3 "$PEERS/spfake.py" --client "$CID:$CSECRET" --site "/sites/team=Team" \
  --site "/sites/teamX=Team X" --cert "$T/ca/sp.chain.pem" --tls-key "$T/ca/sp.key" > "$T/peer.log" 2>&1)
PEER_IN=1
PORT=
for _ in $(seq 1 100); do
  PORT=$(sed -n 's/^PORT //p' "$T/peer.log")
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "FAIL: the fake did not start: $(cat "$T/peer.log")"; exit 1; }
items() {
  local before
  before=$(grep -c '^END$' "$T/peer.log")
  echo LIST >&9
  for _ in $(seq 1 100); do
    [ "$(grep -c '^END$' "$T/peer.log")" -gt "$before" ] && break
    sleep 0.05
  done
  awk -v n="$before" '/^END$/ { if (seen++ == n) exit } seen == n && /^ITEM / { print $2, $3, $4 }' "$T/peer.log"
}
hex() { od -An -v -tx1 | tr -d ' \n'; }
B="https://127.0.0.1:$PORT"

HIVE="$T/root/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
mkdir -p "$HIVE"
{
  printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\n'
  printf 'sz:SharePointAuthUrl="%s/common/oauth2/authorize\n' "$B"
  printf 'sz:SharePointTokenUrl="%s/common/oauth2/token\n' "$B"
  printf 'sz:MsRedirectPage="%s/oauth2_redir\n' "$B"
  printf 'sz:MsAadV1ClientId="%s\n' "$CID"
  printf 'sz:MsAadV1ClientSecret="%s\n' "$CSECRET"
} >"$HIVE/.values"

cat > "$T/browser.sh" <<EOB
#!/bin/sh
for u; do last="\$u"; done
/usr/bin/curl -s -L --max-redirs 3 --noproxy '*' --cacert "$T/ca/trust.pem" "\$last" > "$T/browser.page" 2>&1 &
EOB
chmod +x "$T/browser.sh"

out=$(BROWSER="$T/browser.sh" DISPLAY=:99 "$KRCLI" "$P" /oauth "sharepoint://127.0.0.1:$PORT/" 2>&1)
KEY=$(echo "$out" | tr -d '\r' | sed -n 's|^/k1="\(.*\)" (or /k2 for right side)$|\1|p')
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
out=$("$KRCLI" "$P" sync Sp 2>&1) || fail "first sync gave $?: $out"
echo "$out" | grep -q "Errors: 0" || fail "first sync: $out"
store=$(items)
grep -qx "$LIB/side/sub/b.bin file 3000000" <<<"$store" || fail "b.bin is not in the library whole: $store"
grep -qx "$LIB/side/a.txt file 11" <<<"$store" || fail "a.txt is not in the library: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"

out=$("$KRCLI" "$P" sync Sp 2>&1) || fail "second sync gave $?: $out"
echo "$out" | grep -q "Changes: 0, Conflicts: 0" || fail "second sync was not quiet: $out"

echo 'FAULT {"kind": "expire"}' >&9
echo "changed left" > "$T/left/a.txt"
echo "PUTFILE $LIB/side/n.txt $(printf 'new right\n' | hex)" >&9
rm "$T/left/r.txt"
sleep 1
out=$("$KRCLI" "$P" sync Sp 2>&1) || fail "third sync gave $?: $out"
echo "$out" | grep -q "Errors: 0" || fail "third sync: $out"
store=$(items)
grep -qx "$LIB/side/a.txt file 13" <<<"$store" || fail "the edit did not go to the library: $store"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
grep -q "^$LIB/side/r.txt " <<<"$store" && fail "r.txt was not deleted in the library: $store"

if [ -n "${2:-}" ]; then
  mkdir -p "$T/config/korvelan" "$T/down"
  cp -p "$T/profile/sp2013-fs-cache.tic" "$T/profile/accounts-bookmarks.tic" "$T/config/korvelan/"
  printf 'tool file\n' > "$T/tool.txt"
  out=$(printf 'ls\nmd made\nput %s\nlcd %s\nget a.txt\nrm tool.txt\nls\nquit\n' "$T/tool.txt" "$T/down" |
    "$FSTOOL" "$URL" "$KEY" 2>&1)
  for want in "Connected OK: " "Remote dir created: /made" "Uploaded." "Downloaded file." \
    "Remote file deleted: /tool.txt" "Exit krfstool"; do
    grep -qF -- "$want" <<<"$out" || fail "krfstool: no '$want' in: $out"
  done
  [ "$(cat "$T/down/a.txt" 2>/dev/null)" = "changed left" ] || fail "krfstool: a.txt came down different"
  grep -qx "$LIB/side/made folder 0" <<<"$(items)" || fail "krfstool: the folder is not in the library"
fi

# The fake's access tokens begin "eyJ0eXAi.", its refresh tokens "AQABAAAA", its codes "OAQABAAIA".
if grep -rlE --binary-files=text -e 'eyJ0eXAi\.[0-9a-f]{24}|AQABAAAA[0-9a-f]{24}|OAQABAAIA[0-9a-f]{20}' \
  -e "$CSECRET" "$T/server" "$T/config" "$T/home" "$T/profile" "$T/left" 2>/dev/null; then
  fail "a token, a code or the client secret is in a file the run wrote"
fi

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
