#!/usr/bin/env bash
# Backblaze B2 against the cloud harness's B2 fake (tools/test-peers/b2fake.py) over TLS on
# 127.0.0.1, in one run:
#   - a file of 1 GiB uploaded by `krcli sync` (a large file of 40 MiB parts, up to 12 part
#     threads) against `curl` sending the same parts, 12 in parallel, each with its own part URL
#     and its SHA-1 computed in the timed part, then the same start and finish calls (both after
#     one untimed large file that warms the fake up);
#   - 10,000 files of 4 KiB uploaded by `krcli sync` against parallel `curl` uploads (as many
#     workers as the backend's parallel transfers, each with an upload URL of its own);
#   - a folder of 100,000 names listed by `krfstool ls` against `curl` fetching the same pages
#     (1,000 names a page).
# Times are wall clock; peak memory is the program's maximum resident set. The goal: within 1.2x
# of curl, or faster. Every upload is checked against the fake's store. The table goes to $OUT.
#
#   bench/b2_bench.sh KRCLI KRFSTOOL   (BIG_MIB=n, SMALL_FILES=n, NAMES=n, TMPDIR=... to change)
set -euo pipefail

krcli=$(readlink -f "${1:?the krcli program}")
krfstool=$(readlink -f "${2:?the krfstool program}")
. "$(dirname "$0")/lib/cloud-bench.sh"
build=$(dirname "$(dirname "$krcli")")
out=${OUT:-$build/bench-b2.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
names=${NAMES:-100000}
workers=10
account=benchacct01
key=K001-bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-b2-bench.XXXXXX")
trap cb_cleanup EXIT
export KR_PLATFORM_ROOT=$work/root XDG_CONFIG_HOME=$work/config HOME=$work/home KR_LOOPBACK_ONLY=1
mkdir -p "$work/root/etc/ssl/certs" "$work/config" "$work/home" "$work/profile" "$work/big" "$work/small"
cb_test_ca b2 --dns '*.b2.localhost'

log=$work/fake.log
cb_start_fake PORT /usr/bin/python3 "$peers/b2fake.py" --account "$account" --key "$key" --no-recorder --page-size 1000 \
  --bucket warmbucket1 --bucket bigbucket1 --bucket bigbucket2 --bucket smallbucket1 --bucket smallbucket2 \
  --bucket listbucket1 \
  --cert "$work/ca/b2.chain.pem" --tls-key "$work/ca/b2.key"
port=$(cb_peer_value PORT)
hive="$work/root/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
printf 'sz:B2HostSuffix="b2.localhost\nsz:B2ApiHost="api.b2.localhost\nsz:B2AuthHost="api.b2.localhost:%s\n' "$port" | cb_registry
command() { # a line to the fake, waiting for its answer
  local before
  before=$(grep -c '^\(OK\|END\)$' "$log" || true)
  echo "$1" >&9
  for _ in $(seq 1 6000); do
    [ "$(grep -c '^\(OK\|END\)$' "$log" || true)" -gt "$before" ] && return 0
    sleep 0.05
  done
  echo "b2_bench: the fake did not answer $1" >&2
  exit 1
}
objects() { command LIST; awk '/^OBJECT / { print $2, $3, $4, $5 }' "$log" | sort -u; }

api="https://api.b2.localhost:$port"
cacert=(--cacert "$work/ca/trust.pem")
auth=$(curl -sf "${cacert[@]}" -u "$account:$key" "$api/b2api/v1/b2_authorize_account")
token=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["authorizationToken"])' <<<"$auth")
bucket_id() {
  curl -sf "${cacert[@]}" -H "Authorization: $token" "$api/b2api/v1/b2_list_buckets?accountId=$account" |
    python3 -c 'import json,sys; print([b["bucketId"] for b in json.load(sys.stdin)["buckets"] if b["bucketName"] == sys.argv[1]][0])' "$1"
}
timed() { # <label> command...: seconds and peak KiB into $secs and $kib
  local t0 t1 label=$1
  shift
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >"$work/$label.out" 2>&1 || { cat "$work/$label.out" >&2; exit 1; }
  t1=$(date +%s.%N)
  secs=$(python3 -c "print('%.2f' % ($t1 - $t0))")
  kib=$(tail -1 "$work/time.txt")
}
timed_fn() { # <function>: seconds into $secs
  local t0 t1
  t0=$(date +%s.%N)
  "$1" >"$work/$1.out" 2>&1 || { cat "$work/$1.out" >&2; exit 1; }
  t1=$(date +%s.%N)
  secs=$(python3 -c "print('%.2f' % ($t1 - $t0))")
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
job() { # <name> <left> <url> [options]: a one-way job from the left
  local name=$1 left=$2 url=$3
  shift 3
  printf '%s\n' "$key" | "$krcli" "/profile=$work/profile" job-new "$name" "/f1=$left" "/f2=$url" \
    "/userid2=$account" /password2=- /dir=ltor /create-if-not-found=yes "$@" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
}

echo "b2_bench: 1 GiB as a large file" >&2
head -c $((big_mib * 1048576)) /dev/urandom >"$work/big/big.bin"
want="$(wc -c <"$work/big/big.bin") $(sha1sum <"$work/big/big.bin" | cut -d' ' -f1)"
mkdir -p "$work/parts"
split -b 41943040 -d -a 3 "$work/big/big.bin" "$work/parts/p"
curl_big() { # the parts as a large file "run/big.bin" in the bucket $big_id
  local fid
  rm -f "$work"/parts/*.sha1
  fid=$(curl -sf "${cacert[@]}" -H "Authorization: $token" -H 'Content-Type: application/json' \
    -d "{\"bucketId\": \"$big_id\", \"fileName\": \"run/big.bin\", \"contentType\": \"b2/x-auto\"}" \
    "$api/b2api/v1/b2_start_large_file" | python3 -c 'import json,sys; print(json.load(sys.stdin)["fileId"])')
  export FID=$fid TOKEN=$token API=$api CA=$work/ca/trust.pem
  ls "$work/parts" | grep -v '\.sha1$' | sort | nl -v1 -w1 -s' ' | xargs -P 12 -n 2 sh -c '
    n=$0; f=$1; d=$(dirname "$CA")/../parts
    u=$(curl -sf --cacert "$CA" -H "Authorization: $TOKEN" "$API/b2api/v1/b2_get_upload_part_url?fileId=$FID")
    url=$(printf "%s" "$u" | sed "s/.*\"uploadUrl\": \"\([^\"]*\)\".*/\1/")
    tok=$(printf "%s" "$u" | sed "s/.*\"authorizationToken\": \"\([^\"]*\)\".*/\1/")
    sha=$(sha1sum < "$d/$f" | cut -d" " -f1)
    echo "$n $sha" > "$d/$f.sha1"
    curl -sf --cacert "$CA" -o /dev/null -H "Authorization: $tok" -H "X-Bz-Part-Number: $n" \
      -H "X-Bz-Content-Sha1: $sha" -H "Expect:" --data-binary "@$d/$f" "$url"'
  local list
  list=$(cat "$work"/parts/*.sha1 | sort -n | awk '{ printf "%s\"%s\"", (NR > 1 ? "," : ""), $2 }')
  curl -sf "${cacert[@]}" -o /dev/null -H "Authorization: $token" -H 'Content-Type: application/json' \
    -d "{\"partSha1Array\": [$list], \"fileId\": \"$fid\"}" "$api/b2api/v1/b2_finish_large_file"
}
# The fake takes in the first gigabyte of its life at about half the speed of the next ones,
# whoever sends it (its heap grows meanwhile): an untimed large file first, so that the side
# timed first does not pay for it.
big_id=$(bucket_id warmbucket1)
curl_big >"$work/warm-up.out" 2>&1 || { cat "$work/warm-up.out" >&2; exit 1; }
job Big "$work/big" "backblaze://api.b2.localhost:$port/bigbucket1/run"
timed krcli-big "$krcli" "/profile=$work/profile" sync Big
k_big=$secs k_big_kib=$kib
grep -q "Errors: 0" "$work/krcli-big.out" || { cat "$work/krcli-big.out" >&2; exit 1; }
objects | grep -qx "bigbucket1 run/big.bin $want" || { echo "b2_bench: the large file is not whole" >&2; exit 1; }
big_id=$(bucket_id bigbucket2)
timed_fn curl_big
c_big=$secs
objects | grep -qx "bigbucket2 run/big.bin $want" || { echo "b2_bench: curl's large file is not whole" >&2; exit 1; }
rm -rf "$work/parts" "$work/big"

echo "b2_bench: $small_files files of 4 KiB" >&2
for i in $(seq 1 "$small_files"); do head -c 4096 /dev/urandom >"$work/small/f$i.bin"; done
job Small "$work/small" "backblaze://api.b2.localhost:$port/smallbucket1/run" /run-parallel-threads=yes \
  "/worker-threads=$workers"
timed krcli-small "$krcli" "/profile=$work/profile" sync Small
k_small=$secs k_small_kib=$kib
[ "$(objects | grep -c '^smallbucket1 run/f')" -eq "$small_files" ] || { echo "b2_bench: krcli's small files are not all there" >&2; exit 1; }
small_id=$(bucket_id smallbucket2)
curl_small() {
  export SMALL=$work/small TOKEN=$token API=$api CA=$work/ca/trust.pem BID=$small_id
  ls "$work/small" | grep "^f" | xargs -P "$workers" -n $(((small_files + workers - 1) / workers)) sh -c '
    u=$(curl -sf --cacert "$CA" -H "Authorization: $TOKEN" "$API/b2api/v1/b2_get_upload_url?bucketId=$BID")
    url=$(printf "%s" "$u" | sed "s/.*\"uploadUrl\": \"\([^\"]*\)\".*/\1/")
    tok=$(printf "%s" "$u" | sed "s/.*\"authorizationToken\": \"\([^\"]*\)\".*/\1/")
    for f in "$0" "$@"; do
      sha=$(sha1sum < "$SMALL/$f" | cut -d" " -f1)
      curl -sf --cacert "$CA" -o /dev/null -H "Authorization: $tok" -H "X-Bz-File-Name: run/$f" \
        -H "Content-Type: b2/x-auto" -H "X-Bz-Content-Sha1: $sha" --data-binary "@$SMALL/$f" "$url" || exit 1
    done'
}
timed_fn curl_small
c_small=$secs
[ "$(objects | grep -c '^smallbucket2 run/f')" -eq "$small_files" ] || { echo "b2_bench: curl's small files are not all there" >&2; exit 1; }
rm -rf "$work/small"

echo "b2_bench: a folder of $names names" >&2
command "MANY listbucket1 dir/f $names"
printf 'ls\nquit\n' >"$work/ls.txt"
timed krfstool-list sh -c "exec \"\$0\" \"\$@\" <'$work/ls.txt'" "$krfstool" "backblaze://api.b2.localhost:$port/listbucket1/dir" "$account" "$key"
k_list=$secs k_list_kib=$kib
grep -q "Total: 0 dirs, $names files" "$work/krfstool-list.out" || { tail -3 "$work/krfstool-list.out" >&2; exit 1; }
list_id=$(bucket_id listbucket1)
curl_list() {
  local next="" body got=0
  while :; do
    body="{\"bucketId\": \"$list_id\", \"prefix\": \"dir/\", \"delimiter\": \"/\"${next:+, \"startFileName\": \"$next\"}}"
    curl -sf "${cacert[@]}" -H "Authorization: $token" -H 'Content-Type: application/json' -d "$body" \
      "$api/b2api/v1/b2_list_file_names" >"$work/page.json"
    next=$(python3 -c 'import json,sys; n=json.load(open(sys.argv[1]))["nextFileName"]; print(n or "")' "$work/page.json")
    [ -n "$next" ] || break
  done
}
timed_fn curl_list
c_list=$secs

{
  printf 'B2 against the harness fake (TLS, 127.0.0.1)          krcli/krfstool   curl    ratio  peak RSS\n'
  printf '1 GiB large file, 12 part threads / 12 curl parts     %8ss %8ss  %5s  %s KiB\n' "$k_big" "$c_big" \
    "$(ratio "$k_big" "$c_big")" "$k_big_kib"
  printf '%s files of 4 KiB, sync / %s parallel curl        %8ss %8ss  %5s  %s KiB\n' "$small_files" "$workers" \
    "$k_small" "$c_small" "$(ratio "$k_small" "$c_small")" "$k_small_kib"
  printf '%s names listed, krfstool ls / curl pages        %8ss %8ss  %5s  %s KiB (%s B a name)\n' "$names" \
    "$k_list" "$c_list" "$(ratio "$k_list" "$c_list")" "$k_list_kib" "$((k_list_kib * 1024 / names))"
} | tee "$out"
