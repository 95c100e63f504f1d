#!/usr/bin/env bash
# krfstool's first connection to an SSH server it has never met (python3-asyncssh,
# tools/test-peers/asyncssh-server.py, on a free port of 127.0.0.1) says that it stores the
# server's host key, with the key's fingerprint, as krcli says it: in the shell and in a one-shot
# command alike. A second connection, the key now known, says nothing of it.
set -u
KRFSTOOL=$(readlink -f "$1")
PEERS=$(readlink -f "$(dirname "$0")/../../tools/test-peers")
T=$(mktemp -d /tmp/kr-ssh-first.XXXXXX)
cleanup() {
  exec 9>&- 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
export KR_LOOPBACK_ONLY=1
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/sroot/side" "$T/dst"
printf 'hello' > "$T/sroot/side/good"
PASSWORD=First-Contact-Pw-4
openssl genrsa -traditional -out "$T/host.pem" 2048 2>/dev/null || { echo "FAIL: no host key"; exit 1; }
FINGERPRINT=$(ssh-keygen -l -E sha256 -f "$T/host.pem" | awk '{print $2}')
[ -n "$FINGERPRINT" ] || { echo "FAIL: no fingerprint of the host key"; exit 1; }
NOTE="You connected to this SFTP server for the first time, so Korvelan stores its Host Key $FINGERPRINT"

exec 9> >(/usr/bin/python3 "$PEERS/asyncssh-server.py" --host-key "$T/host.pem" --password "$PASSWORD" \
  --methods password --sftp-root "$T/sroot" --idle 600 > "$T/peer.log" 2>&1)
PORT=
for _ in $(seq 1 100); do
  PORT=$(sed -n 's/^PORT //p' "$T/peer.log")
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "FAIL: the peer did not start: $(cat "$T/peer.log")"; exit 1; }

# The shell: its first connection names the key it stores, its second does not.
out=$(printf 'ls\nquit\n' | "$KRFSTOOL" "sftp://127.0.0.1:$PORT/side" alice "$PASSWORD" 2>&1)
echo "$out" | grep -qF "$NOTE" || fail "the shell's first connection did not say it stores the key: $out"
echo "$out" | grep -q "good" || fail "the shell did not list the folder: $out"
out=$(printf 'ls\nquit\n' | "$KRFSTOOL" "sftp://127.0.0.1:$PORT/side" alice "$PASSWORD" 2>&1)
if echo "$out" | grep -qF "for the first time"; then fail "a second connection said it met the server anew: $out"; fi

# A one-shot command of another profile, which has not met the server: the same note.
export KR_PLATFORM_ROOT=$T/root2 XDG_CONFIG_HOME=$T/config2 HOME=$T/home2
mkdir -p "$T/root2" "$T/config2" "$T/home2"
out=$("$KRFSTOOL" get "sftp://alice:$PASSWORD@127.0.0.1:$PORT/side/good" "$T/dst" 2>&1)
echo "$out" | grep -qF "$NOTE" || fail "the one-shot command did not say it stores the key: $out"
[ "$(cat "$T/dst/good" 2>/dev/null)" = hello ] || fail "the file did not come: $out"
# Nothing the program printed holds the password.
if echo "$out" | grep -qF "$PASSWORD"; then fail "the output holds the password: $out"; fi

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
