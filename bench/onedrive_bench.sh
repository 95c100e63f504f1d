#!/usr/bin/env bash
# Transfers to and from the Microsoft drive fake (tools/test-peers/msgraphfake.py, over TLS with
# a certificate of a test CA on 127.0.0.1, a personal drive), by `krcli sync` against `curl`
# sending the same requests with a token of the same fake:
#   - a file of 1 GiB up (an upload session: createSession, fragments of 5 MiB in order on one
#     kept connection) and down (the item, then one GET of its download URL, no bearer token);
#   - 10,000 files of 4 KiB up (one PUT each, parallel workers) and down (the item, then its
#     download URL, parallel workers);
#   - a folder of 100,000 items listed through its children pages and their @odata.nextLink,
#     by krfstool's shell against curl fetching the same pages one after the other, with
#     krfstool's peak memory per item.
# The account is signed in once with krcli /oauth (both consent rounds through
# tools/test-peers/redirect-browser.py on the fixed callback port 12339). Every upload is
# checked against the fake's store, every download against the source. The goal: within 1.2x
# of curl, or faster. The table ends up in $OUT (bench-onedrive.txt in the build).
#
#   bench/onedrive_bench.sh KRCLI KRFSTOOL   (BIG_MIB=n, SMALL_FILES=n, LIST_ITEMS=n, WORKERS=n, PERF=1)
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
krfstool=$(readlink -f "${2:?the krfstool program}")
. "$(dirname "$0")/lib/cloud-bench.sh"
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-onedrive.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
list_items=${LIST_ITEMS:-100000}
workers=${WORKERS:-8}
cid=00000000-bench-client-0000-000000000000
csecret=bench-onedrive-client-secret-01
token=bench-access-token-0123456789

cb_init onedrive
cb_test_ca msgraph --dns localhost --ip 127.0.0.1
cb_start_fake DLPORT python3 "$peers/msgraphfake.py" --cert "$work/ca/msgraph.chain.pem" --key "$work/ca/msgraph.key" \
  --client "$cid:$csecret" --page-size 1000 --no-recorder
port=$(cb_peer_value PORT)
command() { cb_answered "$1"; }
host=127.0.0.1:$port
{
  for row in MsIdentityHost MsAccountHost MsAadV1Host MsGraphHost; do echo "sz:$row=\"$host"; done
  echo 'sz:OneDrivePersonalHost="personal.invalid'
  for set in MsIdentity MsAccount MsAadV1; do echo "sz:${set}ClientId=\"$cid"; echo "sz:${set}ClientSecret=\"$csecret"; done
  echo "sz:MsRedirectPage=\"https://$host/oauth2_redir"
} | cb_registry

DISPLAY=:kr-bench BROWSER="python3 $peers/redirect-browser.py" KR_TEST_CA_FILE="$work/ca/trust.pem" \
  "$krcli" "/profile=$profile" /oauth "msdrive://$host/_api/v2.0/me" >"$work/oauth.txt" 2>&1 ||
  { echo "onedrive_bench: /oauth failed: $(cat "$work/oauth.txt")" >&2; exit 1; }
key=$(cb_oauth_key)
[ -n "$key" ] || { echo "onedrive_bench: /oauth printed no key: $(cat "$work/oauth.txt")" >&2; exit 1; }
command "TOKEN $token unused-bench-refresh"
api=https://$host/_api/v2.0/me/drive
curl_opts=(-sf --cacert "$work/ca/trust.pem" -H "Authorization: Bearer $token")

cb_sources

# "count bytes" of the files right below a drive folder.
stored() {
  cb_list
  awk -v n="$list_from" -v p="$1/" '/^END$/ { if (seen++ == n) exit }
    seen == n && /^ITEM personal / && index($3, p) == 1 && substr($3, length(p) + 1) !~ /\// { c++; s += $4 }
    END { print c + 0, s + 0 }' "$work/fake.log"
}

krcli_sync() { cb_krcli_sync "$1" "$2" "/f2=msdrive://$host/_api/v2.0/me/$3" "$4"; } # set local remote ltor|rtol

upload() { # tool set -> seconds
  local tool=$1 set=$2 dest=/$1-$2-$RANDOM t0 t1
  rm -rf "$work/src/$set/_krdata_"
  case $tool in
  krcli) krcli_sync "$set" "$work/src/$set" "${dest#/}" ltor ;;
  curl)
    command "MKDIR personal $dest"
    if [ "$set" = big ]; then
      rm -rf "$work/pieces" && mkdir "$work/pieces"
      split -b 5M -d -a 5 "$work/src/big/big.bin" "$work/pieces/p"
      local size offset=0 f n cfg=$work/fragments.cfg
      size=$(stat -c %s "$work/src/big/big.bin")
      t0=$(date +%s.%N)
      url=$(curl "${curl_opts[@]}" -X POST -H 'Content-Type: application/json' \
        "$api/root:$dest/big.bin:/upload.createSession" --data '{ "item": { "name": "big.bin" } }' |
        sed -n 's/.*"uploadUrl": "\([^"]*\)".*/\1/p')
      : >"$cfg"
      for f in "$work"/pieces/p*; do
        n=$(stat -c %s "$f")
        [ "$offset" -gt 0 ] && echo next >>"$cfg"
        printf 'url = "%s"\nrequest = "PUT"\nheader = "Authorization: Bearer %s"\n' "$url" "$token" >>"$cfg"
        printf 'header = "Content-Range: bytes %d-%d/%d"\nheader = "Expect:"\n' "$offset" "$((offset + n - 1))" "$size" >>"$cfg"
        printf 'data-binary = "@%s"\noutput = "/dev/null"\ncacert = "%s"\nsilent\nfail\n' "$f" "$work/ca/trust.pem" >>"$cfg"
        offset=$((offset + n))
      done
      curl -K "$cfg"
      t1=$(date +%s.%N)
      rm -rf "$work/pieces"
    else
      export TOK=$token CA=$work/ca/trust.pem URL="$api/root:$dest"
      t0=$(date +%s.%N)
      (cd "$work/src/small" && find . -maxdepth 1 -type f -printf '%f\n' | xargs -P "$workers" -I{} curl -sf \
        --cacert "$CA" -X PUT -o /dev/null -H "Authorization: Bearer $TOK" -H 'Content-Type: application/octet-stream' \
        -H 'Expect:' --data-binary @{} "$URL/{}:/content")
      t1=$(date +%s.%N)
    fi
    ;;
  esac
  [ "$(stored "$dest")" = "$(want "$work/src/$set")" ] ||
    { echo "onedrive_bench: $tool $set: the drive holds $(stored "$dest"), not $(want "$work/src/$set")" >&2; exit 1; }
  echo "$dest" >"$work/last-$set"
  seconds "$t0" "$t1"
}

download() { # tool set -> seconds
  local tool=$1 set=$2 from t0 t1 dest=$work/down
  from=$(cat "$work/last-$set")
  rm -rf "$dest" && mkdir -p "$dest" && sync
  case $tool in
  krcli) krcli_sync "$set" "$dest" "${from#/}" rtol ;;
  curl)
    export TOK=$token CA=$work/ca/trust.pem URL="$api/root:$from" D=$dest
    if [ "$set" = big ]; then
      local dl
      t0=$(date +%s.%N)
      dl=$(curl "${curl_opts[@]}" "$URL/big.bin" | sed -n 's/.*"@content.downloadUrl": "\([^"]*\)".*/\1/p')
      curl -sf --cacert "$CA" -o "$dest/big.bin" "$dl&AVOverride=1"
      t1=$(date +%s.%N)
    else
      t0=$(date +%s.%N)
      (cd "$work/src/small" && find . -maxdepth 1 -type f -printf '%f\n' | xargs -P "$workers" -I{} sh -c '
        u=$(curl -sf --cacert "$CA" -H "Authorization: Bearer $TOK" "$URL/$1" | sed -n "s/.*\"@content.downloadUrl\": \"\([^\"]*\)\".*/\1/p")
        curl -sf --cacert "$CA" -o "$D/$1" "$u&AVOverride=1"' sh {})
      t1=$(date +%s.%N)
    fi
    ;;
  esac
  cb_downloaded "$tool" "$set" "$dest"
}

{
  echo "Microsoft drive fake over TLS on 127.0.0.1: krcli against curl sending the same requests"
  cb_header
  for set in big small; do
    cb_up_down $set
  done

  command "MANY personal /many $list_items 0"
  t0=$(date +%s.%N)
  printf 'ls\nquit\n' | /usr/bin/time -f '%M' -o "$work/rss.txt" "$krfstool" "msdrive://$host/_api/v2.0/me/many" "$key" \
    >"$work/ls.txt" 2>&1
  t1=$(date +%s.%N)
  k=$(seconds "$t0" "$t1")
  listed=$(grep -c 'f[0-9]\{6\}\.dat' "$work/ls.txt" || true)
  [ "$listed" = "$list_items" ] || { echo "onedrive_bench: krfstool listed $listed items: $(tail -5 "$work/ls.txt")" >&2; exit 1; }
  t0=$(date +%s.%N)
  next="$api/root:/many:/children?select=id,name,fileSystemInfo,createdDateTime,lastModifiedDateTime,size,cTag,folder,file,@content.downloadUrl&top=1000"
  pages=0
  total=0
  while [ -n "$next" ]; do
    page=$(curl "${curl_opts[@]}" "$next")
    pages=$((pages + 1))
    total=$((total + $(grep -o '"name": "f[0-9]*\.dat"' <<<"$page" | wc -l)))
    next=$(sed -n 's/.*"@odata.nextLink": "\([^"]*\)".*/\1/p' <<<"$page")
  done
  t1=$(date +%s.%N)
  c=$(seconds "$t0" "$t1")
  [ "$total" = "$list_items" ] || { echo "onedrive_bench: curl listed $total items" >&2; exit 1; }
  rss=$(cat "$work/rss.txt")
  cb_row "list $list_items ($pages pages)" "$k" "$c"
  printf 'krfstool peak memory %d KiB, %.0f bytes per item\n' "$rss" "$(awk "BEGIN { print $rss * 1024 / $list_items }")"
} | tee "$out"
