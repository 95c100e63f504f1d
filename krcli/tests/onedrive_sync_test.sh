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
PEERS=$(readlink -f "$(dirname "$0")/../../tools/test-peers")
T=$(mktemp -d /tmp/kr-onedrive-sync.XXXXXX)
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
mkdir -p "$T/root" "$T/server" "$T/config/korvelan" "$T/home" "$T/left/sub"
# The profile krfstool finds by itself, so that both tools see the saved account and tokens.
P="/profile=$T/config/korvelan"
CID=00000000-krcli-client-0000-000000000000
CSECRET=krcli-onedrive-client-secret-0123

"$PEERS/test-ca.sh" init "$T/ca" >/dev/null || { echo "FAIL: test CA"; exit 1; }
"$PEERS/test-ca.sh" issue "$T/ca" msgraph --ip 127.0.0.1 >/dev/null || { echo "FAIL: certificate"; exit 1; }
mkdir -p "$T/root/etc/ssl/certs"
cp "$T/ca/trust.pem" "$T/root/etc/ssl/certs/ca-certificates.crt"

exec 9> >(/usr/bin/python3 "$PEERS/msgraphfake.py" --client "$CID:$CSECRET" --page-size 2 \
  --cert "$T/ca/msgraph.chain.pem" --key "$T/ca/msgraph.key" > "$T/peer.log" 2>&1)
PEER_IN=1
PORT=
for _ in $(seq 1 100); do
  PORT=$(sed -n 's/^PORT //p' "$T/peer.log")
  DLPORT=$(sed -n 's/^DLPORT //p' "$T/peer.log")
  [ -n "$PORT" ] && [ -n "$DLPORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "FAIL: the fake did not start: $(cat "$T/peer.log")"; exit 1; }
# The fake answers each command with "OK"; the next command waits for it.
command() {
  local before
  before=$(grep -c '^OK$' "$T/peer.log")
  echo "$1" >&9
  for _ in $(seq 1 100); do
    [ "$(grep -c '^OK$' "$T/peer.log")" -gt "$before" ] && return 0
    sleep 0.05
  done
  fail "the fake did not answer '$1'"
}
items() {
  local before
  before=$(grep -c '^END$' "$T/peer.log")
  echo LIST >&9
  for _ in $(seq 1 100); do
    [ "$(grep -c '^END$' "$T/peer.log")" -gt "$before" ] && break
    sleep 0.05
  done
  awk -v n="$before" '/^END$/ { if (seen++ == n) exit } seen == n && /^ITEM personal / { print $3, $4, $5 } seen == n && /^DIR personal / { print $3, "folder" }' "$T/peer.log"
}
hex() { od -An -v -tx1 | tr -d ' \n'; }

HOST="127.0.0.1:$PORT"
HIVE="$T/root/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
mkdir -p "$HIVE"
{
  printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\n'
  for row in MsIdentityHost MsAccountHost MsAadV1Host MsGraphHost; do printf 'sz:%s="%s\n' "$row" "$HOST"; done
  printf 'sz:OneDrivePersonalHost="personal.invalid\n'
  for set in MsIdentity MsAccount MsAadV1; do
    printf 'sz:%sClientId="%s\nsz:%sClientSecret="%s\n' "$set" "$CID" "$set" "$CSECRET"
  done
  printf 'sz:MsRedirectPage="https://%s/oauth2_redir\n' "$HOST"
} >"$HIVE/.values"

export KR_TEST_CA_FILE="$T/ca/trust.pem" KR_BROWSER_RECORD="$T/pages.jsonl"
out=$(BROWSER="/usr/bin/python3 $PEERS/redirect-browser.py" DISPLAY=:99 "$KRCLI" "$P" /oauth \
  "msdrive://$HOST/_api/v2.0/me" 2>&1)
KEY=$(echo "$out" | tr -d '\r' | sed -n 's|^/k1="\(.*\)" (or /k2 for right side)$|\1|p')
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
out=$("$KRCLI" "$P" sync O 2>&1) || fail "first sync gave $?: $out"
echo "$out" | grep -q "Errors: 0" || fail "first sync: $out"
store=$(items)
grep -qx "/side/sub/b.bin 7000000 $(sha1sum < "$T/left/sub/b.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "b.bin is not in the drive whole: $store"
grep -qx "/side/sub/big.bin 20000000 $(sha1sum < "$T/left/sub/big.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "big.bin (an upload session) is not in the drive whole: $store"
grep -q "^/side/a.txt 11 " <<<"$store" || fail "a.txt is not in the drive: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"

out=$("$KRCLI" "$P" sync O 2>&1) || fail "second sync gave $?: $out"
echo "$out" | grep -q "Changes: 0, Conflicts: 0" || fail "second sync was not quiet: $out"

command "EXPIRE"
echo "changed left" > "$T/left/a.txt"
command "PUT personal /side/n.txt $(printf 'new right\n' | hex)"
rm "$T/left/r.txt"
sleep 1
out=$("$KRCLI" "$P" sync O 2>&1) || fail "third sync gave $?: $out"
echo "$out" | grep -q "Errors: 0" || fail "third sync: $out"
store=$(items)
grep -q "^/side/a.txt 13 " <<<"$store" || fail "the edit did not go to the drive: $store"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
grep -q "^/side/r.txt " <<<"$store" && fail "r.txt was not deleted in the drive: $store"

# A krfstool session on the same account, with the tokens the profile's cache holds.
if [ -n "${2:-}" ]; then
  mkdir -p "$T/down"
  printf 'tool file\n' > "$T/tool.txt"
  out=$(printf 'ls\nmd made\nput %s\nlcd %s\nget a.txt\nrm tool.txt\nls\nquit\n' "$T/tool.txt" "$T/down" |
    "$FSTOOL" "$URL" "$KEY" 2>&1)
  for want in "Connected OK: " "Remote dir created: /made" "Uploaded." "Downloaded file." \
    "Remote file deleted: /tool.txt" "Exit krfstool"; do
    grep -qF -- "$want" <<<"$out" || fail "krfstool: no '$want' in: $out"
  done
  [ "$(cat "$T/down/a.txt" 2>/dev/null)" = "changed left" ] || fail "krfstool: a.txt came down different"
  grep -qx "/side/made folder" <<<"$(items)" || fail "krfstool: the folder is not in the drive"
fi

# Every token the fake issued begins "acc-", "ref-" or "code-" and 32 hex digits.
if grep -rlE --binary-files=text -e 'acc-[0-9a-f]{32}|ref-[0-9a-f]{32}|code-[0-9a-f]{32}' -e "$CSECRET" \
  "$T/server" "$T/config" "$T/home" "$T/left" 2>/dev/null; then
  fail "a token, a code or the client secret is in a file the run wrote"
fi

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
