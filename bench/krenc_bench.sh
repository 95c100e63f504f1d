#!/usr/bin/env bash
# Writing and reading 1 GiB in the krencst1 format (method 2: PBKDF2-HMAC-SHA-256 and
# AES-256-CBC; method 4: AES-256-GCM with its tag) beside `openssl enc` of the same bytes with
# the same cipher and key derivation (AES-256-CBC, -pbkdf2 -md sha256 -iter 1024; openssl enc
# has no GCM, so method 4 stands beside AES-256-CTR, the same counter mode without the tag).
# The layer runs over a descriptor stream moving blocks, and once over the library's file
# stream. One run each, interleaved; goal: within 1.5x of openssl enc. Figures go to $OUT.
#
#   bench/krenc_bench.sh      (BYTES=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
bytes=${BYTES:-1073741824}
out=${OUT:-$build/bench-krenc.txt}
tool="$build/bench/kr-krenc-file"

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-krenc-file >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-krenc-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c "$bytes" /dev/urandom >"$work/data"

# Wall seconds of one command.
secs() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; echo "krenc_bench: $* failed" >&2; exit 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

line() { # label openssl-seconds ours-seconds
  awk -v l="$1" -v o="$2" -v k="$3" -v n="$bytes" 'BEGIN {
    mib = n / 1048576
    printf "%-28s openssl %7.1f MiB/s (%.3f s)  krencst1 %7.1f MiB/s (%.3f s)  ratio %.3fx  goal <= 1.5x: %s\n",
           l, mib / o, o, mib / k, k, k / o, (k / o <= 1.5 ? "met" : "MISSED")
  }'
}

{
  echo "1 GiB encrypted and decrypted, file to file in $work, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores"
  for run in "2 aes-256-cbc block" "4 aes-256-ctr block" "2 aes-256-cbc file"; do
    read -r method cipher inner <<<"$run"
    ow=$(secs openssl enc -"$cipher" -pbkdf2 -md sha256 -iter 1024 -pass pass:bench -in "$work/data" -out "$work/o.enc")
    kw=$(secs "$tool" write "$method" "$work/data" "$work/k.enc" bench "$inner")
    or=$(secs openssl enc -d -"$cipher" -pbkdf2 -md sha256 -iter 1024 -pass pass:bench -in "$work/o.enc" -out "$work/o.out")
    kr=$(secs "$tool" read "$method" "$work/k.enc" "$work/k.out" bench "$inner")
    cmp -s "$work/data" "$work/k.out" || { echo "krenc_bench: method $method read back other bytes" >&2; exit 1; }
    line "write method $method ($inner)" "$ow" "$kw"
    line "read method $method ($inner)" "$or" "$kr"
    rm -f "$work/o.enc" "$work/k.enc" "$work/o.out" "$work/k.out"
  done
} 2>&1 | tee "$out"
