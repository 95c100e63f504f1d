#!/usr/bin/env bash
# krfstool replicate from sftp:// of a server whose listings add names holding "/", "\" and
# ".." (python3-asyncssh, tools/test-peers/asyncssh-server.py --hostile-names, on a free port of
# 127.0.0.1): the real items arrive, the hostile names are left out, and nothing is written
# outside the destination folder.
set -u
KRFSTOOL=$(readlink -f "$1")
PEERS=$(readlink -f "$(dirname "$0")/../../tools/test-peers")
T=$(mktemp -d /tmp/kr-sftp-hostile.XXXXXX)
cleanup() {
  exec 9>&-
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/sroot/side/sub" "$T/dst/deep/out"
echo good > "$T/sroot/side/good"
echo inner > "$T/sroot/side/sub/inner"

openssl genrsa -traditional -out "$T/host.pem" 2048 2>/dev/null || { echo "FAIL: no host key"; exit 1; }
exec 9> >(/usr/bin/python3 "$PEERS/asyncssh-server.py" --host-key "$T/host.pem" --password Hostile-Pw-3 \
  --methods password --sftp-root "$T/sroot" --hostile-names --idle 600 > "$T/peer.log" 2>&1)
PORT=
for _ in $(seq 1 100); do
  PORT=$(sed -n 's/^PORT //p' "$T/peer.log")
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "FAIL: the peer did not start: $(cat "$T/peer.log")"; exit 1; }

touch "$T/before"
out=$("$KRFSTOOL" replicate "sftp://alice:Hostile-Pw-3@127.0.0.1:$PORT/side" "file://$T/dst/deep/out" 2>&1) ||
  fail "replicate gave $?: $out"
echo "$out" | grep -q "All done" || fail "replicate: $out"
[ "$(cat "$T/dst/deep/out/side/good" 2>/dev/null)" = good ] || fail "good did not arrive: $out"
[ "$(cat "$T/dst/deep/out/side/sub/inner" 2>/dev/null)" = inner ] || fail "sub/inner did not arrive"
# Everything the copy wrote (by the change time: the copies carry the server's times) is
# below the destination; only the two real files came.
written=$(find "$T" -cnewer "$T/before" -type f ! -path "$T/sroot/*" ! -path "$T/server/*" ! -path "$T/root/*" \
  ! -path "$T/home/*" ! -path "$T/config/*" ! -name peer.log | sort)
expected=$(printf '%s\n' "$T/dst/deep/out/side/good" "$T/dst/deep/out/side/sub/inner" | sort)
[ "$written" = "$expected" ] || fail "files written: $written"
for bad in up 'x\y' b; do
  if find "$T" -name "$bad" | grep -q .; then fail "a file named $bad was written"; fi
done

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
