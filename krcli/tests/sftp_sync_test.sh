#!/usr/bin/env bash
# krcli with a side on sftp://: python3-asyncssh (tools/test-peers/asyncssh-server.py) on a free
# port of 127.0.0.1 with a password login and an SFTP server rooted in the test's folder. A job
# made with /userid2= and /password2= syncs both ways (a new folder, files both ways, a 300 KB
# file byte for byte, the times kept), a second run has nothing to do, then changes on both sides
# (an edit, a new file, a delete) go across; the job log on the server is private; the password is
# in no file the run wrote.
set -u
KRCLI=$(readlink -f "$1")
PEERS=$(readlink -f "$(dirname "$0")/../../tools/test-peers")
T=$(mktemp -d /tmp/kr-sftp-sync.XXXXXX)
PEER_IN=
cleanup() {
  [ -n "$PEER_IN" ] && exec 9>&-
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" "$T/left/sub" "$T/sroot/side"
P="/profile=$T/profile"
PASSWORD=Sync-Pw-6402

openssl genrsa -traditional -out "$T/host.pem" 2048 2>/dev/null || { echo "FAIL: no host key"; exit 1; }
# The peer ends when its standard input closes (fd 9 here).
exec 9> >(/usr/bin/python3 "$PEERS/asyncssh-server.py" --host-key "$T/host.pem" --password "$PASSWORD" \
  --methods password --sftp-root "$T/sroot" --idle 600 > "$T/peer.log" 2>&1)
PEER_IN=1
PORT=
for _ in $(seq 1 100); do
  PORT=$(sed -n 's/^PORT //p' "$T/peer.log")
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "FAIL: the peer did not start: $(cat "$T/peer.log")"; exit 1; }

echo "hello left" > "$T/left/a.txt"
head -c 300000 /dev/urandom > "$T/left/sub/b.bin"
echo "from right" > "$T/sroot/side/r.txt"
touch -d @1600000000 "$T/left/a.txt"

# job-new ends with -1 when it has made the job and has no job to run.
out=$("$KRCLI" "$P" job-new S "/f1=$T/left" "/f2=sftp://127.0.0.1:$PORT/side" /userid2=alice \
  "/password2=$PASSWORD" 2>&1)
echo "$out" | grep -q "Job 'S': 'file://$T/left' <-> 'sftp://127.0.0.1:$PORT/side'" || fail "job-new: $out"
out=$("$KRCLI" "$P" sync S 2>&1) || fail "first sync gave $?: $out"
echo "$out" | grep -q "Synced OK: 4, Errors: 0" || fail "first sync: $out"
cmp -s "$T/left/sub/b.bin" "$T/sroot/side/sub/b.bin" || fail "b.bin differs on the server"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"
[ "$(stat -c %Y "$T/sroot/side/a.txt")" = 1600000000 ] || fail "a.txt's time: $(stat -c %Y "$T/sroot/side/a.txt")"

# The job log copied into the server's state folder is for its owner alone (the peer writes new
# files with its umask's 0644).
logs=$(find "$T/sroot/side/_krdata_" -maxdepth 1 -type f -name '*.log')
[ -n "$logs" ] || fail "no job log in the server's state folder: $(ls -la "$T/sroot/side/_krdata_" 2>&1)"
for log in $logs; do
  [ "$(stat -c %a "$log")" = 600 ] || fail "the job log $log on the server has mode $(stat -c %a "$log")"
done

out=$("$KRCLI" "$P" sync S 2>&1) || fail "second sync gave $?: $out"
echo "$out" | grep -q "Changes: 0, Conflicts: 0" || fail "second sync was not quiet: $out"

echo "changed left" > "$T/left/a.txt"
echo "new right" > "$T/sroot/side/n.txt"
rm "$T/left/r.txt"
out=$("$KRCLI" "$P" sync S 2>&1) || fail "third sync gave $?: $out"
echo "$out" | grep -q "Synced OK: 3, Errors: 0" || fail "third sync: $out"
[ "$(cat "$T/sroot/side/a.txt")" = "changed left" ] || fail "the edit did not go right"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
[ -e "$T/sroot/side/r.txt" ] && fail "r.txt was not deleted on the server"

if grep -rl --binary-files=text "$PASSWORD" "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" \
  "$T/left" "$T/sroot" 2>/dev/null; then
  fail "the password is in a file the run wrote"
fi

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
