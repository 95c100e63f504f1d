#!/usr/bin/env bash
# krcli with a side on gdrive2://: the Drive v2 fake (tools/test-peers/gdrive2fake.py) over TLS
# with a certificate of the test CA on free ports of 127.0.0.1 (the API and the Docs host). /oauth
# signs in through the browser (a script that follows the consent page's redirect to the loopback
# callback on port 12332) and saves the account; a job made with /k2= syncs both ways, a second
# run has nothing to do; a native document comes to the left as its Internet shortcut; krfstool lists the folder through the same account; no token, code or secret is in any file the runs wrote.
set -u
KRCLI=$(readlink -f "$1")
KRFSTOOL=$(readlink -f "${2:-}")
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init gdrive2 config/korvelan
# The profile krfstool finds by itself, so that both tools see the saved account.
P="/profile=$T/config/korvelan"
CLIENT=kr-drive2-client.apps.example
SECRET=kr-drive2-secret_0123456789

cs_test_ca drive --ip 127.0.0.1
cs_start_fake PORT /usr/bin/python3 "$PEERS/gdrive2fake.py" --key "$CLIENT" --secret "$SECRET" \
  --cert "$T/ca/drive.chain.pem" --tls-key "$T/ca/drive.key" --docs-port-file "$T/docs.port"
objects() { cs_listing '/^OBJECT / { print $2, $3, $4 }'; }

# The service's hosts and the app registration point at the fake.
DOCS=$(cat "$T/docs.port")
cs_registry "sz:GDriveApiHost=\"127.0.0.1" "sz:GDriveOAuthHost=\"127.0.0.1:$PORT" "sz:GDriveDocsHost=\"127.0.0.1:$DOCS" \
  "sz:GDriveClientId=\"$CLIENT" "sz:GDriveClientSecret=\"$SECRET"
cs_python_browser

echo "hello left" > "$T/left/a.txt"
head -c 12000000 /dev/urandom > "$T/left/sub/b.bin"
echo "DFILE /side r.txt $(printf 'from right\n' | hex)" >&9
echo "DNATIVE /side Plan application/vnd.google-apps.document" >&9

out=$(BROWSER="$T/browser.py" DISPLAY=:99 "$KRCLI" "$P" /oauth "gdrive2://127.0.0.1:$PORT/" 2>&1)
KEY=$(cs_oauth_key "$out")
[ -n "$KEY" ] || { echo "FAIL: /oauth: $out"; exit 1; }
echo "$out" | grep -q "^Authorization successful" || fail "/oauth: $out"
echo "$out" | grep -q "^/u1=\"gdrive2://127.0.0.1:$PORT" || fail "/oauth: no /u1 line: $out"

URL="gdrive2://127.0.0.1:$PORT/side"
# The side names its folder under the account that /oauth saved.
out=$("$KRCLI" "$P" job-new G "/f1=$T/left" "/u2=$URL" "/k2=$KEY" 2>&1)
echo "$out" | grep -q "Job 'G'" || fail "job-new: $out"
cs_sync G "first sync"
store=$(objects)
grep -qx "/side/sub/b.bin 12000000 $(md5sum < "$T/left/sub/b.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "b.bin is not in the drive whole: $store"
grep -q "^/side/a.txt 11 " <<<"$store" || fail "a.txt is not in the drive: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"
grep -q "^URL=https://127.0.0.1:$DOCS/document/d/.*/edit?usp=drivesdk$" "$T/left/Plan.URL" 2>/dev/null ||
  fail "the document's shortcut did not come to the left: $(ls "$T/left")"

cs_sync_quiet G

# krfstool reaches the same folder through the saved account.
if [ -n "$KRFSTOOL" ]; then
  out=$(printf 'ls\ncd sub\nls\nquit\n' | "$KRFSTOOL" "$URL" "$KEY" 2>&1)
  echo "$out" | grep -q "Connected OK: " || fail "krfstool did not connect: $out"
  echo "$out" | grep -q "r.txt" || fail "krfstool does not list r.txt: $out"
  echo "$out" | grep -q "b.bin" || fail "krfstool does not list sub/b.bin: $out"
fi

# Tokens, codes and the client secret are in no file of the runs (the account store holds the
# refresh token sealed).
for secret in "1//rt-" "ya29." "4/code-" "$SECRET"; do
  hits=$(grep -rlF -- "$secret" "$T/server" "$T/home" "$T/config" 2>/dev/null)
  [ -z "$hits" ] || fail "'$secret' is written in: $hits"
done

[ "$failures" -eq 0 ] && echo "gdrive2 sync: all passed"
exit "$failures"
