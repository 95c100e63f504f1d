#!/usr/bin/env bash
# S3 transfers and listings against one s3rver (tools/test-peers, npm ci) on 127.0.0.1, in one
# run: a file of KR_BENCH_S3_MB MiB (1024 by default) and KR_BENCH_S3_FILES files of 4 KiB
# (10,000) uploaded and downloaded by `krcli sync`, by `aws s3 cp` (--recursive for the small
# files) and by parallel curl PUTs (8 at once, curl's own SigV4); then a listing of
# KR_BENCH_S3_KEYS keys (100,000) by krfstool against `aws s3 ls --recursive`, each with its
# peak memory (/usr/bin/time -v) per key. Every copy is checked against its source. The table
# gives seconds and each tool's time as a share of krcli's (or krfstool's). Every timed run starts
# after sync(1), so that no run pays for writing back what was made before it.
#
#   bench/s3_bench.sh <krcli program> <krfstool program>
#
# s3rver checks signatures: it refuses the Version 2 signature krcli makes outside the service's
# domain (its own form of the scheme differs from the published one), and krcli signs with
# Version 4 from then on.
set -euo pipefail
KRCLI=$(realpath "${1:?the krcli program}")
KRFSTOOL=$(realpath "${2:?the krfstool program}")
PEERS=$(realpath "$(dirname "$0")/../tools/test-peers")
mb=${KR_BENCH_S3_MB:-1024}
files=${KR_BENCH_S3_FILES:-10000}
keys=${KR_BENCH_S3_KEYS:-100000}

. "$PEERS/../../tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-s3-bench-XXXXXX")
server=
cleanup() {
  [ -n "$server" ] && end_jobs "$server"
  rm -rf "$work"
}
trap cleanup EXIT
export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home \
  XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$work/root" "$work/home" "$work/profile" "$work/data" "$work/big" "$work/small"
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 \
  AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true

# s3rver's continuation tokens (ListObjectsV2 past one page) use a cipher Node's OpenSSL 3 keeps
# in its legacy provider.
NODE_OPTIONS=--openssl-legacy-provider node "$PEERS/node_modules/s3rver/bin/s3rver.js" -d "$work/data" -a 127.0.0.1 -p 0 --silent \
  --configure-bucket b >"$work/s3rver.log" 2>&1 &
server=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on [^ ]*:\([0-9]*\).*/\1/p' "$work/s3rver.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "s3rver did not start: $(cat "$work/s3rver.log")"; exit 1; }
endpoint=http://127.0.0.1:$port
aws() { command aws --endpoint-url "$endpoint" "$@"; }

head -c "$((mb << 20))" /dev/urandom >"$work/big/big.bin"
python3 - "$work/small" "$files" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for f in range(n):
    with open(f"{root}/f{f:06d}.dat", "wb") as out:
        out.write(os.urandom(4096))
EOF

declare -A secs
# Each run starts with nothing of ours waiting to be written back: the files just made (and what
# the last run stored) would otherwise be flushed during the next run, and the first row would pay
# for the data set's creation.
timed() { # name command...
  local name=$1 t0 t1
  shift
  sync
  t0=$(date +%s.%N)
  "$@" >"$work/$name.out" 2>&1 || { echo "$name failed: $(tail -5 "$work/$name.out")"; exit 1; }
  t1=$(date +%s.%N)
  secs[$name]=$(echo "$t1 - $t0" | bc)
}
same() { diff -r -x _krdata_ "$1" "$2" >/dev/null || { echo "$3: the copy differs from its source"; exit 1; }; }
P="/profile=$work/profile"
job() { # name left right (the right folder made by its marker when missing)
  aws s3api put-object --bucket b --key "$3/" >/dev/null
  "$KRCLI" "$P" job-new "$1" "/f1=$2" "/f2=s3://127.0.0.1:$port/b/$3" /userid2=S3RVER /password2=- \
    <<<"S3RVER" >"$work/job-$1.txt" 2>&1 || [ $? -eq 255 ]
}
curl_put() { # folder prefix
  (cd "$1" && find . -maxdepth 1 -type f -printf '%P\n' | xargs -P 8 -I{} curl -sf -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" --aws-sigv4 aws:amz:us-east-1:s3 \
    --user S3RVER:S3RVER -T {} "$endpoint/b/$2/{}")
}
curl_get() { # prefix folder
  (cd "$2" && find "$work/$3" -maxdepth 1 -type f -printf '%P\n' | xargs -P 8 -I{} curl -sf -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER \
    -o {} "$endpoint/b/$1/{}")
}

for set in big small; do
  job "Up-$set" "$work/$set" "kr-$set"
  timed "krcli up $set" "$KRCLI" "$P" sync "Up-$set"
  mkdir -p "$work/kr-down-$set"
  job "Down-$set" "$work/kr-down-$set" "kr-$set"
  timed "krcli down $set" "$KRCLI" "$P" sync "Down-$set"
  same "$work/$set" "$work/kr-down-$set" "krcli $set"
  timed "aws up $set" aws s3 cp --recursive --quiet --exclude "_krdata_/*" "$work/$set" "s3://b/aws-$set"
  mkdir -p "$work/aws-down-$set"
  timed "aws down $set" aws s3 cp --recursive --quiet "s3://b/aws-$set" "$work/aws-down-$set"
  same "$work/$set" "$work/aws-down-$set" "aws $set"
  timed "curl up $set" curl_put "$work/$set" "curl-$set"
  mkdir -p "$work/curl-down-$set"
  timed "curl down $set" curl_get "curl-$set" "$work/curl-down-$set" "$set"
  same "$work/$set" "$work/curl-down-$set" "curl $set"
done

# The listing: keys written straight into s3rver's store would skip its metadata, so they go in
# through curl, 16 at once.
mkdir -p "$work/one"
echo k >"$work/one/k"
seq -f "%06g" 1 "$keys" | xargs -P 16 -I{} curl -sf -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER \
  -T "$work/one/k" "$endpoint/b/list/d{}/k"
peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
timed "aws ls" /usr/bin/time -v -o "$work/aws-ls.time" aws --endpoint-url "$endpoint" s3 ls --recursive s3://b/list/
timed "krfstool ls" /usr/bin/time -v -o "$work/kr-ls.time" \
  sh -c "printf 'ls\nquit\n' | '$KRFSTOOL' 's3://S3RVER:S3RVER@127.0.0.1:$port/b/list'"
listed=$(grep -c 'd[0-9]\{6\}' "$work/krfstool ls.out" || true)

printf '%-22s %10s %8s\n' run seconds share
for set in big small; do
  for dir in up down; do
    base=${secs["krcli $dir $set"]}
    for tool in krcli aws curl; do
      s=${secs["$tool $dir $set"]}
      printf '%-22s %10.2f %8.2f\n' "$tool $dir $set" "$s" "$(echo "$s / $base" | bc -l)"
    done
  done
done
for tool in krfstool aws; do
  s=${secs["$tool ls"]}
  kb=$(peak "$work/$([ "$tool" = aws ] && echo aws-ls || echo kr-ls).time")
  printf '%-22s %10.2f %8.2f  peak %s KiB, %.0f B/key\n' "$tool ls $keys" "$s" \
    "$(echo "$s / ${secs["krfstool ls"]}" | bc -l)" "$kb" "$(echo "$kb * 1024 / $keys" | bc -l)"
done
echo "krfstool listed $listed of $keys folders"
