#!/usr/bin/env bash
# 1 GiB through the remote desktop tunnel (bench/tools/kr-tunnel-open: a local listener, a krtp
# connection to a private kr-server, "BuildTcpTunnel" to an end point on the server's side)
# against a direct socat relay between the same sender and end point, all on 127.0.0.1. The
# sender is socat reading /dev/zero, the end point a socat that throws what it gets away. Every
# figure is the minimum of RUNS interleaved rounds (at least 3); the goal, the tunnel within 1.5x
# of the relay, is judged on the minima and printed met or MISSED.
#
#   bench/tunnel_bench.sh   (BUILD=..., MIB=n, RUNS=n; KEEP_LOG=1 prints the tunnel's log at the end)
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
mib=${MIB:-1024}
runs=${RUNS:-3}
[ "$runs" -ge 3 ] || runs=3

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-server kr-tunnel-open >/dev/null
fi
server_bin=$build/kr-server/kr-server
opener=$build/bench/kr-tunnel-open
for t in socat python3; do
  command -v "$t" >/dev/null || { echo "tunnel_bench: $t is missing (tools/install-deps)" >&2; exit 1; }
done

. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-tunnel-bench-XXXXXX")
chmod 700 "$work"
pids=()
cleanup() {
  end_jobs "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KEEP_LOG:-}" ] && trap 'cat "$work/tunnel.err" "$work/tunnel.port" >&2; cleanup' EXIT
. "$root/tools/tests/lib/free-port.sh"
wait_port() {
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $1), 1).close()" 2>/dev/null && return
    sleep 0.1
  done
  echo "tunnel_bench: nothing listens on $1: $2" >&2
  exit 1
}

mkdir -p "$work/prof" "$work/sroot"
kport=$(free_port) mport=$(free_port)
password=Bench-$RANDOM$RANDOM
printf '<ServerSettings>\nVersion = 1\nKrtpManagePort = %s\nKrtpFilePort = %s\nConsoleLevel = 2\nWebUiServer = No\n</ServerSettings>\n' \
  "$mport" "$kport" >"$work/prof/settings.tix"
printf '<AccountList>\nnAccounts = 1\n<Account> UserID = "bench" PasswordClear = "%s" IsAdmin = Yes </Account>\n</AccountList>\n' \
  "$password" >"$work/prof/users.tix"
chmod 600 "$work/prof/users.tix"
KR_SERVER_PROFILE=$work/prof KR_PLATFORM_ROOT=$work/sroot "$server_bin" >"$work/server.out" 2>&1 &
pids+=("$!")
wait_port "$kport" "kr-server did not start (its output: $work/server.out)"

# The end point: one connection at a time, its bytes thrown away.
eport=$(free_port)
socat -u TCP-LISTEN:"$eport",bind=127.0.0.1,reuseaddr,fork OPEN:/dev/null &
pids+=("$!")
wait_port "$eport" "the end point did not start"

# The direct relay and the tunnel, both to the end point.
rport=$(free_port)
socat TCP-LISTEN:"$rport",bind=127.0.0.1,reuseaddr,fork TCP:127.0.0.1:"$eport" &
pids+=("$!")
wait_port "$rport" "the relay did not start"
mkfifo "$work/hold"
"$opener" "krtp://bench:$password@127.0.0.1:$kport" "$eport" <"$work/hold" >"$work/tunnel.port" 2>"$work/tunnel.err" &
pids+=("$!")
exec 9>"$work/hold"
for _ in $(seq 100); do [ -s "$work/tunnel.port" ] && break; sleep 0.1; done
tport=$(head -n1 "$work/tunnel.port")
[ -n "$tport" ] || { echo "tunnel_bench: the tunnel did not open: $(cat "$work/tunnel.err")" >&2; exit 1; }

# Seconds for MIB MiB of zeros sent to the port until the receiving side has closed.
send() {
  local start end
  start=$(date +%s.%N)
  head -c "${mib}M" /dev/zero | socat -u - TCP:127.0.0.1:"$1"
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.3f}')"
}

tunnel_min="" relay_min=""
for r in $(seq "$runs"); do
  t=$(send "$tport")
  d=$(send "$rport")
  echo "round $r: tunnel ${t}s, socat relay ${d}s"
  tunnel_min=$(python3 -c "print(min(float('$t'), float('${tunnel_min:-$t}')))")
  relay_min=$(python3 -c "print(min(float('$d'), float('${relay_min:-$d}')))")
done
python3 - "$mib" "$tunnel_min" "$relay_min" <<'PY'
import sys
mib, t, d = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
ratio = t / d
print(f"{mib} MiB through the tunnel: {t:.3f} s ({mib / t:.0f} MiB/s); direct socat relay: {d:.3f} s "
      f"({mib / d:.0f} MiB/s); {ratio:.2f}x (goal 1.5x: {'met' if ratio <= 1.5 else 'MISSED'})")
PY
if grep -q "closed with ERROR" "$work/tunnel.err"; then
  echo "tunnel_bench: a tunnel failed: $(grep 'closed with ERROR' "$work/tunnel.err" | head -n1)" >&2
  exit 1
fi
