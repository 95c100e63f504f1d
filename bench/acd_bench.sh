#!/usr/bin/env bash
# Transfers to and from the Amazon Cloud Drive fake (tools/test-peers/acd_fake.py, its four hosts
# over TLS with a certificate of a test CA on 127.0.0.1), by `krcli sync` against `curl` sending
# the same requests with the same access token:
#   - a file of 1 GiB up (one multipart POST to the content host) and down (the content GET, its
#     302 followed to the storage host);
#   - 10,000 files of 4 KiB up and down (parallel workers; curl one process per file);
#   - a folder of 100,000 nodes listed through the node cache by krfstool's shell, against curl
#     fetching the same child pages one after the other, with krfstool's peak memory per node.
# The account is authorised once with krcli /oauth (the consent followed by
# tools/test-peers/consent-follow.py through the maker's redirect page to the fixed callback port
# 12339). Every upload is checked against the fake's nodes, every download against the source.
# The goal: within 1.2x of curl, or faster. The table ends up in $OUT (bench-acd.txt in the build).
#
#   bench/acd_bench.sh KRCLI KRFSTOOL   (BIG_MIB=n, SMALL_FILES=n, LIST_NODES=n, WORKERS=n, PERF=1)
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
krfstool=$(readlink -f "${2:?the krfstool program}")
. "$(dirname "$0")/lib/cloud-bench.sh"
row_width=30
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-acd.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
list_nodes=${LIST_NODES:-100000}
workers=${WORKERS:-4}
cid=amzn1.application-oa2-client.00000000000000000000000000bench0
csecret=$(printf 'be%.0s' $(seq 32))

cb_init acd
cb_test_ca acd --dns localhost --ip 127.0.0.1
cb_start_fake DOWNLOAD python3 "$peers/acd_fake.py" --cert "$work/ca/acd.chain.pem" --key "$work/ca/acd.key" \
  --client "$cid:$csecret" --quota $((64 << 30)) --no-recorder
api=$(cb_peer_value PORT) meta=$(cb_peer_value METADATA) content=$(cb_peer_value CONTENT)
command() { cb_answered "$1"; }
{
  echo "sz:AcdApiUrl=\"https://127.0.0.1:$api"
  echo "sz:AcdAuthPage=\"https://127.0.0.1:$api"
  echo "sz:AcdTokenUrl=\"https://127.0.0.1:$api/auth/o2/token"
  echo "sz:AcdRedirectUri=\"https://127.0.0.1:$api/oauth2_redir"
  echo "sz:AcdClientId=\"$cid"
  echo "sz:AcdClientSecret=\"$csecret"
} | cb_registry

DISPLAY=:kr-bench BROWSER="python3 $peers/consent-follow.py" KR_CONSENT_CA="$work/ca/trust.pem" \
  "$krcli" "/profile=$profile" /oauth "amazoncd://127.0.0.1:$api/" >"$work/oauth.txt" 2>&1 ||
  { echo "acd_bench: /oauth failed: $(cat "$work/oauth.txt")" >&2; exit 1; }
key=$(cb_oauth_key)
# curl's own access token, from a refresh token of the same account.
echo GRANT >&9
for _ in $(seq 100); do grep -q '^GRANT ' "$work/fake.log" && break; sleep 0.05; done
refresh=$(sed -n 's/^GRANT //p' "$work/fake.log" | tail -1)
token=$(curl -sf --cacert "$work/ca/trust.pem" "https://127.0.0.1:$api/auth/o2/token" \
  --data-urlencode grant_type=refresh_token --data-urlencode "refresh_token=$refresh" \
  --data-urlencode "client_id=$cid" --data-urlencode "client_secret=$csecret" |
  sed -n 's/.*"access_token": "\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "acd_bench: no access token for curl" >&2; exit 1; }
ca=$work/ca/trust.pem
mbase="https://127.0.0.1:$meta/drive/v1"
cbase="https://127.0.0.1:$content/cdproxy/v1"

cb_sources

# "count bytes" of the files directly in an account folder.
stored() {
  cb_list
  awk -v n="$list_from" -v p="$1/" '/^END$/ { if (seen++ == n) exit }
    seen == n && /^NODE / && $3 == "FILE" && index($2, p) == 1 && substr($2, length(p) + 1) !~ /\// { c++; s += $4 }
    END { print c + 0, s + 0 }' "$work/fake.log"
}
# The id of a new folder under the root.
folder() {
  curl -sf --cacert "$ca" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    "$mbase/nodes" --data "{\"name\": \"$1\", \"kind\": \"FOLDER\", \"parents\": [\"root-0000\"]}" |
    sed -n 's/.*"id": "\([^"]*\)".*/\1/p'
}
# "id name" of a folder's children, every page.
children() {
  local next="" page
  while :; do
    page=$(curl -sf --cacert "$ca" -H "Authorization: Bearer $token" \
      "$mbase/nodes/$1/children${next:+?startToken=$next}")
    python3 -c 'import json,sys; [print(n["id"], n["name"]) for n in json.load(sys.stdin)["data"]]' <<<"$page"
    next=$(python3 -c 'import json,sys; print(json.load(sys.stdin).get("nextToken", ""))' <<<"$page")
    [ -n "$next" ] || break
  done
}

krcli_sync() { cb_krcli_sync "$1" "$2" "/f2=amazoncd://127.0.0.1:$api/$3" "$4"; } # set local remote ltor|rtol

upload() { # tool set -> seconds
  local tool=$1 set=$2 dest=$1-$2-$RANDOM t0 t1 id
  rm -rf "$work/src/$set/_krdata_"
  case $tool in
  krcli) krcli_sync "$set" "$work/src/$set" "$dest" ltor ;;
  curl)
    id=$(folder "$dest")
    export TOK=$token CA=$ca URL="$cbase/nodes?suppress=deduplication" PARENT=$id
    t0=$(date +%s.%N)
    (cd "$work/src/$set" && find . -maxdepth 1 -type f -printf '%f\n' | xargs -P "$workers" -I{} curl -sf \
      --cacert "$CA" -o /dev/null -H "Authorization: Bearer $TOK" -H 'Expect:' \
      -F "metadata={\"name\":\"{}\", \"kind\":\"FILE\", \"parents\":[\"$PARENT\"]}" \
      -F "content=@{};filename=empty-file1;type=application/octet-stream" "$URL")
    t1=$(date +%s.%N)
    ;;
  esac
  [ "$(stored "/$dest")" = "$(want "$work/src/$set")" ] ||
    { echo "acd_bench: $tool $set: the account holds $(stored "/$dest"), not $(want "$work/src/$set")" >&2; exit 1; }
  echo "$dest" >"$work/last-$set"
  seconds "$t0" "$t1"
}

download() { # tool set -> seconds
  local tool=$1 set=$2 from t0 t1 dest=$work/down id
  from=$(cat "$work/last-$set")
  rm -rf "$dest" && mkdir -p "$dest" && sync
  case $tool in
  krcli) krcli_sync "$set" "$dest" "$from" rtol ;;
  curl)
    id=$(children root-0000 | awk -v n="$from" '$2 == n { print $1 }')
    children "$id" | grep -v ' _krdata_$' >"$work/ids.txt"
    export TOK=$token CA=$ca URL=$cbase D=$dest
    t0=$(date +%s.%N)
    # The 302 to the storage host is followed; curl drops the token for the other host.
    xargs -P "$workers" -L 1 sh -c 'curl -sf -L --cacert "$CA" -H "Authorization: Bearer $TOK" \
      -o "$D/$1" "$URL/nodes/$0/content"' <"$work/ids.txt"
    t1=$(date +%s.%N)
    ;;
  esac
  cb_downloaded "$tool" "$set" "$dest"
}

{
  echo "Amazon Cloud Drive fake over TLS on 127.0.0.1: krcli against curl sending the same requests"
  cb_header
  for set in big small; do
    cb_up_down $set
    [ $set = big ] && rm -f "$work/src/big/big.bin" "$work/down/big.bin"
  done

  command "MANY /many $list_nodes"
  many=$(sed -n 's/^MANY //p' "$work/fake.log" | tail -1)
  t0=$(date +%s.%N)
  printf 'ls\nquit\n' | /usr/bin/time -f '%M' -o "$work/rss.txt" "$krfstool" "amazoncd://127.0.0.1:$api/many" "$key" \
    >"$work/ls.txt" 2>&1
  t1=$(date +%s.%N)
  k=$(seconds "$t0" "$t1")
  listed=$(grep -c 'f[0-9]\{6\}\.dat' "$work/ls.txt" || true)
  [ "$listed" = "$list_nodes" ] || { echo "acd_bench: krfstool listed $listed nodes: $(tail -5 "$work/ls.txt")" >&2; exit 1; }
  t0=$(date +%s.%N)
  next=""
  pages=0
  total=0
  while :; do
    page=$(curl -sf --cacert "$ca" -H "Authorization: Bearer $token" -H 'Accept: application/json' \
      "$mbase/nodes/$many/children${next:+?startToken=$next}")
    pages=$((pages + 1))
    total=$((total + $(grep -o '"kind": "FILE"' <<<"$page" | wc -l)))
    next=$(grep -o '"nextToken": "[^"]*"' <<<"$page" | sed 's/.*: "\(.*\)"/\1/' || true)
    [ -n "$next" ] || break
  done
  t1=$(date +%s.%N)
  c=$(seconds "$t0" "$t1")
  [ "$total" = "$list_nodes" ] || { echo "acd_bench: curl listed $total nodes" >&2; exit 1; }
  rss=$(cat "$work/rss.txt")
  cb_row "list $list_nodes ($pages pages)" "$k" "$c"
  printf 'krfstool peak memory %d KiB, %.0f bytes per node\n' "$rss" "$(awk "BEGIN { print $rss * 1024 / $list_nodes }")"
} | tee "$out"
