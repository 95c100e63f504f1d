#!/usr/bin/env bash
# 1 GiB over loopback through NerSocket on both ends, plain and over TLS (TLS 1.3 with
# AES-128-GCM), beside the bare loops with the same buffer sizes and cipher: send/recv on the
# sockets and SSL_write/SSL_read on OpenSSL sessions (bench/tools/kr-net-loop). One run each.
# The goal: NerSocket within 1.1x the time of the bare loop. Each line also gives the processor
# time of both sides, which a machine busy with other work disturbs far less than the wall time.
# The figures and ratios end up in $OUT (bench-net.txt in the build).
#
#   bench/net_bench.sh      (BYTES=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
bytes=${BYTES:-1073741824}
out=${OUT:-$build/bench-net.txt}
tool="$build/bench/kr-net-loop"

# Run from the build (make bench) the tool is already built; run by hand, build it.
if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-net-loop >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-net-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
bash "$root/tools/test-peers/test-ca.sh" init "$work/ca"
bash "$root/tools/test-peers/test-ca.sh" issue "$work/ca" server --dns localhost --ip 127.0.0.1
cert="$work/ca/server.pem"
key="$work/ca/server.key"

# The wall and the processor seconds of one run.
run() {
  local line
  line=$("$tool" "$@") || { echo "net_bench: kr-net-loop $* failed" >&2; exit 1; }
  echo "  $line" >&2
  sed -E 's/.* seconds=([0-9.]+) cpu=([0-9.]+) .*/\1 \2/' <<<"$line"
}

{
  echo "1 GiB through a loopback connection, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores"
  for kind in plain tls; do
    extra=()
    [ "$kind" = tls ] && extra=("$cert" "$key")
    read -r bare bare_cpu < <(run bare "$kind" "$bytes" "${extra[@]}")
    read -r socket socket_cpu < <(run socket "$kind" "$bytes" "${extra[@]}")
    awk -v k="$kind" -v b="$bare" -v s="$socket" -v bc="$bare_cpu" -v sc="$socket_cpu" -v n="$bytes" 'BEGIN {
      mib = n / 1048576
      printf "%-5s bare %7.1f MiB/s (%.3f s, cpu %.3f s)  NerSocket %7.1f MiB/s (%.3f s, cpu %.3f s)  ratio %.3fx (cpu %.3fx)  goal <= 1.1x: %s\n",
             k, mib / b, b, bc, mib / s, s, sc, s / b, sc / bc, (s / b <= 1.1 ? "met" : "MISSED")
    }'
  done
} 2>&1 | tee "$out"
