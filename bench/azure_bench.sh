#!/usr/bin/env bash
# Uploads to and downloads from Azure blob storage emulated by azurite (the pinned npm peer of
# tools/test-peers) on 127.0.0.1, behind the harness's front (tools/test-peers/azurite-front.py):
# a file of 1 GiB and 10,000 files of 4 KiB, uploaded by `krcli sync` (a one-way job into an
# empty folder of a container; parallel workers on for the small files) against parallel `curl`
# PUTs with an account SAS the script makes (the same front, which passes SAS requests on
# unsigned), then downloaded by `krcli sync` (a one-way job from the last upload's folder into an
# empty local folder) against parallel `curl` GETs with the same SAS (ranges of 5 MiB for the
# large blob, joined in order). The goal: krcli within 1.2x of curl, or faster. Every upload is
# checked by listing the container, every download against the source byte for byte. The table
# ends up in $OUT (bench-azure.txt in the build).
#
#   bench/azure_bench.sh KRCLI   (RUNS=n, BIG_MIB=n, SMALL_FILES=n, WORKERS=n, TMPDIR=... to change)
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
root=$(cd "$(dirname "$0")/.." && pwd)
peers=$root/tools/test-peers
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-azure.txt}
runs=${RUNS:-1}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
workers=${WORKERS:-8}
account=benchacct
key=$(python3 -c 'import base64, os; print(base64.b64encode(os.urandom(32)).decode())')

[ -f "$peers/node_modules/azurite/dist/src/blob/main.js" ] ||
  { echo "azure_bench: azurite is missing (tools/install-deps runs npm ci in tools/test-peers)" >&2; exit 1; }

. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-azure-bench-XXXXXX")
pids=()
cleanup() {
  exec 8>&- 9>&- 2>/dev/null || true
  end_jobs "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
hive="$work/root/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
mkdir -p "$hive" "$work/server" "$work/home/.config" "$work/profile" "$work/data" "$work/src/big" "$work/src/small"
printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:AzureBlobSuffix="blob.localhost\n' \
  >"$hive/.values"

# azurite and its front; each names its port on its first lines.
mkfifo "$work/azurite.in" "$work/front.in"
AZURITE_ACCOUNTS="$account:$key" node "$peers/node_modules/azurite/dist/src/blob/main.js" --blobHost 127.0.0.1 \
  --blobPort 0 --location "$work/data" --disableTelemetry --disableProductStyleUrl --skipApiVersionCheck --silent \
  <"$work/azurite.in" >"$work/azurite.log" 2>&1 &
pids+=($!)
exec 8>"$work/azurite.in"
port_of() { # log pattern
  for _ in $(seq 200); do
    p=$(sed -n "s#$2#p" "$1" | head -1)
    [ -n "$p" ] && { echo "$p"; return; }
    sleep 0.1
  done
  echo "azure_bench: no port in $1: $(cat "$1")" >&2
  exit 1
}
az_port=$(port_of "$work/azurite.log" '^Azurite Blob service successfully listens on http://127.0.0.1:\([0-9]*\).*$#\1')
python3 "$peers/azurite-front.py" --account "$account" --key "$key" --azurite-port "$az_port" \
  <"$work/front.in" >"$work/front.log" 2>&1 &
pids+=($!)
exec 9>"$work/front.in"
port=$(port_of "$work/front.log" '^PORT \([0-9]*\)$#\1')
host=$account.blob.localhost

# The account SAS of the published scheme: blob service, every resource type, read, write,
# delete, list, add, create, for an hour.
sas=$(python3 - "$account" "$key" <<'EOF'
import base64, datetime, hashlib, hmac, sys, urllib.parse
account, key = sys.argv[1], sys.argv[2]
expiry = (datetime.datetime.utcnow() + datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
fields = [account, "rwdlac", "b", "sco", "", expiry, "", "http", "2016-05-31", ""]
sig = base64.b64encode(hmac.new(base64.b64decode(key), "\n".join(fields).encode(), hashlib.sha256).digest())
print("sv=2016-05-31&ss=b&srt=sco&sp=rwdlac&se=%s&spr=http&sig=%s"
      % (urllib.parse.quote(expiry, safe=""), urllib.parse.quote(sig.decode(), safe="")))
EOF
)
curl_base="http://$host:$port"
resolve=(--resolve "$host:$port:127.0.0.1")
code=$(curl -s -o "$work/sas.txt" -w '%{http_code}' "${resolve[@]}" -X PUT -H 'Content-Length: 0' \
  "$curl_base/bench?restype=container&$sas")
[ "$code" = 201 ] || { echo "azure_bench: the SAS did not make the container ($code)" >&2; exit 1; }

# ---- the data -------------------------------------------------------------------------------------
head -c "${big_mib}M" /dev/urandom >"$work/src/big/big.bin"
python3 - "$work/src/small" "$small_files" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
block = os.urandom(4096)
for f in range(n):
    with open(f"{root}/f{f:05d}.dat", "wb") as out:
        out.write(block[f % 4096:] + block[:f % 4096])
EOF
sync

# The blobs below a prefix and their total size, from the container's listing pages.
listed() { # prefix
  python3 - "$curl_base" "$account" "$1" "$sas" "$port" <<'EOF'
import http.client, re, sys, urllib.parse
base, account, prefix, sas, port = sys.argv[1:]
count = size = 0
marker = ""
while True:
    c = http.client.HTTPConnection("127.0.0.1", int(port))
    q = "/bench?restype=container&comp=list&prefix=%s&%s" % (urllib.parse.quote(prefix), sas)
    if marker:
        q += "&marker=" + urllib.parse.quote(marker)
    c.request("GET", q, headers={"Host": "%s.blob.localhost:%s" % (account, port)})
    body = c.getresponse().read().decode()
    for n, l in re.findall(r"<Name>([^<]*)</Name>.*?<Content-Length>(\d+)</Content-Length>", body):
        if not n.endswith("/") and "/_krdata_/" not in n:
            count += 1
            size += int(l)
    m = re.search(r"<NextMarker>([^<]+)</NextMarker>", body)
    if not m:
        break
    marker = m.group(1)
print(count, size)
EOF
}

# A one-way job between a local folder and a folder of the container, made and run once; t0 and
# t1 are the run's start and end.
krcli_sync() { # set local-folder container-folder ltor|rtol
  local job=J$RANDOM$RANDOM extra=()
  [ "$1" = small ] && extra=(/run-parallel-threads=yes "/worker-threads=$workers")
  printf '%s\n' "$key" | "$krcli" "/profile=$work/profile" job-new "$job" "/f1=$2" \
    "/f2=azure://$host:$port/bench/$3" "/userid2=$account" /password2=- "/dir=$4" \
    /create-if-not-found=yes "${extra[@]}" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
  t0=$(date +%s.%N)
  "$krcli" "/profile=$work/profile" sync "$job" >"$work/krcli.txt" 2>&1 ||
    { echo "azure_bench: krcli sync $4 failed ($?):" >&2; tail -20 "$work/krcli.txt" >&2; exit 1; }
  t1=$(date +%s.%N)
}

# Prints the seconds one upload took; the container must then hold every file whole.
transfer() { # tool set
  local tool=$1 set=$2 t0 t1 prefix
  prefix=$tool-$set-$RANDOM$RANDOM
  rm -rf "$work/src/$set/_krdata_"
  sync
  case $tool in
  krcli) krcli_sync "$set" "$work/src/$set" "$prefix" ltor ;;
  curl)
    local put=(curl -sf "${resolve[@]}" -o /dev/null -H 'Expect:' -H 'x-ms-blob-type: BlockBlob'
      -H 'x-ms-version: 2016-05-31')
    if [ "$set" = big ]; then
      # A blob past the size of one Put Blob goes as blocks of 5 MiB, sent in parallel, then
      # the list: the requests krcli makes, without waiting for one another.
      rm -rf "$work/blocks" && mkdir -p "$work/blocks"
      split -b 5M -d -a 5 "$work/src/big/big.bin" "$work/blocks/b"
      (cd "$work/blocks" && ls) >"$work/blocks.txt"
      {
        printf '<?xml version="1.0" encoding="utf-8"?><BlockList>'
        while read -r f; do printf '<Latest>%s</Latest>' "$(printf %s "$f" | base64)"; done <"$work/blocks.txt"
        printf '</BlockList>'
      } >"$work/blocklist.xml"
      export R="$host:$port:127.0.0.1" D="$work/blocks" U="$curl_base/bench/$prefix/big.bin" S="$sas"
      t0=$(date +%s.%N)
      xargs -P "$workers" -n 1 bash -c 'curl -sf --resolve "$R" -o /dev/null -H "Expect:" \
        -H "x-ms-version: 2016-05-31" -T "$D/$0" "$U?comp=block&blockid=$(printf %s "$0" | base64)&$S"' \
        <"$work/blocks.txt"
      curl -sf "${resolve[@]}" -o /dev/null -H "Expect:" -H "x-ms-version: 2016-05-31" -T "$work/blocklist.xml" \
        "$U?comp=blocklist&$sas"
      t1=$(date +%s.%N)
      rm -rf "$work/blocks"
    else
      t0=$(date +%s.%N)
      (cd "$work/src/$set" && find . -maxdepth 1 -type f -printf '%f\n' |
        xargs -P "$workers" -I{} "${put[@]}" -T {} "$curl_base/bench/$prefix/{}?$sas")
      t1=$(date +%s.%N)
    fi
    ;;
  esac
  local want got
  want="$(find "$work/src/$set" -maxdepth 1 -type f | wc -l) $(find "$work/src/$set" -maxdepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
  got=$(listed "$prefix/")
  [ "$got" = "$want" ] || { echo "azure_bench: $tool $set: the container holds $got, not $want" >&2; exit 1; }
  echo "$prefix" >"$work/prefix-$set"
  awk "BEGIN { printf \"%.3f\", $t1 - $t0 }"
}

# Prints the seconds one download of the set's last upload took; the local copy must then equal
# the source byte for byte.
fetch() { # tool set
  local tool=$1 set=$2 t0 t1 prefix dest
  prefix=$(cat "$work/prefix-$set")
  dest=$work/down/$tool-$set
  rm -rf "$work/down" && mkdir -p "$dest"
  sync
  case $tool in
  krcli) krcli_sync "$set" "$dest" "$prefix" rtol ;;
  curl)
    if [ "$set" = big ]; then
      local size part=5242880
      size=$(stat -c %s "$work/src/big/big.bin")
      mkdir -p "$work/parts"
      export R="$host:$port:127.0.0.1" D="$work/parts" U="$curl_base/bench/$prefix/big.bin" S="$sas"
      t0=$(date +%s.%N)
      awk -v n="$size" -v p="$part" 'BEGIN { for (o = 0; o < n; o += p) printf "%012d %d\n", o, (o + p < n ? o + p : n) - 1 }' |
        xargs -P "$workers" -n 2 bash -c 'curl -sf --resolve "$R" -H "x-ms-version: 2016-05-31" -r "$((10#$0))-$1" \
          -o "$D/$0" "$U?$S"'
      (cd "$work/parts" && ls | xargs cat) >"$dest/big.bin"
      t1=$(date +%s.%N)
      rm -rf "$work/parts"
    else
      t0=$(date +%s.%N)
      (cd "$work/src/$set" && find . -maxdepth 1 -type f -printf '%f\n' |
        xargs -P "$workers" -I{} curl -sf "${resolve[@]}" -H 'x-ms-version: 2016-05-31' -o "$dest/{}" \
          "$curl_base/bench/$prefix/{}?$sas")
      t1=$(date +%s.%N)
    fi
    ;;
  esac
  diff -rq -x _krdata_ "$work/src/$set" "$dest" >&2 ||
    { echo "azure_bench: $tool $set: the download differs from the source" >&2; exit 1; }
  rm -rf "$work/down"
  awk "BEGIN { printf \"%.3f\", $t1 - $t0 }"
}

best() { # up|down tool set
  local b="" s how=$1
  shift
  for _ in $(seq "$runs"); do
    if [ "$how" = up ]; then s=$(transfer "$@"); else s=$(fetch "$@"); fi
    b=$(awk -v a="$b" -v s="$s" 'BEGIN { print (a == "" || s < a) ? s : a }')
  done
  echo "$b"
}

{
  echo "Azure blob uploads and downloads, azurite behind its front on 127.0.0.1, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores,"
  echo "best of $runs; one file of $big_mib MiB, $small_files files of 4 KiB (krcli with $workers workers, curl with"
  echo "$workers parallel PUTs or GETs); seconds"
  printf '  %-10s %10s %10s   %s\n' case krcli curl "krcli / curl (goal <= 1.2x)"
  for set in big small; do
    for how in up down; do
      k=$(best "$how" krcli "$set")
      c=$(best "$how" curl "$set")
      awk -v n="$set $how" -v k="$k" -v c="$c" 'BEGIN {
        printf "  %-10s %10.2f %10.2f   %.2fx %s\n", n, k, c, k / c, (k / c <= 1.2 ? "met" : "MISSED") }'
    done
  done
} | tee "$out"
