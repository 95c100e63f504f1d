#!/usr/bin/env bash
# krcli with a side on azurite itself (the pinned npm emulator of tools/test-peers), with no front
# before it: the URL names the emulator's account in its user part and its key in the password
# part ("/" written %2F), as the emulator serves the account in the path of its requests and
# takes only the full Shared Key signature. A missing container is named and, with
# /create-if-not-found=yes, made; the sync goes both ways, a second job of the same folder reads
# it back, and the key is in no file the runs wrote.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=$(readlink -f "$1")
PEERS=$(cd "$(dirname "$0")/../../tools/test-peers" && pwd)
T=$(mktemp -d /tmp/kr-azurite.XXXXXX)
AZ_PID=
cleanup() {
  [ -n "$AZ_PID" ] && signal_job "$AZ_PID" && wait "$AZ_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" "$T/left/sub" "$T/back" "$T/data"
P="/profile=$T/profile"
ACCOUNT=devstoreaccount1
KEY='Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=='
ESCAPED=$(printf '%s' "$KEY" | sed 's|/|%2F|g')

[ -f "$PEERS/node_modules/azurite/dist/src/blob/main.js" ] ||
  { echo "FAIL: azurite is not installed (tools/install-deps runs npm ci in tools/test-peers)"; exit 1; }
AZURITE_ACCOUNTS="$ACCOUNT:$KEY" node "$PEERS/node_modules/azurite/dist/src/blob/main.js" --blobHost 127.0.0.1 \
  --blobPort 0 --location "$T/data" --disableTelemetry --disableProductStyleUrl --skipApiVersionCheck \
  > "$T/azurite.log" 2>&1 &
AZ_PID=$!
PORT=
for _ in $(seq 1 300); do
  PORT=$(sed -n 's/.*successfully listens on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$T/azurite.log" | head -1)
  [ -n "$PORT" ] && break
  kill -0 "$AZ_PID" 2>/dev/null || break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "FAIL: azurite did not start: $(cat "$T/azurite.log")"; exit 1; }

echo "hello left" > "$T/left/a.txt"
head -c 9000000 /dev/urandom > "$T/left/sub/b.bin"
URL="azure://$ACCOUNT:$ESCAPED@127.0.0.1:$PORT/cont1/side"
SHOWN="azure://$ACCOUNT:***@127.0.0.1:$PORT/cont1/side"

out=$("$KRCLI" "$P" job-new Az "/f1=$T/left" "/f2=$URL" 2>&1) || fail "job-new gave $?: $out"
out=$("$KRCLI" "$P" sync Az 2>&1)
rc=$?
[ "$rc" = 12 ] || fail "a sync to a missing container gave $rc: $out"
echo "$out" | grep -qF "Sync folder does not exist: azure://127.0.0.1:$PORT/cont1/side" ||
  fail "the missing container is not told: $out"
echo "$out" | grep -qF "(the job switch /create-if-not-found=yes makes it)" || fail "the refusal names no switch: $out"
echo "$out" | grep -q "Account name not specified\|Not Found by server" && fail "the old refusals: $out"

out=$("$KRCLI" "$P" job-update Az /create-if-not-found=yes 2>&1) || fail "job-update gave $?: $out"
out=$("$KRCLI" "$P" sync Az 2>&1) || fail "the sync that makes the container gave $?: $out"
echo "$out" | grep -q "Synced OK: 3, Errors: 0" || fail "the first sync: $out"
out=$("$KRCLI" "$P" sync Az 2>&1) || fail "the second sync gave $?: $out"
echo "$out" | grep -q "Changes: 0, Conflicts: 0" || fail "the second sync was not quiet: $out"
grep -qF "refused a Shared Key Lite" <<<"$out" && [ "$(grep -c "refused a Shared Key Lite" <<<"$out")" -gt 1 ] &&
  fail "the signature's refusal was met more than once in a run: $out"

# The account as the path's first folder, a container made by the job: the same store as the
# user's form of the URL reads it.
mkdir -p "$T/left2" "$T/back2"
echo "via the path" > "$T/left2/p.txt"
out=$(printf '%s\n' "$KEY" | "$KRCLI" "$P" job-new InPath "/f1=$T/left2" \
  "/f2=azure://127.0.0.1:$PORT/$ACCOUNT/cont2/deep" /password2=- /create-if-not-found=yes 2>&1) ||
  fail "job-new InPath gave $?: $out"
out=$("$KRCLI" "$P" sync InPath 2>&1) || fail "sync InPath gave $?: $out"
echo "$out" | grep -q "Synced OK: 1, Errors: 0" || fail "sync InPath: $out"
out=$("$KRCLI" "$P" job-new Back2 "/f1=$T/back2" "/f2=azure://$ACCOUNT:$ESCAPED@127.0.0.1:$PORT/cont2/deep" \
  /dir=rtol 2>&1) || fail "job-new Back2 gave $?: $out"
out=$("$KRCLI" "$P" sync Back2 2>&1) || fail "sync Back2 gave $?: $(echo "$out" | tail -8)"
[ "$(cat "$T/back2/p.txt" 2>/dev/null)" = "via the path" ] || fail "p.txt is not in cont2/deep: $out"

# A second job of the same folder reads back what the first one wrote.
out=$("$KRCLI" "$P" job-new Back "/f1=$T/back" "/f2=$URL" /dir=rtol 2>&1) || fail "job-new Back gave $?: $out"
out=$("$KRCLI" "$P" sync Back 2>&1) || fail "sync Back gave $?: $out"
cmp -s "$T/left/sub/b.bin" "$T/back/sub/b.bin" || fail "b.bin did not come back whole: $out"
[ "$(cat "$T/back/a.txt" 2>/dev/null)" = "hello left" ] || fail "a.txt did not come back"
grep -rqF "$SHOWN" "$T/profile" || fail "no log names the side with its key masked"

if grep -rl --binary-files=text -F -e "$KEY" -e "$ESCAPED" "$T/root" "$T/server" "$T/config" "$T/home" \
  "$T/profile" "$T/left" "$T/back" "$T/left2" "$T/back2" 2>/dev/null; then
  fail "the account key is in a file the runs wrote"
fi

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
