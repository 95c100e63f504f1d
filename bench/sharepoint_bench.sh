#!/usr/bin/env bash
# Transfers to and from the SharePoint fake (tools/test-peers/spfake.py over TLS with a
# certificate of a test CA on 127.0.0.1), by `krcli sync` against `curl` sending the same
# requests with a bearer token of the same account:
#   - a file of 1 GiB up (one streamed POST of files/add(overwrite=true)) and down (one GET of
#     $value);
#   - 10,000 files of 4 KiB up and down (parallel workers; curl runs as many processes, each
#     keeping its connection).
# The account is authorised once with krcli /oauth (a curl "browser" following the consent page
# and the redirect page to the fixed callback port 12339). Every upload is checked against the
# fake's store, every download against the source. The goal: within 1.2x of curl, or faster.
# krcli syncs every file it downloads to the disk before it takes its name, and curl does not:
# each download is also set against curl's time with its files synced.
# The table ends up in $OUT (bench-sharepoint.txt in the build).
#
#   bench/sharepoint_bench.sh KRCLI   (BIG_MIB=n, SMALL_FILES=n, WORKERS=n; RECORD=1 keeps the
#   fake's REQUEST lines in its log, KEEP=1 keeps the log)
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
. "$(dirname "$0")/lib/cloud-bench.sh"
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-sharepoint.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
workers=${WORKERS:-8}
cid=00000000-0000-0000-0000-0000000000aa
csecret=c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlYw=

cb_init sp
cb_test_ca sp --dns localhost --ip 127.0.0.1
cb_start_fake PORT python3 "$peers/spfake.py" --cert "$work/ca/sp.chain.pem" --tls-key "$work/ca/sp.key" \
  --client "$cid:$csecret" $([ "${RECORD:-}" = 1 ] || echo --no-recorder)
port=$(cb_peer_value PORT)
base=https://127.0.0.1:$port
{
  echo "sz:SharePointAuthUrl=\"$base/common/oauth2/authorize"
  echo "sz:SharePointTokenUrl=\"$base/common/oauth2/token"
  echo "sz:MsRedirectPage=\"$base/oauth2_redir"
  echo "sz:MsAadV1ClientId=\"$cid"
  echo "sz:MsAadV1ClientSecret=\"$csecret"
} | cb_registry
cat >"$work/browser.sh" <<EOB
#!/bin/sh
for u; do last="\$u"; done
/usr/bin/curl -s -L --max-redirs 3 --noproxy '*' --cacert "$work/ca/trust.pem" "\$last" >/dev/null 2>&1 &
EOB
chmod +x "$work/browser.sh"
DISPLAY=:kr-bench BROWSER="$work/browser.sh" "$krcli" "/profile=$profile" /oauth "sharepoint://127.0.0.1:$port/" \
  >"$work/oauth.txt" 2>&1 || { echo "sharepoint_bench: /oauth failed: $(cat "$work/oauth.txt")" >&2; exit 1; }
key=$(cb_oauth_key)
cb_answered GRANT "TOKEN "
token=$(sed -n 's/^TOKEN \([^ ]*\) .*/\1/p' "$work/fake.log" | tail -1)
lib=/sites/team/Shared%20Documents

cb_sources

# "count bytes" of the files directly in a library folder (its path percent-encoded).
stored() {
  cb_list
  awk -v n="$list_from" -v p="$1/" '/^END$/ { if (seen++ == n) exit }
    seen == n && /^ITEM / && $3 == "file" && index($2, p) == 1 && substr($2, length(p) + 1) !~ /\// { c++; s += $4 }
    END { print c + 0, s + 0 }' "$work/fake.log"
}
mkdir_lib() { echo "MKDIR $lib/$1" >&9; sleep 0.2; }

krcli_sync() { cb_krcli_sync "$1" "$2" "/f2=sharepoint://127.0.0.1:$port/sites/team/Shared Documents/$3" "$4"; } # set local folder ltor|rtol

upload() { # tool set -> seconds
  local tool=$1 set=$2 dest=$1-$2-$RANDOM t0 t1
  rm -rf "$work/src/$set/_krdata_"
  mkdir_lib "$dest"
  case $tool in
  krcli) krcli_sync "$set" "$work/src/$set" "$dest" ltor ;;
  curl)
    export TOK=$token CA=$work/ca/trust.pem URL="$base/sites/team/_api/web/GetFolderByServerRelativeUrl('$lib/$dest')"
    t0=$(date +%s.%N)
    (cd "$work/src/$set" && find . -maxdepth 1 -type f -printf '%f\n' | xargs -P "$workers" -n 200 sh -c '
      n=0; for f; do [ $n -gt 0 ] && echo next; n=1; printf "url = \"%s/files/add(url='"'"'%s'"'"',overwrite=true)\"\nrequest = \"POST\"\nupload-file = \"%s\"\n" "$URL" "$f" "$f"
        printf "header = \"Authorization: Bearer %s\"\nheader = \"Content-Type: application/octet-stream\"\n" "$TOK"
        printf "header = \"Accept: application/json; odata=verbose\"\nheader = \"Expect:\"\noutput = \"/dev/null\"\ncacert = \"%s\"\nsilent\nfail\n" "$CA"
      done | curl -K -' sh)
    t1=$(date +%s.%N)
    ;;
  esac
  [ "$(stored "$lib/$dest")" = "$(want "$work/src/$set")" ] ||
    { echo "sharepoint_bench: $tool $set: the library holds $(stored "$lib/$dest"), not $(want "$work/src/$set")" >&2; exit 1; }
  echo "$dest" >"$work/last-$set"
  seconds "$t0" "$t1"
}

download() { # tool set -> seconds
  local tool=$1 set=$2 from t0 t1 dest=$work/down
  from=$(cat "$work/last-$set")
  rm -rf "$dest" && mkdir -p "$dest" && sync
  case $tool in
  krcli) krcli_sync "$set" "$dest" "$from" rtol ;;
  curl)
    export TOK=$token CA=$work/ca/trust.pem URL="$base/sites/team/_api/web/GetFileByServerRelativeUrl('$lib/$from" D=$dest
    t0=$(date +%s.%N)
    (cd "$work/src/$set" && find . -maxdepth 1 -type f -printf '%f\n' | xargs -P "$workers" -n 200 sh -c '
      n=0; for f; do [ $n -gt 0 ] && echo next; n=1; printf "url = \"%s/%s'"'"')/\$value\"\nheader = \"Authorization: Bearer %s\"\noutput = \"%s/%s\"\n" "$URL" "$f" "$TOK" "$D" "$f"
        printf "cacert = \"%s\"\nsilent\nfail\n" "$CA"
      done | curl -K -' sh)
    t1=$(date +%s.%N)
    # krcli syncs each file to the disk before it takes its name; this is curl's with that.
    find "$dest" -type f -print0 | xargs -0 -P "$workers" -n 200 sync
    seconds "$t0" "$(date +%s.%N)" >"$work/curl-synced"
    ;;
  esac
  cb_downloaded "$tool" "$set" "$dest"
}

{
  echo "SharePoint fake over TLS on 127.0.0.1: krcli against curl sending the same requests"
  cb_header
  for set in big small; do
    cb_up_down $set
    cb_synced_row
  done
} | tee "$out"
