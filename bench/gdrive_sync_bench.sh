#!/usr/bin/env bash
# Transfers to and from the Drive fake of the cloud harness (cloudfake.py --service gdrive, over
# TLS with a certificate of a test CA on 127.0.0.1), by `krcli sync` against `curl` sending the
# same requests with an access token of the same account:
#   - a file of 1 GiB up (a resumable session: the session request, then blocks of 5 MiB in
#     order on one kept connection) and down (one alt=media request);
#   - 10,000 files of 4 KiB up (one multipart request each, parallel workers) and down (one
#     alt=media request each, parallel downloads).
# The account is signed in once with krcli /oauth (the consent followed by a small browser on the
# fixed callback port 12332). Every upload is checked against the fake's store, every download
# against the source. curl learns the ids of the files to download from a listing before its
# clock starts; krcli finds them in its cache. The goal: within 1.2x of curl, or faster. The
# table ends up in $OUT (bench-gdrive-sync.txt in the build).
#
#   bench/gdrive_sync_bench.sh KRCLI   (BIG_MIB=n, SMALL_FILES=n, WORKERS=n, SETS="big small", PERF=1)
#   WRAP="<command>" runs each krcli sync under that command.
#   PERF=1 records each krcli run with call graphs (gdrive-perf-<set>-<way>.data beside the work
#   folder).
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
. "$(dirname "$0")/lib/cloud-bench.sh"
perf_name=gdrive
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-gdrive-sync.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
workers=${WORKERS:-8}
client=kr-drive-client.apps.example
secret=kr-drive-secret_0123456789

cb_init gdrive-sync
cb_test_ca drive --ip 127.0.0.1
cb_start_fake PORT /usr/bin/python3 "$peers/cloudfake.py" --service gdrive --key "$client" --secret "$secret" --no-recorder \
  --cert "$work/ca/drive.chain.pem" --tls-key "$work/ca/drive.key"
port=$(cb_peer_value PORT)
{
  echo 'sz:GDriveApiHost="127.0.0.1'
  echo "sz:GDriveOAuthHost=\"127.0.0.1:$port"
  echo "sz:GDriveClientId=\"$client"
  echo "sz:GDriveClientSecret=\"$secret"
} | cb_registry
cat >"$work/browser.py" <<PY
#!/usr/bin/python3
import ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile="$work/ca/trust.pem")
urllib.request.build_opener(urllib.request.HTTPSHandler(context=ctx)).open(sys.argv[-1], timeout=20).read()
PY
chmod +x "$work/browser.py"
BROWSER="$work/browser.py" DISPLAY=:99 "$krcli" "/profile=$profile" /oauth "gdrive://127.0.0.1:$port/" >"$work/oauth.txt" 2>&1 ||
  { echo "gdrive_sync_bench: /oauth failed: $(cat "$work/oauth.txt")" >&2; exit 1; }
key=$(cb_oauth_key)
[ -n "$key" ] || { echo "gdrive_sync_bench: no account key: $(cat "$work/oauth.txt")" >&2; exit 1; }

# curl's own grant of the same account (the account's refresh token is sealed in the profile).
echo "ISSUE bench-rt" >&9
sleep 0.3
token=$(curl -sf --cacert "$work/ca/trust.pem" \
  -d "client_id=$client&client_secret=$secret&grant_type=refresh_token&refresh_token=bench-rt" \
  "https://127.0.0.1:$port/o/oauth2/token" | sed -n 's/.*"access_token": "\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "gdrive_sync_bench: curl got no access token" >&2; exit 1; }
api=https://127.0.0.1:$port
fields='fields=id,name,mimeType,trashed,parents,md5Checksum,createdTime,modifiedTime,size'
curl_opts=(-sf --cacert "$work/ca/trust.pem" -H "Authorization: Bearer $token")

cb_sources

# "count bytes" of the files in an account folder (its _krdata_ left out).
stored() {
  cb_list
  awk -v n="$list_from" -v p="$1/" '/^END$/ { if (seen++ == n) exit }
    seen == n && /^OBJECT / && index($2, p) == 1 && $3 >= 0 && $2 !~ /_krdata_/ { c++; s += $3 }
    END { print c + 0, s + 0 }' "$work/fake.log"
}
# The id of a new folder in the root.
new_folder() {
  curl "${curl_opts[@]}" -H 'Content-Type: application/json' "$api/drive/v3/files?$fields" \
    --data "{\"name\": \"$1\", \"mimeType\": \"application/vnd.google-apps.folder\", \"parents\": [\"root0\"]}" |
    sed -n 's/.*"id": "\([^"]*\)".*/\1/p'
}
# "id name" of every file in a folder, from the listing's pages.
ids_in() {
  local page="" reply
  while :; do
    reply=$(curl "${curl_opts[@]}" -G "$api/drive/v3/files" --data-urlencode "q='$1' in parents and trashed=false" \
      --data-urlencode "fields=nextPageToken,files(id,name)" -d pageSize=1000 ${page:+-d "pageToken=$page"})
    /usr/bin/python3 -c 'import json, sys
for f in json.load(sys.stdin)["files"]:
    print(f["id"], f["name"])' <<<"$reply"
    page=$(/usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin).get("nextPageToken", ""))' <<<"$reply")
    [ -n "$page" ] || break
  done
}

krcli_sync() { cb_krcli_sync "$1" "$2" "/u2=gdrive://127.0.0.1:$port/$3" "$4"; } # set local remote-folder ltor|rtol

upload() { # tool set -> seconds
  local tool=$1 set=$2 dest=$1-$2-$RANDOM t0 t1
  rm -rf "$work/src/$set/_krdata_"
  case $tool in
  krcli) krcli_sync "$set" "$work/src/$set" "$dest" ltor ;;
  curl)
    if [ "$set" = big ]; then
      local size f cfg=$work/blocks.cfg at=0 folder location
      size=$(stat -c %s "$work/src/big/big.bin")
      rm -rf "$work/pieces" && mkdir "$work/pieces"
      split -b 5M -d -a 5 "$work/src/big/big.bin" "$work/pieces/p"
      : >"$cfg"
      for f in "$work"/pieces/p*; do
        local n
        n=$(stat -c %s "$f")
        [ "$at" -gt 0 ] && echo next >>"$cfg"
        printf 'url = "%s/upload/session/SESSION"\nrequest = "PUT"\nheader = "Authorization: Bearer %s"\n' "$api" "$token" >>"$cfg"
        printf 'header = "Content-Range: bytes %d-%d/%d"\nheader = "Expect:"\ndata-binary = "@%s"\n' \
          "$at" "$((at + n - 1))" "$size" "$f" >>"$cfg"
        printf 'output = "/dev/null"\ncacert = "%s"\nsilent\nfail\n' "$work/ca/trust.pem" >>"$cfg"
        at=$((at + n))
      done
      t0=$(date +%s.%N)
      folder=$(new_folder "$dest")
      location=$(curl "${curl_opts[@]}" -D - -o /dev/null -H 'Content-Type: application/json; charset=UTF-8' \
        -H "X-Upload-Content-Length: $size" "$api/upload/drive/v3/files?uploadType=resumable&$fields" \
        --data "{\"name\": \"big.bin\", \"parents\": [\"$folder\"]}" | tr -d '\r' | sed -n 's/^[Ll]ocation: .*\/upload\/session\///p')
      sed -i "s|/upload/session/SESSION|/upload/session/$location|" "$cfg"
      curl -K "$cfg"
      t1=$(date +%s.%N)
      rm -rf "$work/pieces"
    else
      # The multipart bodies are made before the clock starts (krcli makes its own in memory).
      local folder
      rm -rf "$work/bodies" && mkdir "$work/bodies"
      t0=$(date +%s.%N)
      folder=$(new_folder "$dest")
      t1=$(date +%s.%N)
      /usr/bin/python3 - "$work/src/small" "$work/bodies" "$folder" <<'EOF'
import json, os, sys
src, dst, folder = sys.argv[1:4]
for name in os.listdir(src):
    meta = json.dumps({"name": name, "parents": [folder]})
    with open(os.path.join(src, name), "rb") as f:
        data = f.read()
    body = (b"--kr-bench\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + meta.encode() +
            b"\r\n--kr-bench\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n--kr-bench--\r\n")
    with open(os.path.join(dst, name), "wb") as f:
        f.write(body)
EOF
      export TOK=$token CA=$work/ca/trust.pem URL="$api/upload/drive/v3/files?uploadType=multipart&$fields"
      local t2 t3
      t2=$(date +%s.%N)
      (cd "$work/bodies" && find . -maxdepth 1 -type f -printf '%f\n' | xargs -P "$workers" -I{} curl -sf \
        --cacert "$CA" -o /dev/null -H "Authorization: Bearer $TOK" -H 'Content-Type: multipart/related; boundary=kr-bench' \
        -H 'Expect:' --data-binary @{} "$URL")
      t3=$(date +%s.%N)
      t1=$(awk "BEGIN { printf \"%.9f\", $t1 + ($t3 - $t2) }")
      rm -rf "$work/bodies"
    fi
    ;;
  esac
  [ "$(stored "/$dest")" = "$(want "$work/src/$set")" ] ||
    { echo "gdrive_sync_bench: $tool $set: the account holds $(stored "/$dest"), not $(want "$work/src/$set")" >&2; exit 1; }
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
    local folder
    folder=$(curl "${curl_opts[@]}" -G "$api/drive/v3/files" --data-urlencode "q='root0' in parents and name = '$from' and trashed=false" \
      --data-urlencode "fields=files(id)" | sed -n 's/.*"id": "\([^"]*\)".*/\1/p' | head -1)
    ids_in "$folder" | grep -v ' _krdata_$' >"$work/ids.txt"
    export TOK=$token CA=$work/ca/trust.pem API=$api D=$dest
    t0=$(date +%s.%N)
    xargs -P "$workers" -L 1 sh -c 'curl -sf --cacert "$CA" -H "Authorization: Bearer $TOK" -o "$D/$1" "$API/drive/v3/files/$0?alt=media"' \
      <"$work/ids.txt"
    t1=$(date +%s.%N)
    ;;
  esac
  cb_downloaded "$tool" "$set" "$dest"
}

{
  echo "Drive fake over TLS on 127.0.0.1: krcli sync against curl sending the same requests"
  cb_header
  for set in ${SETS:-big small}; do
    cb_up_down $set
  done
} | tee "$out"
