#!/usr/bin/env bash
# krcli with a side on amazoncd://: the Amazon Cloud Drive fake (tools/test-peers/acd_fake.py)
# over TLS with a certificate of the test CA on free ports of 127.0.0.1, the service settings
# pointed at it. "/oauth amazoncd://..." runs the Login-with-Amazon consent through a stand-in
# browser that follows the consent page and the maker's redirect page to the fixed callback
# port 12339; a job made with the printed account key syncs both ways, a second run has nothing
# to do, then changes on both sides go across after the access token expired once; a cut upload
# leaves nothing at the file's name; a krfstool session (the second argument) works on the
# account. No token, code or the client secret is in a log, the profile or any file the runs wrote.
set -u
KRCLI=$(readlink -f "$1")
FSTOOL=$(readlink -f "${2:-}")
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init acd config/korvelan
# The profile krfstool finds by itself, so that both tools see the saved account.
P="/profile=$T/config/korvelan"
CID=amzn1.application-oa2-client.0123456789abcdef0123456789abcdef
CSECRET=cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd

cs_test_ca acd --ip 127.0.0.1
cs_start_fake "PORT DOWNLOAD" /usr/bin/python3 "$PEERS/acd_fake.py" --client "$CID:$CSECRET" --page-size 2 \
  --cert "$T/ca/acd.chain.pem" --key "$T/ca/acd.key"
# The fake's nodes: "<path> <kind> <size> <md5>" a line.
nodes() { cs_listing '/^NODE / { print $2, $3, $4, $5 }'; }
# A command of the fake, waited for (its answer is one more "OK").
fake() { cs_command "$*"; }
# The bytes FILL gives a file of that size (byte i is i % 251).
pattern() { /usr/bin/python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range($1)))"; }

cs_registry <<EOV
sz:AcdApiUrl="https://127.0.0.1:$PORT
sz:AcdAuthPage="https://127.0.0.1:$PORT
sz:AcdTokenUrl="https://127.0.0.1:$PORT/auth/o2/token
sz:AcdRedirectUri="https://127.0.0.1:$PORT/oauth2_redir
sz:AcdClientId="$CID
sz:AcdClientSecret="$CSECRET
EOV

out=$(BROWSER="/usr/bin/python3 $PEERS/consent-follow.py" KR_CONSENT_CA="$T/ca/trust.pem" \
  KR_CONSENT_RECORD="$T/consent.json" DISPLAY=:99 "$KRCLI" "$P" /oauth "amazoncd://127.0.0.1:$PORT/" 2>&1)
KEY=$(cs_oauth_key "$out")
[ -n "$KEY" ] || { echo "FAIL: /oauth: $out $(cat "$T/consent.json" 2>/dev/null)"; exit 1; }
echo "$out" | grep -q "^Authorization successful" || fail "/oauth: $out"
echo "$out" | grep -q "^/u1=\"amazoncd://127.0.0.1:$PORT\"" || fail "/oauth: no /u1 line: $out"
grep -q "Access granted" "$T/consent.json" || fail "the callback did not grant: $(cat "$T/consent.json")"

echo "hello left" > "$T/left/a.txt"
head -c 3000000 /dev/urandom > "$T/left/sub/b.bin"
fake "FILL /side/r.txt 100"

URL="amazoncd://127.0.0.1:$PORT/side"
out=$("$KRCLI" "$P" job-new Acd "/f1=$T/left" "/u2=$URL" "/k2=$KEY" 2>&1)
echo "$out" | grep -q "Job 'Acd'" || fail "job-new: $out"
cs_sync Acd "first sync"
store=$(nodes)
grep -qx "/side/sub/b.bin FILE 3000000 $(md5sum < "$T/left/sub/b.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "b.bin is not in the account whole: $store"
grep -q "^/side/a.txt FILE 11 " <<<"$store" || fail "a.txt is not in the account: $store"
cmp -s "$T/left/r.txt" <(pattern 100) || fail "r.txt did not come to the left whole"

cs_sync_quiet Acd

# Both sides change while the access token runs out: the first request refreshes it.
fake 'FAULT {"kind": "expire"}'
echo "changed left" > "$T/left/a.txt"
fake "FILL /side/n.txt 5000"
rm "$T/left/r.txt"
sleep 1
cs_sync Acd "third sync"
store=$(nodes)
grep -q "^/side/a.txt FILE 13 " <<<"$store" || fail "the edit did not go to the account: $store"
cmp -s "$T/left/n.txt" <(pattern 5000) || fail "n.txt did not come to the left whole"
grep -q "^/side/r.txt " <<<"$store" && fail "r.txt was not trashed in the account: $store"
grep -q "REQUEST download [A-Z]* [^ ]* 1$" "$T/peer.log" && fail "a bearer token went to the download host"

# A download cut half-way and an upload cut before its answer never leave a part of the file
# at its name: after the run each is there whole or not at all, and the next run brings both.
fake "FILL /side/cut-down.bin 400000"
CUTID=$(sed -n 's/^FILLED //p' "$T/peer.log" | tail -1)
head -c 300000 /dev/urandom > "$T/left/cut-up.bin"
UPMD5=$(md5sum < "$T/left/cut-up.bin" | cut -d' ' -f1)
fake "FAULT {\"kind\": \"cut_body\", \"path\": \"/nodes/$CUTID/content\", \"method\": \"GET\"}"
fake 'FAULT {"kind": "cut", "path": "/nodes?suppress", "method": "POST", "body_has": "\"name\":\"cut-up.bin\""}'
cuts=$(grep -c "^REQUEST download GET\|^REQUEST content POST" "$T/peer.log")
out=$("$KRCLI" "$P" sync Acd 2>&1)
[ "$(grep -c "^REQUEST download GET\|^REQUEST content POST" "$T/peer.log")" -ge $((cuts + 2)) ] ||
  fail "the cut transfers were not tried: $out"
[ "$(grep -c "^REQUEST download GET /dl/$CUTID" "$T/peer.log")" -ge 1 ] || fail "the cut download was not tried"
[ ! -e "$T/left/cut-down.bin" ] || cmp -s "$T/left/cut-down.bin" <(pattern 400000) ||
  fail "a cut download left a part at its name ($(stat -c %s "$T/left/cut-down.bin") bytes)"
node=$(grep "^/side/cut-up.bin " <<<"$(nodes)")
[ -z "$node" ] || [ "$node" = "/side/cut-up.bin FILE 300000 $UPMD5" ] || fail "a cut upload left a part: $node"
fake CLEAR
cs_sync Acd "the sync after the cuts"
cmp -s "$T/left/cut-down.bin" <(pattern 400000) || fail "cut-down.bin did not come whole"
grep -qx "/side/cut-up.bin FILE 300000 $UPMD5" <<<"$(nodes)" || fail "cut-up.bin did not go whole"

# A krfstool session on the same account with the saved record.
if [ -n "${2:-}" ]; then
  cs_fstool_session "$URL" "$KEY"
  grep -q "^/side/made FOLDER " <<<"$(nodes)" || fail "krfstool: the folder is not in the account"
fi

# Every token the fake issued begins "Atza|" or "Atzr|", every code "code+".
hits=$(grep -rlE --binary-files=text -e 'Atz[ar]\|' -e 'code\+[A-Za-z0-9_-]{6}' -e "$CSECRET" \
  "$T/server" "$T/config" "$T/home" "$T/left" 2>/dev/null)
[ -z "$hits" ] || fail "a token, a code or the client secret is in a file the runs wrote: $hits"
[ -n "$(find "$T/config/korvelan" -name '*.log*' -size +0 2>/dev/null)" ] || fail "no log was written to look into"

[ "$failures" -eq 0 ] && echo "amazoncd sync: all passed"
exit "$failures"
