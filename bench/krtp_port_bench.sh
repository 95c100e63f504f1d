#!/usr/bin/env bash
# kr-server's file port under load, all on 127.0.0.1, with bench/tools/kr-krtp-load as the
# client:
#   - 1,000 concurrent krtp sessions (16 accounts sharing one home, at most 63 sessions each),
#     each Connect, ListDir, OpenFile and READS reads of 64 KiB, every one held open at the end:
#     no error, and the server's resident memory per session (goal at most 256 KiB). The script
#     raises MaxConnections in the server's settings and the descriptor limit of the shell.
#   - the 64 KiB read rate over 64 sessions beside wrk against nginx-light serving the same
#     ranges of the same file over 64 connections, in the same run (goal at least 0.7x), at the
#     server's default log level and at LogLevel 1.
# The figures end up in $OUT (bench-krtp-port.txt in the build).
#
#   bench/krtp_port_bench.sh      (SECONDS_EACH=n, READS=n, SESSIONS=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
each=${SECONDS_EACH:-10}
reads=${READS:-16}
count=${SESSIONS:-1000}
out=${OUT:-$build/bench-krtp-port.txt}
load="$build/bench/kr-krtp-load"
server="$build/kr-server/kr-server"
accounts=16
size=$((64 * 1024 * 1024))

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-krtp-load kr-server >/dev/null
fi
command -v wrk >/dev/null || { echo "krtp_port_bench: wrk is missing (tools/install-deps)" >&2; exit 1; }
ulimit -n 16384

. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-krtp-bench-XXXXXX")
pids=()
cleanup() {
  end_jobs "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

. "$root/tools/tests/lib/free-port.sh"
say() { echo "$*" | tee -a "$out"; }
: >"$out"

mkdir -p "$work/home" "$work/profile" "$work/root"
head -c "$size" /dev/urandom >"$work/home/data.bin"
{
  echo "<AccountList>"
  echo "nAccounts = $accounts"
  for k in $(seq 0 $((accounts - 1))); do
    echo "<Account> UserID = \"load$k\" PasswordClear = \"load$k-Pass-77\" HomeFolder = \"$work/home\" </Account>"
  done
  echo "</AccountList>"
} >"$work/profile/users.tix"
chmod 600 "$work/profile/users.tix"

# The server with its settings; $1 adds lines to them.
start_server() {
  file_port=$(free_port)
  {
    echo "<ServerSettings>"
    echo "Version = 1"
    echo "KrtpManagePort = $(free_port)"
    echo "KrtpFilePort = $file_port"
    echo "ConsoleLevel = 0"
    echo "MaxConnections = 4096"
    echo "WebUiServer = No"
    [ -n "${1:-}" ] && echo "$1"
    echo "</ServerSettings>"
  } >"$work/profile/settings.tix"
  rm -f "$work/server.out"
  KR_SERVER_PROFILE="$work/profile" KR_PLATFORM_ROOT="$work/root" "$server" >"$work/server.out" 2>&1 &
  server_pid=$!
  pids+=($server_pid)
  for _ in $(seq 300); do grep -q "=== Server Has Started ===" "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  grep -q "=== Server Has Started ===" "$work/server.out" || { cat "$work/server.out" >&2; exit 1; }
}
stop_server() {
  end_jobs "$server_pid"
}
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }

say "kr-server file port, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores"

# 1,000 sessions at once, held open while the server is measured.
start_server
"$load" sessions "$file_port" "$accounts" 1 1 /home/data.bin "$size" </dev/null >/dev/null || true
before=$(rss)
rm -f "$work/load.in"
mkfifo "$work/load.in"
"$load" sessions "$file_port" "$accounts" "$count" "$reads" /home/data.bin "$size" <"$work/load.in" \
  >"$work/sessions.txt" 2>"$work/sessions.err" &
load_pid=$!
pids+=($load_pid)
exec 8>"$work/load.in"
for _ in $(seq 1200); do grep -q '^DONE' "$work/sessions.txt" 2>/dev/null && break; sleep 0.1; done
after=$(rss)
exec 8>&-
wait "$load_pid" 2>/dev/null || true
say "  $count sessions, $reads reads of 64 KiB each: $(cat "$work/sessions.txt")"
[ -s "$work/sessions.err" ] && say "  first errors: $(head -3 "$work/sessions.err" | tr '\n' ' ')"
per=$(( (after - before) * 1024 / count ))
say "  resident memory: $before KiB before, $after KiB with the sessions open: $((per / 1024)) KiB per session (goal 256)"
stop_server

# nginx-light serving the same file; wrk asks for the same 64 KiB ranges.
mkdir -p "$work/www"
ln "$work/home/data.bin" "$work/www/data.bin"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off; worker_processes auto; pid $work/nginx.pid; error_log $work/error.log; user root;
events { worker_connections 4096; }
http {
  access_log off; keepalive_requests 10000000; keepalive_timeout 600; sendfile on;
  client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
  uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/data.bin" && break; sleep 0.1; done
cat >"$work/ranges.lua" <<LUA
local blocks = $((size / 65536))
local n = 0
request = function()
  n = n + 1
  local b = (n * 7919) % blocks
  return wrk.format("GET", "/data.bin", { ["Range"] = "bytes=" .. (b * 65536) .. "-" .. (b * 65536 + 65535) })
end
LUA
wrk -t8 -c64 -d"${each}s" -s "$work/ranges.lua" "http://127.0.0.1:$nginx_port/" >"$work/wrk.txt" 2>&1 || true
nginx_rps=$(sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$work/wrk.txt")
say "  nginx-light, wrk, 64 connections, ${each} s: ${nginx_rps:-failed} req/s"

for level in default 1; do
  if [ "$level" = default ]; then start_server; else start_server "LogLevel = $level"; fi
  "$load" rate "$file_port" "$accounts" 64 "$each" /home/data.bin "$size" >"$work/rate.txt" 2>"$work/rate.err" || true
  kr_rps=$(sed -n 's/.*req\/s=\([0-9.]*\).*/\1/p' "$work/rate.txt")
  ratio=$(python3 -c "print('%.2f' % (float('${kr_rps:-0}') / float('${nginx_rps:-1}')))")
  say "  kr-server, LogLevel $level, 64 sessions: $(cat "$work/rate.txt") ratio ${ratio}x (goal 0.7)"
  [ -s "$work/rate.err" ] && say "  first errors: $(head -3 "$work/rate.err" | tr '\n' ' ')"
  stop_server
done
