#!/usr/bin/env bash
# krcli with a side on gdrive://: the cloud harness's Drive fake (tools/test-peers/cloudfake.py
# --service gdrive) over TLS with a certificate of the test CA on a free port of 127.0.0.1. /oauth
# signs in through the browser (a script that follows the consent page's redirect to the loopback
# callback on port 12332) and saves the account; a job made with /k2= syncs both ways, a second
# run has nothing to do; krfstool lists the folder through the same account; no token, code or secret is in any file the runs wrote.
# With "gteamdrive" as the third argument the same runs go to a folder of a team drive; with
# "gdocs3" a Word file goes up as a native document and a spreadsheet comes down exported.
set -u
KRCLI=$(readlink -f "$1")
KRFSTOOL=$(readlink -f "${2:-}")
SCHEME=${3:-gdrive}
TOP= FAKETOP= LISTTOP=
[ "$SCHEME" = gteamdrive ] && TOP=/Shared FAKETOP=/@Shared LISTTOP=/%40Shared
. "$(dirname "$0")/lib/cloud-sync.sh"
cs_init gdrive config/korvelan
# The profile krfstool finds by itself, so that both tools see the saved account.
P="/profile=$T/config/korvelan"
CLIENT=kr-drive-client.apps.example
SECRET=kr-drive-secret_0123456789

cs_test_ca drive --ip 127.0.0.1
cs_start_fake PORT /usr/bin/python3 "$PEERS/cloudfake.py" --service gdrive --key "$CLIENT" --secret "$SECRET" \
  --cert "$T/ca/drive.chain.pem" --tls-key "$T/ca/drive.key"
objects() { cs_listing '/^OBJECT / { print $2, $3, $4 }'; }

# The service's hosts and the app registration point at the fake.
cs_registry "sz:GDriveApiHost=\"127.0.0.1" "sz:GDriveOAuthHost=\"127.0.0.1:$PORT" "sz:GDriveClientId=\"$CLIENT" \
  "sz:GDriveClientSecret=\"$SECRET"
cs_python_browser

if [ "$SCHEME" = gdocs3 ]; then
  echo "word document bytes" > "$T/left/Plan.docx"
  echo "DNATIVE /side Budget application/vnd.google-apps.spreadsheet" >&9
else
  echo "hello left" > "$T/left/a.txt"
  head -c 12000000 /dev/urandom > "$T/left/sub/b.bin"
  [ -n "$TOP" ] && echo "DTEAM Shared" >&9
  echo "DFILE $FAKETOP/side r.txt $(printf 'from right\n' | hex)" >&9
fi

out=$(BROWSER="$T/browser.py" DISPLAY=:99 "$KRCLI" "$P" /oauth "$SCHEME://127.0.0.1:$PORT/" 2>&1)
KEY=$(cs_oauth_key "$out")
[ -n "$KEY" ] || { echo "FAIL: /oauth: $out"; exit 1; }
echo "$out" | grep -q "^Authorization successful" || fail "/oauth: $out"
echo "$out" | grep -q "^/u1=\"$SCHEME://127.0.0.1:$PORT" || fail "/oauth: no /u1 line: $out"

URL="$SCHEME://127.0.0.1:$PORT$TOP/side"
# The side names its folder under the account that /oauth saved.
out=$("$KRCLI" "$P" job-new G "/f1=$T/left" "/u2=$URL" "/k2=$KEY" 2>&1)
echo "$out" | grep -q "Job 'G'" || fail "job-new: $out"
cs_sync G "first sync"
store=$(objects)
if [ "$SCHEME" = gdocs3 ]; then
  grep -qx "/side/Plan -1 -" <<<"$store" || fail "Plan.docx is not a native document named Plan: $store"
  [ "$(cat "$T/left/Budget.xlsx" 2>/dev/null)" = \
    "export of Budget as application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" ] ||
    fail "Budget.xlsx did not come to the left as its export"
else
grep -qx "$LISTTOP/side/sub/b.bin 12000000 $(md5sum < "$T/left/sub/b.bin" | cut -d' ' -f1)" <<<"$store" ||
  fail "b.bin is not in the drive whole: $store"
grep -q "^$LISTTOP/side/a.txt 11 " <<<"$store" || fail "a.txt is not in the drive: $store"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"
fi

cs_sync_quiet G

# krfstool reaches the same folder through the saved account.
if [ -n "$KRFSTOOL" ] && [ "$SCHEME" = gdocs3 ]; then
  out=$(printf 'ls\nquit\n' | "$KRFSTOOL" "$URL" "$KEY" 2>&1)
  echo "$out" | grep -q "Connected OK: " || fail "krfstool did not connect: $out"
  echo "$out" | grep -q "Plan.docx" || fail "krfstool does not list Plan.docx: $out"
  echo "$out" | grep -q "Budget.xlsx" || fail "krfstool does not list Budget.xlsx: $out"
elif [ -n "$KRFSTOOL" ]; then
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

[ "$failures" -eq 0 ] && echo "$SCHEME sync: all passed"
exit "$failures"
