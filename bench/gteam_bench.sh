#!/usr/bin/env bash
# Team drives and Docs against the cloud harness's Drive fake over TLS on 127.0.0.1, each beside
# curl doing the same requests:
#  1. the cache build of a team drive of N items (krfstool's first listing of a folder in it: the
#     start token, every files.list page of 1000 and the changes feed) against curl fetching the
#     same pages on one connection; the memory each cached item takes (peak RSS with N items less
#     that of an empty team drive, over N);
#  2. the export of a native document of 100 MiB through gdocs3:// (krfstool get) against curl
#     fetching the same export URL;
#  3. FILES files of 4 KiB (10,000 by default, folders of 100) by krcli sync (8 workers) into a team drive
#     against curl uploading the same files as multipart requests, 8 at a time.
#
#   bench/gteam_bench.sh <release krcli> <release krfstool> [items, default 100000] [files, default 10000]
#   WRAP="<command>" runs the krfstool of the full cache build and of the export under that command
#   (strace, perf record); "@" in it stands for the run's folder and the run's name ("build",
#   "export"), e.g. WRAP="strace -f -tt -o @.strace" (with KEEP=1 to keep them).
set -u
KRCLI=$(readlink -f "$1")
KRFSTOOL=$(readlink -f "$2")
N=${3:-100000}
FILES=${4:-10000}
EXPORT_BYTES=${KR_BENCH_EXPORT_BYTES:-104857600}
ROUNDS=${ROUNDS:-3} # the build, the export and curl beside each are run this often, in turn
PEERS=$(readlink -f "$(dirname "$0")/../tools/test-peers")
T=$(mktemp -d /tmp/kr-gteam-bench.XXXXXX)
cleanup() { exec 9>&- 2>/dev/null; wait 2>/dev/null; [ -n "${KEEP:-}" ] && echo "kept $T" || rm -rf "$T"; }
trap cleanup EXIT
export KR_PLATFORM_ROOT=$T/root XDG_CONFIG_HOME=$T/config HOME=$T/home KR_SERVER_PROFILE=$T/server
CLIENT=kr-drive-client.apps.example
SECRET=kr-drive-secret_0123456789
"$PEERS/test-ca.sh" init "$T/ca" >/dev/null && "$PEERS/test-ca.sh" issue "$T/ca" drive --ip 127.0.0.1 >/dev/null
mkdir -p "$T/root/etc/ssl/certs" "$T/home" "$T/server"
cp "$T/ca/trust.pem" "$T/root/etc/ssl/certs/ca-certificates.crt"
export SSL_CERT_FILE="$T/root/etc/ssl/certs/ca-certificates.crt" SSL_CERT_DIR="$T/root/etc/ssl/certs"
now() { date +%s.%N; }
# KR_BENCH_RECORD=1 keeps the fake's request lines (in the kept folder with KEEP=1).
REC_ARG=--no-recorder
[ -n "${KR_BENCH_RECORD:-}" ] && REC_ARG=--page-size=1000
wrapper() { local w=${WRAP:-}; echo "${w//@/$T/$1}"; }
least() { echo "if ($1 < $2) $1 else $2" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

# One fake and one signed-in account per run.
start_account() { # <label>
  local label=$1
  PROF="$T/config-$label/korvelan"
  export XDG_CONFIG_HOME=$T/config-$label
  mkdir -p "$PROF"
  exec 9> >(/usr/bin/python3 "$PEERS/cloudfake.py" --service gdrive --key "$CLIENT" --secret "$SECRET" \
    "$REC_ARG" --cert "$T/ca/drive.chain.pem" --tls-key "$T/ca/drive.key" > "$T/peer-$label.log" 2>&1)
  PORT=
  for _ in $(seq 1 100); do PORT=$(sed -n 's/^PORT //p' "$T/peer-$label.log"); [ -n "$PORT" ] && break; sleep 0.1; done
  local hive="$T/root/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
  mkdir -p "$hive"
  printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:GDriveApiHost="127.0.0.1\nsz:GDriveOAuthHost="127.0.0.1:%s\nsz:GDriveClientId="%s\nsz:GDriveClientSecret="%s\n' \
    "$PORT" "$CLIENT" "$SECRET" >"$hive/.values"
  printf '#!/usr/bin/python3\nimport ssl, sys, urllib.request\nctx = ssl.create_default_context(cafile="%s")\nurllib.request.build_opener(urllib.request.HTTPSHandler(context=ctx)).open(sys.argv[-1], timeout=20).read()\n' \
    "$T/ca/trust.pem" > "$T/browser.py"
  chmod +x "$T/browser.py"
  echo "DTEAM Bench" >&9
  sleep 0.5
  BROWSER="$T/browser.py" DISPLAY=:99 "$KRCLI" "/profile=$PROF" /oauth "gteamdrive://127.0.0.1:$PORT/" > "$T/oauth-$label" 2>&1
  KEY=$(tr -d "\r" < "$T/oauth-$label" | sed -n "s|^/k1=\"\(.*\)\" (or /k2 for right side)$|\1|p")
  [ -n "$KEY" ] || { echo "sign-in failed"; exit 1; }
  echo "ISSUE bench-rt" >&9
  sleep 0.3
  TOKEN=$(curl -s --cacert "$T/ca/trust.pem" -d "client_id=$CLIENT&client_secret=$SECRET&grant_type=refresh_token&refresh_token=bench-rt" \
    "https://127.0.0.1:$PORT/o/oauth2/token" | sed -n 's/.*"access_token": "\([^"]*\)".*/\1/p')
}

# The fake answers a command with "OK" (and FINDID first with "ID <id>").
ask() { # <command> <prefix>
  local before
  before=$(grep -c "^$2" "$T/peer-$LABEL.log")
  echo "$1" >&9
  for _ in $(seq 1 600); do
    [ "$(grep -c "^$2" "$T/peer-$LABEL.log")" -gt "$before" ] && break
    sleep 0.05
  done
  grep "^$2" "$T/peer-$LABEL.log" | tail -1 | cut -d' ' -f2
}

build_cache() { # <label> <items>
  LABEL=$1
  start_account "$1"
  [ "$2" -gt 0 ] && ask "DFILL $2 /@Bench" OK >/dev/null
  ask "DFILE /@Bench/fill x 00" OK >/dev/null
  run_build "$1"
}

# krfstool's first listing in the team drive; with no cache file it builds the cache.
run_build() { # <label>
  local t0 t1 wrap=
  [ "$1" = full ] && wrap=$(wrapper build)
  t0=$(now)
  /usr/bin/time -f "%M %U %S" -o "$T/rss-$1" $wrap "$KRFSTOOL" "gteamdrive://127.0.0.1:$PORT/Bench/fill" "$KEY" <<<$'ls\nquit' > "$T/out-$1" 2>&1
  t1=$(now)
  BUILD_SECONDS=$(echo "$t1 - $t0" | bc)
  read -r RSS_KB CPU_USER CPU_SYS < "$T/rss-$1"
  grep -q "Connected OK" "$T/out-$1" || { echo "krfstool failed: $(cat "$T/out-$1")"; exit 1; }
}

# 1. The cache build.
build_cache empty 0
EMPTY_RSS=$RSS_KB
build_cache full "$N"
TD=$(ask "FINDID /@Bench" "ID ")
CACHE=$(ls "$PROF"/GoogleTeamDriveCache/*.gdcache)
pages=$(( (N + N / 1000 + 1 + 1 + 999) / 1000 ))
urls=("https://127.0.0.1:$PORT/drive/v3/changes/startPageToken?supportsTeamDrives=true&teamDriveId=$TD")
for ((i = 0; i < pages; i++)); do
  u="https://127.0.0.1:$PORT/drive/v3/files?corpora=teamDrive&supportsTeamDrives=true&includeTeamDriveItems=true&teamDriveId=$TD&fields=nextPageToken,files(id,name,mimeType,trashed,parents,md5Checksum,createdTime,modifiedTime,size)&prettyPrint=false&pageSize=1000"
  [ "$i" -gt 0 ] && u="$u&pageToken=$((i * 1000))"
  urls+=("$u")
done
CACHE_BYTES=$(stat -c %s "$CACHE")
BEST_BUILD=$BUILD_SECONDS BUILDS=" ${BUILD_SECONDS}s" CURLS= BEST_CURL=
for ((r = 1; r <= ROUNDS; r++)); do
  t0=$(now)
  curl -s --cacert "$T/ca/trust.pem" -H "Authorization: Bearer $TOKEN" "${urls[@]}" > "$T/curl-pages"
  t1=$(now)
  c=$(echo "$t1 - $t0" | bc)
  CURLS="$CURLS ${c}s" BEST_CURL=$(least "${BEST_CURL:-$c}" "$c")
  [ "$r" -eq "$ROUNDS" ] && break
  # The next build starts from nothing, as the first did.
  rm -f "$CACHE" "$CACHE.backup"
  run_build full
  BUILDS="$BUILDS ${BUILD_SECONDS}s" BEST_BUILD=$(least "$BEST_BUILD" "$BUILD_SECONDS")
done
echo "1. team drive of $N items, $pages pages, cache file $CACHE_BYTES bytes"
echo "   cache build (krfstool, whole run):$BUILDS; curl, the same pages:$CURLS"
echo "   fastest: build ${BEST_BUILD}s, curl ${BEST_CURL}s; ratio $(ratio "$BEST_BUILD" "$BEST_CURL")"
echo "   krfstool CPU: ${CPU_USER}s user, ${CPU_SYS}s system; peak RSS ${RSS_KB} KiB, empty ${EMPTY_RSS} KiB; per item $(echo "scale=0; ($RSS_KB - $EMPTY_RSS) * 1024 / $N" | bc) bytes"

# 2. The export of a large document.
ask "DNATIVE /docs Big application/vnd.google-apps.document" OK >/dev/null
DOC=$(ask "FINDID /docs/Big" "ID ")
ask "DEXPORT $DOC $EXPORT_BYTES" OK >/dev/null
mkdir -p "$T/dl"
# The first fetch of that size into a file is slower than the next, whoever makes it (the fake's
# first reply, the memory a new file takes): one fetch that is not timed goes first.
curl -s --cacert "$T/ca/trust.pem" -H "Authorization: Bearer $TOKEN" -o "$T/curl-export" \
  "https://127.0.0.1:$PORT/drive/v3/files/$DOC/export?mimeType=application/vnd.openxmlformats-officedocument.wordprocessingml.document"
rm -f "$T/curl-export"
# The first get is the account's first use of gdocs3:// (it builds the account's cache); the
# later ones load the cache file, as every later run does.
FIRST_EXPORT= BEST_EXPORT= BEST_CURL_EXPORT= EXPORTS= CURL_EXPORTS=
for ((r = 1; r <= ROUNDS; r++)); do
  t0=$(now)
  printf 'lcd %s\nget Big.docx\nquit\n' "$T/dl" | $(wrapper "export$r") "$KRFSTOOL" "gdocs3://127.0.0.1:$PORT/docs" "$KEY" > "$T/out-export" 2>&1
  t1=$(now)
  k=$(echo "$t1 - $t0" | bc)
  got=$(stat -c %s "$T/dl/Big.docx" 2>/dev/null || echo 0)
  [ "$got" -eq "$EXPORT_BYTES" ] || { echo "export failed ($got bytes): $(cat "$T/out-export")"; exit 1; }
  t0=$(now)
  curl -s --cacert "$T/ca/trust.pem" -H "Authorization: Bearer $TOKEN" -o "$T/curl-export" \
    "https://127.0.0.1:$PORT/drive/v3/files/$DOC/export?mimeType=application/vnd.openxmlformats-officedocument.wordprocessingml.document"
  t1=$(now)
  c=$(echo "$t1 - $t0" | bc)
  cmp -s "$T/dl/Big.docx" "$T/curl-export" || { echo "the two exports differ"; exit 1; }
  rm -f "$T/dl/Big.docx" "$T/curl-export"
  EXPORTS="$EXPORTS ${k}s" CURL_EXPORTS="$CURL_EXPORTS ${c}s" BEST_CURL_EXPORT=$(least "${BEST_CURL_EXPORT:-$c}" "$c")
  if [ "$r" -eq 1 ]; then FIRST_EXPORT=$k; else BEST_EXPORT=$(least "${BEST_EXPORT:-$k}" "$k"); fi
done
echo "2. export of $EXPORT_BYTES bytes: krfstool get (connect, cache, export):$EXPORTS; curl:$CURL_EXPORTS"
echo "   first use (account cache built) ${FIRST_EXPORT}s, ratio $(ratio "$FIRST_EXPORT" "$BEST_CURL_EXPORT");${BEST_EXPORT:+ cache file loaded, fastest ${BEST_EXPORT}s, ratio $(ratio "${BEST_EXPORT:-0}" "$BEST_CURL_EXPORT");} curl fastest ${BEST_CURL_EXPORT}s"

# 3. Many small files into the team drive.
python3 - "$T/src" "$FILES" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for f in range(n):
    d = f"{root}/d{f // 100:03d}"
    if f % 100 == 0:
        os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{f:05d}.dat", "wb") as out:
        out.write(bytes((f + i) % 251 for i in range(4096)))
EOF
# curl: one multipart request per file into one folder of the team drive, 8 at a time.
printf 'md up\nmd curl\nquit\n' | "$KRFSTOOL" "gteamdrive://127.0.0.1:$PORT/Bench" "$KEY" > "$T/out-md" 2>&1
PARENT=$(ask "FINDID /@Bench/curl" "ID ")
python3 - "$T/src" "$T/bodies" "$T/curl.cfg" "$PARENT" "$PORT" "$TOKEN" "$T/ca/trust.pem" <<'EOF'
import os, sys
src, bodies, cfg, parent, port, token, ca = sys.argv[1:]
os.makedirs(bodies)
b = "benchboundary0123456789"
with open(cfg, "w") as out:
    for d in sorted(os.listdir(src)):
        for name in sorted(os.listdir(os.path.join(src, d))):
            data = open(os.path.join(src, d, name), "rb").read()
            body = os.path.join(bodies, d + name)
            with open(body, "wb") as f:
                f.write(("--%s\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n"
                         '{"name":"%s","parents":["%s"]}\r\n--%s\r\nContent-Type: application/octet-stream\r\n\r\n'
                         % (b, d + name, parent, b)).encode() + data + ("\r\n--%s--\r\n" % b).encode())
            out.write('url = "https://127.0.0.1:%s/upload/drive/v3/files?uploadType=multipart&supportsTeamDrives=true"\n'
                      'header = "Authorization: Bearer %s"\nheader = "Content-Type: multipart/related; boundary=%s"\n'
                      'header = "Expect:"\ndata-binary = "@%s"\noutput = "/dev/null"\ncacert = "%s"\nsilent\nshow-error\n'
                      % (port, token, b, body, ca))
            out.write("next\n")
EOF
sed -i '$ d' "$T/curl.cfg" # no "next" after the last
"$KRCLI" "/profile=$PROF" job-new Up "/f1=$T/src" "/u2=gteamdrive://127.0.0.1:$PORT/Bench/up" "/k2=$KEY" \
  /run-parallel-threads=yes /worker-threads=8 > "$T/job.txt" 2>&1
t0=$(now)
"$KRCLI" "/profile=$PROF" sync Up > "$T/sync.txt" 2>&1
t1=$(now)
KR_SYNC=$(echo "$t1 - $t0" | bc)
grep -q "Errors: 0" "$T/sync.txt" || { echo "sync failed: $(tail -5 "$T/sync.txt")"; exit 1; }
t0=$(now)
curl -s -S --parallel --parallel-max 8 -K "$T/curl.cfg" 2>&1 | tail -3
t1=$(now)
CURL_UP=$(echo "$t1 - $t0" | bc)
echo "3. $FILES files of 4 KiB into a team drive: krcli sync ${KR_SYNC}s; curl, 8 parallel multipart uploads ${CURL_UP}s; ratio $(ratio "$KR_SYNC" "$CURL_UP")"
