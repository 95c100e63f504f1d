#!/usr/bin/env bash
# Transfers to and from the Dropbox fake (tools/test-peers/dropbox-fake.py, its three hosts over
# TLS with a certificate of a test CA on 127.0.0.1), by `krcli sync` against `curl` sending the
# same requests with the same token:
#   - a file of 1 GiB up (an upload session: start, appends of 5 MiB in order, finish; curl sends
#     them on one kept connection) and down (ranges of 5 MiB);
#   - 10,000 files of 4 KiB up (single uploads, parallel workers) and down (parallel downloads);
#   - a folder of 100,000 entries listed through list_folder and its continue pages, by krfstool's
#     shell against curl fetching the same pages one after the other, with krfstool's peak
#     memory per entry.
# The account is authorised once with krcli /oauth (the consent followed by
# tools/test-peers/consent-follow.py on the fixed callback port 12334). Every upload is checked
# against the fake's store, every download against the source. The goal: within 1.2x of curl, or
# faster. krcli syncs a downloaded file to the disk before it takes its name, curl does not: the
# big download is also set against curl's time with its file synced. The table ends up in $OUT
# (bench-dropbox.txt in the build).
#
#   bench/dropbox_bench.sh KRCLI KRFSTOOL   (BIG_MIB=n, SMALL_FILES=n, LIST_ENTRIES=n, WORKERS=n, PERF=1)
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
krfstool=$(readlink -f "${2:?the krfstool program}")
. "$(dirname "$0")/lib/cloud-bench.sh"
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-dropbox.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
list_entries=${LIST_ENTRIES:-100000}
workers=${WORKERS:-8}
app_key=kr0app0key0bnch
app_secret=kr0app0secret01

cb_init dropbox
cb_test_ca dbx --dns localhost --ip 127.0.0.1
cb_start_fake AUTH python3 "$peers/dropbox-fake.py" --cert "$work/ca/dbx.chain.pem" --tls-key "$work/ca/dbx.key" \
  --app-key "$app_key" --app-secret "$app_secret" --page-size 1000 --no-recorder
api=$(cb_peer_value PORT) content=$(cb_peer_value CONTENT) auth=$(cb_peer_value AUTH)
command() { cb_answered "$1"; }
{
  echo "sz:DropboxApiHost=\"127.0.0.1:$api"
  echo "sz:DropboxLegacyApiHost=\"127.0.0.1:$api"
  echo "sz:DropboxContentHost=\"127.0.0.1:$content"
  echo "sz:DropboxAuthorizeUrl=\"https://127.0.0.1:$auth"
  echo "sz:DropboxTokenUrl=\"https://127.0.0.1:$api"
  echo "sz:DropboxAppKey=\"$app_key"
  echo "sz:DropboxAppSecret=\"$app_secret"
} | cb_registry

DISPLAY=:kr-bench BROWSER="python3 $peers/consent-follow.py" KR_CONSENT_CA="$work/ca/trust.pem" \
  "$krcli" "/profile=$profile" /oauth "dropbox://127.0.0.1:$api/" >"$work/oauth.txt" 2>&1 ||
  { echo "dropbox_bench: /oauth failed: $(cat "$work/oauth.txt")" >&2; exit 1; }
key=$(cb_oauth_key)
user=${key#dropbox://}
user=${user%@*}
token=$(sed -n 's/^ISSUED //p' "$work/fake.log" | tail -1)
curl_opts=(-sf --cacert "$work/ca/trust.pem" -H "Authorization: Bearer $token" -X POST)

cb_sources

# "count bytes" of the files below an account folder.
stored() {
  cb_list
  awk -v n="$list_from" -v p="$1/" '/^END$/ { if (seen++ == n) exit }
    seen == n && /^ITEM / && index($2, p) == 1 && $3 >= 0 && $2 !~ /_krdata_/ { c++; s += $3 }
    END { print c + 0, s + 0 }' "$work/fake.log"
}

krcli_sync() { cb_krcli_sync "$1" "$2" "/f2=dropbox://127.0.0.1:$api/$3" "$4"; } # set local remote ltor|rtol

upload() { # tool set -> seconds
  local tool=$1 set=$2 dest=/$1-$2-$RANDOM t0 t1
  rm -rf "$work/src/$set/_krdata_"
  case $tool in
  krcli) krcli_sync "$set" "$work/src/$set" "${dest#/}" ltor ;;
  curl)
    if [ "$set" = big ]; then
      rm -rf "$work/pieces" && mkdir "$work/pieces"
      split -b 5M -d -a 5 "$work/src/big/big.bin" "$work/pieces/p"
      t0=$(date +%s.%N)
      sid=$(curl "${curl_opts[@]}" "https://127.0.0.1:$content/2/files/upload_session/start" \
        -H 'Dropbox-API-Arg: {"close": false}' -H 'Content-Type: application/octet-stream' --data-binary '' |
        sed -n 's/.*"session_id": "\([^"]*\)".*/\1/p')
      local offset=0 f cfg=$work/appends.cfg
      : >"$cfg"
      for f in "$work"/pieces/p*; do
        [ "$offset" -gt 0 ] && echo next >>"$cfg"
        printf 'url = "https://127.0.0.1:%s/2/files/upload_session/append_v2"\nrequest = "POST"\n' "$content" >>"$cfg"
        printf 'header = "Authorization: Bearer %s"\nheader = "Content-Type: application/octet-stream"\n' "$token" >>"$cfg"
        printf 'header = "Dropbox-API-Arg: {\\"cursor\\": {\\"session_id\\": \\"%s\\", \\"offset\\": %d}, \\"close\\": false}"\n' \
          "$sid" "$offset" >>"$cfg"
        printf 'header = "Expect:"\ndata-binary = "@%s"\noutput = "/dev/null"\ncacert = "%s"\nsilent\nfail\n' "$f" "$work/ca/trust.pem" >>"$cfg"
        offset=$((offset + $(stat -c %s "$f")))
      done
      curl -K "$cfg"
      curl "${curl_opts[@]}" -o /dev/null "https://127.0.0.1:$content/2/files/upload_session/finish" \
        -H 'Content-Type: application/octet-stream' --data-binary '' -H "Dropbox-API-Arg: {\"cursor\": {\"session_id\": \"$sid\", \"offset\": $offset}, \"commit\": {\"path\": \"$dest/big.bin\", \"mode\": \"overwrite\"}}"
      t1=$(date +%s.%N)
      rm -rf "$work/pieces"
    else
      export TOK=$token CA=$work/ca/trust.pem URL="https://127.0.0.1:$content/2/files/upload" DEST=$dest
      t0=$(date +%s.%N)
      (cd "$work/src/small" && find . -maxdepth 1 -type f -printf '%f\n' | xargs -P "$workers" -I{} curl -sf \
        --cacert "$CA" -X POST -o /dev/null -H "Authorization: Bearer $TOK" -H 'Content-Type: application/octet-stream' -H 'Expect:' \
        -H "Dropbox-API-Arg: {\"path\": \"$DEST/{}\", \"mode\": \"overwrite\"}" --data-binary @{} "$URL")
      t1=$(date +%s.%N)
    fi
    ;;
  esac
  [ "$(stored "$dest")" = "$(want "$work/src/$set")" ] ||
    { echo "dropbox_bench: $tool $set: the account holds $(stored "$dest"), not $(want "$work/src/$set")" >&2; exit 1; }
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
    export TOK=$token CA=$work/ca/trust.pem URL="https://127.0.0.1:$content/2/files/download" FROM=$from D=$dest
    if [ "$set" = big ]; then
      local size=$((big_mib * 1048576)) at=0 cfg=$work/ranges.cfg n=0
      : >"$cfg"
      while [ $at -lt $size ]; do
        [ $n -gt 0 ] && echo next >>"$cfg"
        printf 'url = "%s"\nrequest = "POST"\nheader = "Authorization: Bearer %s"\n' "$URL" "$token" >>"$cfg"
        printf 'header = "Dropbox-API-Arg: {\\"path\\": \\"%s/big.bin\\"}"\nheader = "Range: bytes=%d-%d"\n' "$from" \
          "$at" "$((at + 5242880 - 1))" >>"$cfg"
        printf 'output = "%s/r%06d"\ncacert = "%s"\nsilent\nfail\n' "$dest" "$n" "$CA" >>"$cfg"
        at=$((at + 5242880))
        n=$((n + 1))
      done
      t0=$(date +%s.%N)
      curl -K "$cfg"
      cat "$dest"/r* >"$dest/big.bin"
      t1=$(date +%s.%N)
      # krcli's file is synced to the disk before it takes its name; this is curl's with that.
      sync "$dest/big.bin"
      seconds "$t0" "$(date +%s.%N)" >"$work/curl-synced"
      rm -f "$dest"/r*
    else
      t0=$(date +%s.%N)
      (cd "$work/src/small" && find . -maxdepth 1 -type f -printf '%f\n' | xargs -P "$workers" -I{} curl -sf \
        --cacert "$CA" -X POST -H "Authorization: Bearer $TOK" -H "Dropbox-API-Arg: {\"path\": \"$FROM/{}\"}" \
        -o "$D/{}" "$URL")
      t1=$(date +%s.%N)
    fi
    ;;
  esac
  cb_downloaded "$tool" "$set" "$dest"
}

{
  echo "Dropbox fake over TLS on 127.0.0.1: krcli against curl sending the same requests"
  cb_header
  for set in big small; do
    cb_up_down $set
    if [ $set = big ]; then cb_synced_row; fi
  done

  command "MANY /many $list_entries 0"
  t0=$(date +%s.%N)
  printf 'ls\nquit\n' | /usr/bin/time -f '%M' -o "$work/rss.txt" "$krfstool" "dropbox://127.0.0.1:$api/many" "$user" \
    >"$work/ls.txt" 2>&1
  t1=$(date +%s.%N)
  k=$(seconds "$t0" "$t1")
  listed=$(grep -c 'f[0-9]\{6\}\.dat' "$work/ls.txt" || true)
  [ "$listed" = "$list_entries" ] || { echo "dropbox_bench: krfstool listed $listed entries" >&2; exit 1; }
  t0=$(date +%s.%N)
  cursor=""
  pages=0
  total=0
  while :; do
    if [ -z "$cursor" ]; then
      page=$(curl "${curl_opts[@]}" -H 'Content-Type: application/json' "https://127.0.0.1:$api/2/files/list_folder" \
        --data '{"path": "/many", "include_media_info": false, "include_deleted": false}')
    else
      page=$(curl "${curl_opts[@]}" -H 'Content-Type: application/json' \
        "https://127.0.0.1:$api/2/files/list_folder/continue" --data "{\"cursor\": \"$cursor\"}")
    fi
    pages=$((pages + 1))
    total=$((total + $(grep -o '"\.tag": "file"' <<<"$page" | wc -l)))
    grep -q '"has_more": true' <<<"$page" || break
    cursor=$(sed -n 's/.*"cursor": "\([^"]*\)".*/\1/p' <<<"$page")
  done
  t1=$(date +%s.%N)
  c=$(seconds "$t0" "$t1")
  [ "$total" = "$list_entries" ] || { echo "dropbox_bench: curl listed $total entries" >&2; exit 1; }
  rss=$(cat "$work/rss.txt")
  cb_row "list $list_entries ($pages pages)" "$k" "$c"
  printf 'krfstool peak memory %d KiB, %.0f bytes per entry\n' "$rss" "$(awk "BEGIN { print $rss * 1024 / $list_entries }")"
} | tee "$out"
