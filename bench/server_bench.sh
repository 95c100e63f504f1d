#!/usr/bin/env bash
# The socket server tree under load, all on 127.0.0.1:
#   - wrk with keep-alive at 1, 64 and 512 connections, a bounded duration each, against the
#     tree with a trivial handler (bench/tools/kr-http-server: an empty 200 through
#     NerServerTxn) and against nginx-light serving an empty file, in the same run. The goal: at
#     64 connections at least 0.7x nginx-light's requests per second.
#   - 1,000 idle keep-alive connections held open (one request each, then silence): the
#     server's resident memory per connection, goal at most 128 KiB, and that closing its input
#     stops them all.
# The figures and ratios end up in $OUT (bench-server.txt in the build).
#
#   bench/server_bench.sh      (SECONDS_EACH=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
each=${SECONDS_EACH:-10}
out=${OUT:-$build/bench-server.txt}
tool="$build/bench/kr-http-server"

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-http-server >/dev/null
fi
command -v wrk >/dev/null || { echo "server_bench: wrk is missing (tools/install-deps)" >&2; exit 1; }

. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-server-bench-XXXXXX")
pids=()
cleanup() {
  end_jobs "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

. "$root/tools/tests/lib/free-port.sh"

# nginx-light: an empty file, keep-alive without a request limit, as many workers as cores.
mkdir -p "$work/www"
: >"$work/www/empty"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off; worker_processes auto; pid $work/nginx.pid; error_log $work/error.log; user root;
events { worker_connections 4096; }
http {
  access_log off; keepalive_requests 10000000; keepalive_timeout 600;
  client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
  uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
pids+=($!)

# The tree, fed by a pipe whose end stops it.
start_tree() {
  rm -f "$work/tree.in" "$work/tree.out"
  mkfifo "$work/tree.in"
  "$tool" <"$work/tree.in" >"$work/tree.out" &
  tree_pid=$!
  pids+=($tree_pid)
  exec 9>"$work/tree.in"
  for _ in $(seq 100); do grep -q '^PORT ' "$work/tree.out" 2>/dev/null && break; sleep 0.05; done
  tree_port=$(sed -n 's/^PORT //p' "$work/tree.out")
}
stop_tree() {
  exec 9>&-
  local waited=0
  while job_running "$tree_pid" && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  grep -q '^STOPPED' "$work/tree.out" && echo "stopped" || echo "NOT STOPPED"
}

for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/empty" && break; sleep 0.1; done

# Requests per second of one wrk run.
rps() {
  local conns=$1 url=$2 threads
  threads=$((conns < 8 ? conns : 8))
  wrk -t"$threads" -c"$conns" -d"${each}s" --latency "$url" >"$work/wrk.txt" 2>&1 || true
  sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$work/wrk.txt"
}

# Lines of the result, kept in $out and shown as they come (the tree's pipe stays in this shell).
say() { echo "$*" | tee -a "$out"; }
: >"$out"

start_tree
say "wrk, keep-alive, ${each} s each, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores"
say "$(printf '  %-12s %14s %14s %8s' connections "tree req/s" "nginx req/s" ratio)"
for conns in 1 64 512; do
  tree=$(rps "$conns" "http://127.0.0.1:$tree_port/empty")
  nginx=$(rps "$conns" "http://127.0.0.1:$nginx_port/empty")
  ratio=$(python3 -c "print('%.2f' % (float('${tree:-0}') / float('${nginx:-1}')))")
  say "$(printf '  %-12s %14s %14s %8s' "$conns" "${tree:-failed}" "${nginx:-failed}" "$ratio")"
done
stop_tree >"$work/stop.txt"
say "  stop after the load: $(cat "$work/stop.txt")"

# 1,000 idle keep-alive connections: the resident memory they add.
start_tree
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$tree_pid/status"; }
before=$(rss)
# The client must not hold the tree's pipe open, or the stop would wait for it.
python3 - "$tree_port" 1000 >"$work/idle.txt" 9>&- <<'PY' &
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET /empty HTTP/1.1\r\nHost: a\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    held.append(s)
print("HELD %d" % len(held), flush=True)
time.sleep(120)  # ended by the script once measured
PY
idle_pid=$!
pids+=($idle_pid)
for _ in $(seq 600); do grep -q '^HELD' "$work/idle.txt" 2>/dev/null && break; sleep 0.1; done
sleep 1
after=$(rss)
threads=$(ls "/proc/$tree_pid/task" | wc -l)
say "1,000 idle keep-alive connections: $(sed -n 's/^HELD //p' "$work/idle.txt") held, $threads threads"
say "  resident before ${before} KiB, with them ${after} KiB: $(((after - before) / 1000)) KiB each (goal at most 128)"
stop_tree >"$work/stop.txt"
say "  stop with them open: $(cat "$work/stop.txt")"
signal_job "$idle_pid" || true
