#!/usr/bin/env bash
# krfstool's discovery commands against the stand-in gateway on 127.0.0.1: the search finds it
# once (its repeated answer ends the search), the listening (six seconds here, not the 40 of a
# network) counts one announced gateway although it announced itself twice, said bye-bye and
# announced another device type, and the LAN list is empty. Every datagram goes to 127.0.0.1.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
tool="$(readlink -f "$1")"
peers="$(readlink -f "$(dirname "$0")/../../tools/test-peers")"
work="$(mktemp -d "${TMPDIR:-/tmp}/kr-fstool-upnp-XXXXXX")"
gw_pid=""
cleanup() {
  exec 4>&- 2>/dev/null
  if [ -n "$gw_pid" ]; then signal_job "$gw_pid"; wait "$gw_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

mkfifo "$work/gw.in"
/usr/bin/python3 "$peers/upnp_gateway.py" --idle 90 <"$work/gw.in" >"$work/gw.out" 2>&1 &
gw_pid=$!
exec 4>"$work/gw.in"
for _ in $(seq 1 50); do grep -q '^PORT ' "$work/gw.out" && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2}' "$work/gw.out")
http=$(awk '/^HTTP /{print $2}' "$work/gw.out")
[ -n "$port" ] || { echo "FAIL: the gateway gave no port: $(cat "$work/gw.out")"; exit 1; }

KR_LOOPBACK_ONLY=1 KR_TEST_UPNP_SEARCH_ADDRESS="127.0.0.1:$port" KR_TEST_UPNP_SEARCH_ADAPTERS=127.0.0.1 \
  KR_TEST_UPNP_NOTIFY_SEC=6 "$tool" /test-upnp-discovery >"$work/tool.out" 2>&1 </dev/null &
tool_pid=$!
# The announcements go once the tool's socket on the SSDP port is bound, its window begun.
end=$((SECONDS + 120))
until ss -Hulnp 'sport = :1900' 2>/dev/null | grep -q "pid=$tool_pid,"; do
  if [ "$SECONDS" -ge "$end" ] || ! kill -0 "$tool_pid" 2>/dev/null; then
    fail "the tool never listened on the SSDP port: $(cat "$work/tool.out")"
    break
  fi
  sleep 0.1
done
echo "notify 1900" >&4
wait "$tool_pid"
rc=$?
out="$(cat "$work/tool.out")"
[ "$rc" -eq 0 ] || fail "/test-upnp-discovery gave $rc: $out"
location="http://127.0.0.1:$http/rootDesc.xml"
usn="uuid:4d696e69-1111-2222-3333-000000000001"
expected="SSDP search...DONE
Found: 'FakeOS/1.0 UPnP/1.0 FakeGateway/1.0'; $location; $usn::urn:schemas-upnp-org:device:InternetGatewayDevice:1

SSDP NOTIFY listening...DONE
Found: 'FakeOS/1.0 UPnP/1.0 FakeGateway/1.0'; $location; $usn::urn:schemas-upnp-org:service:WANIPConnection:1"
[ "$out" = "$expected" ] || fail "/test-upnp-discovery printed:
$out
expected:
$expected"
searches=$(grep -c '^SEARCH 127.0.0.1:' "$work/gw.out")
[ "$searches" -eq 2 ] || fail "the gateway saw $searches searches from 127.0.0.1: $(cat "$work/gw.out")"
if grep '^SEARCH ' "$work/gw.out" | grep -qv '^SEARCH 127\.0\.0\.1:'; then fail "a search came from elsewhere"; fi

out="$("$tool" /test-list-servers-lan bob 2>&1 </dev/null)"
rc=$?
[ "$rc" -eq 0 ] || fail "/test-list-servers-lan gave $rc"
grep -q "^0 server(s) found" <<<"$out" || fail "/test-list-servers-lan printed: $out"
"$tool" /test-list-servers-lan >/dev/null 2>&1 </dev/null
rc=$?
[ "$rc" -eq 255 ] || fail "/test-list-servers-lan without a user gave $rc"

[ "$fails" -eq 0 ] || exit 1
echo "upnp devtests: OK"
