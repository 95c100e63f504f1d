#!/usr/bin/env bash
# The HTTP client (bench/tools/kr-http-get) against curl in the same run, both on 127.0.0.1:
#   - a 1 GiB file by length from nginx-light, plain and over TLS (TLS 1.3, the test CA);
#   - 10,000 GETs of a 1 KiB file on one kept-alive connection (curl: the 10,000 URLs in one
#     invocation, each to /dev/null);
#   - a 256 MiB chunked body from the python3 stub of tools/test-peers;
#   - a compressible text of 256 MiB less one byte (the largest body the client inflates in
#     memory) that nginx-light serves gzip-encoded and chunked; the client reads it into memory
#     and inflates it, curl --compressed inflates it to /dev/null; the same text once more,
#     compressed beforehand (gzip_static), so that nginx's compressing does not set the pace.
# Each pair runs RUNS times (5), alternating; the median wall time counts. The goal: the client
# within 1.1x curl's time. Each line also gives the median processor time (user and system) of
# both clients, which a machine busy with other work disturbs far less than the wall time. The
# figures and ratios end up in $OUT (bench-http.txt in the build).
#
#   bench/http_bench.sh      (RUNS=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
runs=${RUNS:-5}
out=${OUT:-$build/bench-http.txt}
tool="$build/bench/kr-http-get"

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-http-get >/dev/null
fi
. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-http-bench-XXXXXX")
pids=()
cleanup() {
  end_jobs "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

# The test CA, its roots as the trusted set "TEST" of a platform root of the run's own, and a
# leaf for 127.0.0.1.
bash "$root/tools/test-peers/test-ca.sh" init "$work/ca" >/dev/null
bash "$root/tools/test-peers/test-ca.sh" issue "$work/ca" server --dns localhost --ip 127.0.0.1 >/dev/null
mkdir -p "$work/root/etc/korvelan/ca-sets"
cp "$work/ca/trust.pem" "$work/root/etc/korvelan/ca-sets/TEST.pem"
chmod 755 "$work/root" "$work/root/etc" "$work/root/etc/korvelan" "$work/root/etc/korvelan/ca-sets"
chmod 644 "$work/root/etc/korvelan/ca-sets/TEST.pem"
export KR_PLATFORM_ROOT="$work/root"

# A port free at the moment of asking.
. "$root/tools/tests/lib/free-port.sh"

mkdir -p "$work/www"
truncate -s 1G "$work/www/big.bin"
head -c 1024 /dev/urandom >"$work/www/small.bin"
# Log-like lines: numbers and words that change from line to line, about 3:1 under gzip -1.
mkdir -p "$work/www/gz"
awk 'BEGIN { srand(7); for (i = 0; ; i++) printf "%09d %08x GET /files/%d/part-%d.dat 200 %d bytes in %d ms\n", i, int(rand() * 4294967295), i % 997, i % 13, int(rand() * 100000), int(rand() * 900) }' |
  head -c $(((256 << 20) - 1)) >"$work/www/gz/big.txt" || true
mkdir -p "$work/www/gzs"
gzip -1 -c "$work/www/gz/big.txt" >"$work/www/gzs/big.txt.gz"
cp "$work/www/gz/big.txt" "$work/www/gzs/big.txt"
plain=$(free_port)
tls=$(free_port)
cat >"$work/nginx.conf" <<EOF
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000;
  client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
  uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
  ssl_protocols TLSv1.3;
  server { listen 127.0.0.1:$plain; root $work/www;
           location /gz/ { gzip on; gzip_types text/plain; gzip_comp_level 1; }
           location /gzs/ { gzip_static on; } }
  server { listen 127.0.0.1:$tls ssl; root $work/www;
           ssl_certificate $work/ca/server.chain.pem; ssl_certificate_key $work/ca/server.key; }
}
EOF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
pids+=($!)

# The stub, fed by a pipe that stays open for the run.
mkfifo "$work/stub.in"
python3 "$root/tools/test-peers/http-stub.py" --idle 3600 <"$work/stub.in" >"$work/stub.out" &
pids+=($!)
exec 9>"$work/stub.in"
for _ in $(seq 100); do
  grep -q '^PORT ' "$work/stub.out" 2>/dev/null && curl -s -o /dev/null "http://127.0.0.1:$plain/small.bin" && break
  sleep 0.1
done
stub=$(sed -n 's/^PORT //p' "$work/stub.out")

# 10,000 URLs for one curl invocation, each to /dev/null.
for _ in $(seq 10000); do
  printf 'url = "http://127.0.0.1:%s/small.bin"\noutput = "/dev/null"\n' "$plain"
done >"$work/urls.cfg"

# "<wall seconds> <processor seconds>" of one command.
seconds() {
  local times
  times=$(/usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null) || { echo "http_bench: $* failed: $times" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$(tail -1 <<<"$times")"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# name, bytes per run, the curl command, then "--" and the client's command.
compare() {
  local name=$1 bytes=$2
  shift 2
  local curl_cmd=() ours=()
  while [ "$1" != "--" ]; do curl_cmd+=("$1"); shift; done
  shift
  ours=("$@")
  local c=() k=() cc=() kc=() result wall cpu
  for _ in $(seq "$runs"); do
    result=$(seconds "${curl_cmd[@]}")
    read -r wall cpu <<<"$result"
    c+=("$wall")
    cc+=("$cpu")
    result=$(seconds "${ours[@]}")
    read -r wall cpu <<<"$result"
    k+=("$wall")
    kc+=("$cpu")
  done
  local cm km ccm kcm
  cm=$(median "${c[@]}")
  km=$(median "${k[@]}")
  ccm=$(median "${cc[@]}")
  kcm=$(median "${kc[@]}")
  awk -v n="$name" -v b="$bytes" -v c="$cm" -v k="$km" -v cc="$ccm" -v kc="$kcm" 'BEGIN {
    mib = b / 1048576
    printf "%-32s curl %7.3f s (%7.1f MiB/s, cpu %6.3f s)  Korvelan %7.3f s (%7.1f MiB/s, cpu %6.3f s)  ratio %.3fx (cpu %.3fx)  goal <= 1.1x: %s\n",
           n, c, mib / c, cc, k, mib / k, kc, k / c, (cc > 0 ? kc / cc : 0), (k / c <= 1.1 ? "met" : "MISSED")
  }'
}

{
  echo "HTTP client against curl on 127.0.0.1, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, median of $runs runs"
  echo "  $(curl --version | head -1)"
  compare "1 GiB by length, plain" $((1 << 30)) \
    curl -s -o /dev/null "http://127.0.0.1:$plain/big.bin" -- \
    "$tool" "http://127.0.0.1:$plain/big.bin"
  compare "1 GiB by length, TLS 1.3" $((1 << 30)) \
    curl -s -o /dev/null --cacert "$work/ca/trust.pem" "https://127.0.0.1:$tls/big.bin" -- \
    "$tool" --trust-set TEST "https://127.0.0.1:$tls/big.bin"
  compare "10,000 keep-alive GETs of 1 KiB" $((10000 * 1024)) \
    curl -s -K "$work/urls.cfg" -- \
    "$tool" --repeat 10000 "http://127.0.0.1:$plain/small.bin"
  compare "256 MiB chunked from the stub" $((256 << 20)) \
    curl -s -o /dev/null "http://127.0.0.1:$stub/chunked?n=268435456&piece=65536" -- \
    "$tool" "http://127.0.0.1:$stub/chunked?n=268435456&piece=65536"
  compare "256 MiB gzip, inflated" $(((256 << 20) - 1)) \
    curl -s --compressed -o /dev/null "http://127.0.0.1:$plain/gz/big.txt" -- \
    "$tool" --gzip "http://127.0.0.1:$plain/gz/big.txt"
  compare "256 MiB gzip precompressed" $(((256 << 20) - 1)) \
    curl -s --compressed -o /dev/null "http://127.0.0.1:$plain/gzs/big.txt" -- \
    "$tool" --gzip "http://127.0.0.1:$plain/gzs/big.txt"
} 2>&1 | tee "$out"
