#!/usr/bin/env bash
# The Drive item cache against the cloud harness's Drive fake over TLS on 127.0.0.1: building
# the cache of an account of N items (krfstool's first listing: the start token, every files.list
# page of 1000 and the changes feed) against curl fetching the same files.list pages on one
# connection; the memory each cached item takes (peak RSS with N items less that of an empty
# account, over N); loading the saved cache file at the next start against cat reading it.
#
#   bench/gdrive_cache_bench.sh <release krcli> <release krfstool> [items, default 100000]
#   PERF=1 records the full account's build and load with call graphs
#   (${PERF_DIR:-/tmp}/gdrive-perf-build.data and gdrive-perf-load.data).
set -u
[ -n "${BENCH_DEBUG:-}" ] && set -x
KRCLI=$(readlink -f "$1")
KRFSTOOL=$(readlink -f "$2")
N=${3:-100000}
PEERS=$(readlink -f "$(dirname "$0")/../tools/test-peers")
T=$(mktemp -d /tmp/kr-gdrive-bench.XXXXXX)
cleanup() { exec 9>&- 2>/dev/null; wait 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
[ -n "${BENCH_KEEP:-}" ] && trap - EXIT
export KR_PLATFORM_ROOT=$T/root XDG_CONFIG_HOME=$T/config HOME=$T/home KR_SERVER_PROFILE=$T/server
CLIENT=kr-drive-client.apps.example
SECRET=kr-drive-secret_0123456789
"$PEERS/test-ca.sh" init "$T/ca" >/dev/null && "$PEERS/test-ca.sh" issue "$T/ca" drive --ip 127.0.0.1 >/dev/null
mkdir -p "$T/root/etc/ssl/certs" "$T/home" "$T/server"
cp "$T/ca/trust.pem" "$T/root/etc/ssl/certs/ca-certificates.crt"

# One account per run: the empty one first (the memory baseline), then the full one.
run_account() { # <items> <label>
  local items=$1 label=$2 prof="$T/config/korvelan"
  rm -rf "$T/config"; mkdir -p "$prof"
  exec 9> >(/usr/bin/python3 "$PEERS/cloudfake.py" --service gdrive --key "$CLIENT" --secret "$SECRET" \
    --no-recorder --cert "$T/ca/drive.chain.pem" --tls-key "$T/ca/drive.key" > "$T/peer-$label.log" 2>&1)
  PORT=
  for _ in $(seq 1 100); do PORT=$(sed -n 's/^PORT //p' "$T/peer-$label.log"); [ -n "$PORT" ] && break; sleep 0.1; done
  local hive="$T/root/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
  mkdir -p "$hive"
  printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:GDriveApiHost="127.0.0.1\nsz:GDriveOAuthHost="127.0.0.1:%s\nsz:GDriveClientId="%s\nsz:GDriveClientSecret="%s\n' \
    "$PORT" "$CLIENT" "$SECRET" >"$hive/.values"
  [ "$items" -gt 0 ] && echo "DFILL $items" >&9
  printf '#!/usr/bin/python3\nimport ssl, sys, urllib.request\nctx = ssl.create_default_context(cafile="%s")\nurllib.request.build_opener(urllib.request.HTTPSHandler(context=ctx)).open(sys.argv[-1], timeout=20).read()\n' \
    "$T/ca/trust.pem" > "$T/browser.py"
  chmod +x "$T/browser.py"
  sleep 1
  BROWSER="$T/browser.py" DISPLAY=:99 "$KRCLI" "/profile=$prof" /oauth "gdrive://127.0.0.1:$PORT/" > "$T/signin-$label" 2>&1
  KEY=$(sed -n -e 's/.*account key: //p' -e 's|^/k1="\([^"]*\)".*|\1|p' "$T/signin-$label")
  [ -n "$KEY" ] || { echo "sign-in failed: $(tail -3 "$T/signin-$label")"; exit 1; }
  local t0 t1
  t0=$(date +%s.%N)
  local perf_build=() perf_load=()
  if [ "${PERF:-}" = 1 ] && [ "$items" -gt 0 ]; then
    perf_build=(perf record --call-graph dwarf,16384 -F 999 -q -o "${PERF_DIR:-/tmp}/gdrive-perf-build.data" --)
    perf_load=(perf record --call-graph dwarf,16384 -F 999 -q -o "${PERF_DIR:-/tmp}/gdrive-perf-load.data" --)
  fi
  ${PROFILE_CMD:-} /usr/bin/time -f "%M %U %S" -o "$T/rss-$label" "${perf_build[@]}" "$KRFSTOOL" "gdrive://127.0.0.1:$PORT/fill" "$KEY" <<<"quit" > "$T/out-$label" 2>&1
  t1=$(date +%s.%N)
  BUILD_SECONDS=$(echo "$t1 - $t0" | bc)
  read -r RSS_KB CPU_USER CPU_SYS < "$T/rss-$label"
  CACHE="$prof/GoogleDriveCache/root0.gdcache"
  # The next start loads the file and reads the changes feed once: the fastest of three starts.
  LOAD_SECONDS=
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "${perf_load[@]}" "$KRFSTOOL" "gdrive://127.0.0.1:$PORT/fill" "$KEY" <<<"quit" > /dev/null 2>&1
    t1=$(date +%s.%N)
    local took
    took=$(echo "$t1 - $t0" | bc)
    if [ -z "$LOAD_SECONDS" ] || [ "$(echo "$took < $LOAD_SECONDS" | bc)" = 1 ]; then LOAD_SECONDS=$took; fi
    [ ${#perf_load[@]} -gt 0 ] && break
  done
}

run_account 0 empty
EMPTY_RSS=$RSS_KB
EMPTY_LOAD=$LOAD_SECONDS
run_account "$N" full
grep -q "Connected OK" "$T/out-full" || { echo "krfstool failed: $(cat "$T/out-full")"; exit 1; }

# curl: a grant of its own (the account's refresh token is sealed), then the same pages on one
# connection.
echo "ISSUE bench-rt" >&9
sleep 0.3
TOKEN=$(curl -s --cacert "$T/ca/trust.pem" -d "client_id=$CLIENT&client_secret=$SECRET&grant_type=refresh_token&refresh_token=bench-rt" \
  "https://127.0.0.1:$PORT/o/oauth2/token" | sed -n 's/.*"access_token": "\([^"]*\)".*/\1/p')
pages=$(( (N + 1000 + 999) / 1000 ))
urls=()
for ((i = 0; i < pages; i++)); do
  u="https://127.0.0.1:$PORT/drive/v3/files?fields=nextPageToken,files(id,name,mimeType,trashed,parents,md5Checksum,createdTime,modifiedTime,size)&prettyPrint=false&pageSize=1000"
  [ "$i" -gt 0 ] && u="$u&pageToken=$((i * 1000))"
  urls+=("$u")
done
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
# The fake's pace varies with the load of the machine: curl and the build take turns, and the
# fastest of each counts (ROUNDS, default 3; the first build above is one of them).
CURL_SECONDS=
BUILDS="$BUILD_SECONDS"
for ((round = 0; round < ${ROUNDS:-3}; round++)); do
  t0=$(date +%s.%N)
  curl -s --cacert "$T/ca/trust.pem" -H "Authorization: Bearer $TOKEN" "${urls[@]}" > /dev/null
  t1=$(date +%s.%N)
  CURL_SECONDS=$(min "$CURL_SECONDS" "$(echo "$t1 - $t0" | bc)")
  [ "$round" -eq $((${ROUNDS:-3} - 1)) ] && break
  rm -f "$CACHE" "$CACHE.backup"
  t0=$(date +%s.%N)
  "$KRFSTOOL" "gdrive://127.0.0.1:$PORT/fill" "$KEY" <<<"quit" > /dev/null 2>&1
  t1=$(date +%s.%N)
  took=$(echo "$t1 - $t0" | bc)
  BUILDS="$BUILDS $took"
  BUILD_SECONDS=$(min "$BUILD_SECONDS" "$took")
done
t0=$(date +%s.%N)
cat "$CACHE" > /dev/null
t1=$(date +%s.%N)
CAT_SECONDS=$(echo "$t1 - $t0" | bc)

echo "items: $N, pages: $pages, cache file: $(stat -c %s "$CACHE") bytes"
echo "cache build (krfstool connect, whole run; fastest of: $BUILDS): ${BUILD_SECONDS}s; curl, the same files.list pages (fastest): ${CURL_SECONDS}s; ratio $(echo "scale=2; $BUILD_SECONDS / $CURL_SECONDS" | bc)"
echo "krfstool CPU during the build: ${CPU_USER}s user, ${CPU_SYS}s system (the rest of the run waits for the fake)"
echo "peak RSS: ${RSS_KB} KiB with $N items, ${EMPTY_RSS} KiB empty; per item $(echo "scale=0; ($RSS_KB - $EMPTY_RSS) * 1024 / $N" | bc) bytes"
echo "next start (load the file, one changes request; fastest of three): ${LOAD_SECONDS}s (empty account ${EMPTY_LOAD}s); the load itself $(echo "$LOAD_SECONDS - $EMPTY_LOAD" | bc)s; cat of the file ${CAT_SECONDS}s"
