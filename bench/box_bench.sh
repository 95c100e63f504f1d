#!/usr/bin/env bash
# Transfers to and from the Box fake (tools/test-peers/boxfake.py, its three hosts over TLS with
# a certificate of a test CA on 127.0.0.1), by `krcli sync` against `curl` sending the same
# requests with an access token of the same account:
#   - a file of 1 GiB up (one multipart POST to the upload host) and down (the content call on
#     the API host, then its location on the download host);
#   - 10,000 files of 4 KiB up and down the same way (parallel workers; curl: as many processes);
#   - a folder of 100,000 items listed page by page into the item cache by krfstool's shell,
#     against curl fetching the same pages one after the other, with krfstool's peak memory per
#     item.
# The account is authorised once with krcli /oauth (a curl "browser" follows the consent page to
# the callback port 12339). Every upload is checked against the fake's store, every download
# against the source. krcli syncs a downloaded file to the disk before it takes its name, curl
# does not: the big download is also set against curl with its file synced. The goal: within
# 1.2x of curl, or faster. The table ends up in $OUT (bench-box.txt in the build).
#
#   bench/box_bench.sh KRCLI KRFSTOOL   (BIG_MIB=n, SMALL_FILES=n, LIST_ITEMS=n, WORKERS=n, PERF=1)
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
krfstool=$(readlink -f "${2:?the krfstool program}")
. "$(dirname "$0")/lib/cloud-bench.sh"
row_width=32
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-box.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
list_items=${LIST_ITEMS:-100000}
workers=${WORKERS:-8}
cid=boxclientid0000000000000000000001
csecret=boxsecret00000000000000000000001

cb_init box
cb_test_ca box --dns localhost --ip 127.0.0.1
ca=$work/ca/trust.pem
cb_start_fake DOWNLOAD /usr/bin/python3 "$peers/boxfake.py" --cert "$work/ca/box.chain.pem" --tls-key "$work/ca/box.key" \
  --client "$cid:$csecret" --page-size 1000 --no-recorder
api=$(cb_peer_value PORT) upload_port=$(cb_peer_value UPLOAD)
answered() { cb_answered "$1" "$2"; }
{
  echo "sz:BoxApiUrl=\"https://127.0.0.1:$api"
  echo "sz:BoxUploadUrl=\"https://127.0.0.1:$upload_port"
  echo "sz:BoxAuthUrl=\"https://127.0.0.1:$api/api/oauth2/authorize"
  echo "sz:BoxRedirectPage=\"http://127.0.0.1:12339/"
  echo "sz:BoxClientId=\"$cid"
  echo "sz:BoxClientSecret=\"$csecret"
} | cb_registry
cat >"$work/browser.sh" <<EOB
#!/bin/sh
for u; do last="\$u"; done
/usr/bin/curl -s -L --max-redirs 2 --noproxy '*' --cacert "$ca" "\$last" >"$work/browser.page" 2>&1 &
EOB
chmod +x "$work/browser.sh"
BROWSER="$work/browser.sh" DISPLAY=:kr-bench "$krcli" "/profile=$profile" /oauth "box://127.0.0.1:$api/" \
  >"$work/oauth.txt" 2>&1 || { echo "box_bench: /oauth failed: $(cat "$work/oauth.txt")" >&2; exit 1; }
key=$(cb_oauth_key)
[ -n "$key" ] || { echo "box_bench: /oauth printed no key: $(cat "$work/oauth.txt")" >&2; exit 1; }
answered GRANT "TOKEN "
token=$(sed -n 's/^TOKEN \([^ ]*\) .*/\1/p' "$work/fake.log" | tail -1)
export TOK=$token CA=$ca API="https://127.0.0.1:$api" UP="https://127.0.0.1:$upload_port"

cb_sources

# "count bytes" of the files right below an account folder.
stored() {
  local before
  before=$(grep -c '^END$' "$work/fake.log" || true)
  answered LIST "END"
  awk -v n="$before" -v p="$1/" '/^END$/ { if (seen++ == n) exit }
    seen == n && /^ITEM / && $3 == "file" && index($2, p) == 1 && substr($2, length(p) + 1) !~ /\// { c++; s += $4 }
    END { print c + 0, s + 0 }' "$work/fake.log"
}
# "id type name" of every item of a folder (by id), through its pages.
children() {
  /usr/bin/python3 - "$1" <<'EOF'
import json, os, ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile=os.environ["CA"])
marker, folder = "", sys.argv[1]
while True:
    url = "%s/2.0/folders/%s/items?usemarker=true&limit=1000%s" % (os.environ["API"], folder,
                                                                   "&marker=" + marker if marker else "")
    req = urllib.request.Request(url, headers={"Authorization": "Bearer " + os.environ["TOK"]})
    page = json.load(urllib.request.urlopen(req, context=ctx))
    for e in page["entries"]:
        print(e["id"], e["type"], e["name"])
    marker = page.get("next_marker") or ""
    if not marker:
        break
EOF
}
folder_id() { children 0 | awk -v n="$1" '$2 == "folder" && $3 == n { print $1 }'; }

krcli_sync() { cb_krcli_sync "$1" "$2" "/f2=box://127.0.0.1:$api/$3" "$4"; } # set local remote ltor|rtol

upload() { # tool set -> seconds
  local tool=$1 set=$2 name=$1-$2-$RANDOM t0 t1
  rm -rf "$work/src/$set/_krdata_"
  case $tool in
  krcli) krcli_sync "$set" "$work/src/$set" "$name" ltor ;;
  curl)
    answered "MKDIR /$name" "OK"
    local parent
    parent=$(folder_id "$name")
    export PARENT=$parent
    t0=$(date +%s.%N)
    (cd "$work/src/$set" && find . -maxdepth 1 -type f -printf '%f\n' | xargs -P "$workers" -I{} curl -sf \
      --cacert "$CA" -o /dev/null -H "Authorization: Bearer $TOK" -H 'Expect:' \
      -F "attributes={\"name\": \"{}\", \"parent\": {\"id\": \"$PARENT\"}}" -F "file=@{}" \
      "$UP/api/2.0/files/content")
    t1=$(date +%s.%N)
    ;;
  esac
  [ "$(stored "/$name")" = "$(want "$work/src/$set")" ] ||
    { echo "box_bench: $tool $set: the account holds $(stored "/$name"), not $(want "$work/src/$set")" >&2; exit 1; }
  echo "$name" >"$work/last-$set"
  seconds "$t0" "$t1"
}

download() { # tool set -> seconds
  local tool=$1 set=$2 from t0 t1 dest=$work/down
  from=$(cat "$work/last-$set")
  rm -rf "$dest" && mkdir -p "$dest" && sync
  case $tool in
  krcli) krcli_sync "$set" "$dest" "$from" rtol ;;
  curl)
    # The files only: krcli's run keeps its state below the folder too.
    children "$(folder_id "$from")" | awk '$2 == "file" { print $1, $3 }' >"$work/ids.txt"
    export D=$dest
    cat >"$work/get.sh" <<'EOS'
#!/bin/sh
# The content call on the API host, then its location on the download host (without the token).
loc=$(curl -sSf --cacert "$CA" -o /dev/null -w '%{redirect_url}' -H "Authorization: Bearer $TOK" "$API/2.0/files/$1/content")
curl -sSf --cacert "$CA" -o "$D/$2" "$loc"
EOS
    chmod +x "$work/get.sh"
    t0=$(date +%s.%N)
    xargs -P "$workers" -L 1 "$work/get.sh" <"$work/ids.txt"
    t1=$(date +%s.%N)
    if [ "$set" = big ]; then
      sync "$dest/big.bin"
      seconds "$t0" "$(date +%s.%N)" >"$work/curl-synced"
    fi
    ;;
  esac
  cb_downloaded "$tool" "$set" "$dest"
}

{
  echo "Box fake over TLS on 127.0.0.1: krcli against curl sending the same requests"
  cb_header
  for set in big small; do
    cb_up_down $set
    if [ $set = big ]; then cb_synced_row; fi
  done

  answered "MANY /many $list_items" "OK"
  many=$(folder_id many)
  t0=$(date +%s.%N)
  printf 'ls\nquit\n' | /usr/bin/time -f '%M' -o "$work/rss.txt" "$krfstool" "box://127.0.0.1:$api/many" "$key" \
    >"$work/ls.txt" 2>&1
  t1=$(date +%s.%N)
  k=$(seconds "$t0" "$t1")
  listed=$(grep -c 'f[0-9]\{6\}\.dat' "$work/ls.txt" || true)
  [ "$listed" = "$list_items" ] || { echo "box_bench: krfstool listed $listed items: $(tail -5 "$work/ls.txt")" >&2; exit 1; }
  # The same pages as the item cache asks for, one after the other.
  t0=$(date +%s.%N)
  marker=""
  pages=0
  total=0
  fields="type,id,item_status,name,sha1,modified_at,created_at,size"
  while :; do
    page=$(curl -sf --cacert "$CA" -H "Authorization: Bearer $TOK" \
      "$API/2.0/folders/$many/items?usemarker=true&limit=200&fields=$fields${marker:+&marker=$marker}")
    pages=$((pages + 1))
    total=$((total + $(grep -o '"type": "file"' <<<"$page" | wc -l)))
    marker=$(sed -n 's/.*"next_marker": "\([^"]*\)".*/\1/p' <<<"$page")
    [ -n "$marker" ] || break
  done
  t1=$(date +%s.%N)
  c=$(seconds "$t0" "$t1")
  [ "$total" = "$list_items" ] || { echo "box_bench: curl listed $total items" >&2; exit 1; }
  rss=$(cat "$work/rss.txt")
  cb_row "list $list_items ($pages pages)" "$k" "$c"
  printf 'krfstool peak memory %d KiB, %.0f bytes per item\n' "$rss" "$(awk "BEGIN { print $rss * 1024 / $list_items }")"
} | tee "$out"
