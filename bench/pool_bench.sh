#!/usr/bin/env bash
# The connection pool (bench/tools/kr-http-pool) against curl in the same run, on 127.0.0.1:
# 1,000 HTTPS GETs of a 1 KiB file from nginx-light (TLS 1.3, the test CA), made as the pool's
# callers make them, then each on a connection of its own (connect, TLS handshake, request,
# close), beside curl with the 1,000 URLs in one invocation, which reuses one connection. Each
# runs RUNS times (5), alternating; the median wall time counts. The goal: pooled within 1.1x
# curl's time. The figures (requests per second, handshakes made and saved) end up in $OUT
# (bench-pool.txt in the build).
#
#   bench/pool_bench.sh      (RUNS=n, COUNT=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/tests/lib/free-port.sh"
build=${BUILD:-$root/build/release}
runs=${RUNS:-5}
count=${COUNT:-1000}
out=${OUT:-$build/bench-pool.txt}
tool="$build/bench/kr-http-pool"

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-http-pool >/dev/null
fi
. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-pool-bench-XXXXXX")
pids=()
cleanup() {
  end_jobs "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/tools/test-peers/test-ca.sh" init "$work/ca" >/dev/null
bash "$root/tools/test-peers/test-ca.sh" issue "$work/ca" server --dns localhost --ip 127.0.0.1 >/dev/null
mkdir -p "$work/root/etc/korvelan/ca-sets"
cp "$work/ca/trust.pem" "$work/root/etc/korvelan/ca-sets/TEST.pem"
chmod 755 "$work/root" "$work/root/etc" "$work/root/etc/korvelan" "$work/root/etc/korvelan/ca-sets"
chmod 644 "$work/root/etc/korvelan/ca-sets/TEST.pem"
export KR_PLATFORM_ROOT="$work/root"

port=$(free_port)
mkdir -p "$work/www"
head -c 1024 /dev/urandom >"$work/www/small.bin"
cat >"$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off; keepalive_requests 100000; ssl_protocols TLSv1.3;
  client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
  uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
  server { listen 127.0.0.1:$port ssl; root $work/www;
           ssl_certificate $work/ca/server.chain.pem; ssl_certificate_key $work/ca/server.key; }
}
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
pids+=($!)
url="https://127.0.0.1:$port/small.bin"
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$work/ca/trust.pem" "$url" && break
  sleep 0.1
done
for _ in $(seq "$count"); do
  printf 'url = "%s"\noutput = "/dev/null"\n' "$url"
done >"$work/urls.cfg"

wall() {
  local t
  t=$(/usr/bin/time -f '%e' "$@" 2>&1 >/dev/null) || { echo "pool_bench: $* failed: $t" >&2; exit 1; }
  tail -1 <<<"$t"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

c=() p=() u=()
for _ in $(seq "$runs"); do
  c+=("$(wall curl -s --cacert "$work/ca/trust.pem" -K "$work/urls.cfg")")
  p+=("$(wall "$tool" --trust-set TEST --count "$count" "$url")")
  u+=("$(wall "$tool" --unpooled --trust-set TEST --count "$count" "$url")")
done
pooled_shakes=$("$tool" --trust-set TEST --count "$count" "$url" | sed 's/.*handshakes=\([0-9]*\).*/\1/')
unpooled_shakes=$("$tool" --unpooled --trust-set TEST --count "$count" "$url" | sed 's/.*handshakes=\([0-9]*\).*/\1/')
{
  echo "Connection pool against curl on 127.0.0.1, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, median of $runs runs"
  echo "  $(curl --version | head -1)"
  awk -v n="$count" -v c="$(median "${c[@]}")" -v p="$(median "${p[@]}")" -v u="$(median "${u[@]}")" \
      -v ps="$pooled_shakes" -v us="$unpooled_shakes" 'BEGIN {
    printf "%d HTTPS GETs of 1 KiB: curl (one connection) %.3f s (%.0f req/s)\n", n, c, n / c
    printf "  pooled   %.3f s (%.0f req/s), %d handshakes, ratio to curl %.3fx, goal <= 1.1x: %s\n", p, n / p, ps, p / c, (p / c <= 1.1 ? "met" : "MISSED")
    printf "  unpooled %.3f s (%.0f req/s), %d handshakes, ratio to curl %.3fx\n", u, n / u, us, u / c
    printf "  the pool saved %d handshakes and %.3f s\n", us - ps, u - p
  }'
} 2>&1 | tee "$out"
