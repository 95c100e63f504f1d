#!/usr/bin/env bash
# Azure Files against the cloud harness's Files fake (tools/test-peers/cloudfake.py --service
# azurefiles --no-recorder) on 127.0.0.1, against curl sending the same signed requests (the
# signatures made beforehand by the script's own SharedKeyLite, so curl's time is the requests
# alone):
#   big    a file of 1 GiB put by krfstool (create, Put Range of 512 KiB after 512 KiB on one
#          connection, the server copy into place) against one curl sending the same create and
#          Put Range requests on one connection;
#   small  10,000 files of 4 KiB by `krcli sync` (a one-way job into an empty directory, parallel
#          workers) against curl creating and writing each file, as many in parallel;
#   list   a directory of 10,000 files listed by krfstool (the listing pages and a HEAD per file)
#          against one curl making the same requests on one connection; with the peak memory of
#          krfstool per listed item.
# The goal: krcli and krfstool within 1.2x of curl, or faster. Every upload is checked against
# the fake's store. The table ends up in $OUT (bench-azfiles.txt in the build).
#
#   bench/azfiles_bench.sh KRCLI KRFSTOOL   (BIG_MIB=n, SMALL_FILES=n, LIST_FILES=n, WORKERS=n)
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
krfstool=$(readlink -f "${2:?the krfstool program}")
. "$(dirname "$0")/lib/cloud-bench.sh"
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-azfiles.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
list_files=${LIST_FILES:-10000}
workers=${WORKERS:-8}
account=benchacct
key=$(python3 -c 'import base64, os; print(base64.b64encode(os.urandom(32)).decode().replace("/", "A").replace("+", "B"))')

cb_init azfiles
mkdir -p "$work/profile" "$work/cfg"
echo 'sz:AzureFilesSuffix="file.localhost' | cb_registry

cb_start_fake PORT /usr/bin/python3 "$peers/cloudfake.py" --service azurefiles --key "$account" --secret "$key" \
  --host-suffix file.localhost --bucket bench --page-size 5000 --no-recorder
port=$(cb_peer_value PORT)
host=$account.file.localhost
base="azurefile://$host:$port"

# The fake's store: "share path size md5" a line.
objects() {
  cb_list
  awk -v n="$list_from" '/^END$/ { if (seen++ == n) exit } seen == n && /^OBJECT / { print $2, $3, $4, $5 }' "$work/fake.log"
}
count_under() { objects | awk -v p="bench $1/" 'index($0, p) == 1 && $2 !~ /_krdata_|_krtmp/ { n++; s += $3 } END { print n + 0, s + 0 }'; }

# curl configurations of signed requests: one request a block, "next" between them.
#   sign.py <config> <file of "METHOD PATH QUERY BODYFILE HEADER..." lines>
cat >"$work/sign.py" <<'PY'
import base64, email.utils, hashlib, hmac, sys
account, key, host, port, out, spec = sys.argv[1:7]
k = base64.b64decode(key)
date = email.utils.formatdate(usegmt=True)
with open(spec) as f, open(out, "w") as o:
    first = True
    for line in f:
        method, path, query, body, *headers = line.rstrip("\n").split("\t")
        xms = sorted(h for h in headers if h.startswith("x-ms-")) + ["x-ms-version: 2017-04-17"]
        xms.sort()
        canon = "".join(h.replace(" ", "") + "\n" for h in xms)
        res = "/" + account + path + (("?" + query.split("&")[0]) if query.startswith("comp") else "")
        sts = "%s\n\n\n%s\n%s%s" % (method, date, canon, res)
        sig = base64.b64encode(hmac.new(k, sts.encode(), hashlib.sha256).digest()).decode()
        if not first:
            o.write("next\n")
        first = False
        o.write('url = "http://%s:%s%s%s"\n' % (host, port, path, "?" + query if query else ""))
        o.write("request = %s\n" % method)
        if method == "HEAD":
            o.write("head\n")
        for h in xms + ["Date: " + date, "Authorization: SharedKeyLite %s:%s" % (account, sig), "Expect:", "Content-Type:"]:
            o.write('header = "%s"\n' % h)
        o.write('data-binary = "@%s"\n' % body if body != "-" else 'header = "Content-Length: 0"\n')
        o.write("output = /dev/null\nsilent\nfail\n")
PY
sign() { python3 "$work/sign.py" "$account" "$key" "$host" "$port" "$1" "$2"; }
resolve=(--resolve "$host:$port:127.0.0.1")
now() { date +%s.%N; }

# ---- big: one file of BIG_MIB MiB ---------------------------------------------------------------
head -c "${big_mib}M" /dev/urandom >"$work/src/big/big.bin"
size=$(stat -c %s "$work/src/big/big.bin")
echo "PUT bench k-big/.keep 78" >&9
t0=$(now)
"$krfstool" put "$work/src/big/big.bin" "azurefile://$account:$key@$host:$port/bench/k-big/" >"$work/put.txt" 2>&1 ||
  { echo "azfiles_bench: krfstool put failed: $(tail -5 "$work/put.txt")" >&2; exit 1; }
t1=$(now)
k_big=$(awk "BEGIN { print $t1 - $t0 }")
echo "bench k-big/big.bin $size $(md5sum <"$work/src/big/big.bin" | cut -d' ' -f1)" >"$work/want"
objects | grep -qxF "$(cat "$work/want")" || { echo "azfiles_bench: krfstool's big file is not whole" >&2; exit 1; }
mkdir -p "$work/ranges"
split -b 524288 -d -a 5 "$work/src/big/big.bin" "$work/ranges/r"
{
  printf 'PUT\t/bench/c-big\trestype=directory\t-\n'
  printf 'PUT\t/bench/c-big/big.bin\t\t-\tx-ms-type: file\tx-ms-content-length: %s\n' "$size"
  at=0
  for f in "$work"/ranges/r*; do
    n=$(stat -c %s "$f")
    printf 'PUT\t/bench/c-big/big.bin\tcomp=range\t%s\tx-ms-write: update\tx-ms-range: bytes=%s-%s\n' "$f" "$at" $((at + n - 1))
    at=$((at + n))
  done
} >"$work/big.spec"
sign "$work/cfg/big.cfg" "$work/big.spec"
t0=$(now)
curl "${resolve[@]}" -K "$work/cfg/big.cfg"
t1=$(now)
c_big=$(awk "BEGIN { print $t1 - $t0 }")
objects | grep -q "^bench c-big/big.bin $size $(md5sum <"$work/src/big/big.bin" | cut -d' ' -f1)$" ||
  { echo "azfiles_bench: curl's big file is not whole" >&2; exit 1; }
rm -rf "$work/ranges" "$work/src/big"

# ---- small: SMALL_FILES files of 4 KiB ----------------------------------------------------------
python3 - "$work/src/small" "$small_files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
block = os.urandom(4096)
for f in range(n):
    with open(f"{root}/f{f:05d}.dat", "wb") as out:
        out.write(block[f % 4096:] + block[:f % 4096])
PY
printf '%s\n' "$key" | "$krcli" "/profile=$work/profile" job-new Small "/f1=$work/src/small" \
  "/f2=$base/bench/k-small" "/userid2=$account" /password2=- /dir=ltor /create-if-not-found=yes \
  /run-parallel-threads=yes "/worker-threads=$workers" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
t0=$(now)
"$krcli" "/profile=$work/profile" sync Small >"$work/sync.txt" 2>&1 ||
  { echo "azfiles_bench: krcli sync failed: $(tail -20 "$work/sync.txt")" >&2; exit 1; }
t1=$(now)
k_small=$(awk "BEGIN { print $t1 - $t0 }")
[ "$(count_under k-small)" = "$small_files $((small_files * 4096))" ] ||
  { echo "azfiles_bench: krcli's small files: $(count_under k-small)" >&2; exit 1; }
# One configuration per curl process, each file's create and range on one of its connections.
printf 'PUT\t/bench/c-small\trestype=directory\t-\n' >"$work/mk.spec"
sign "$work/cfg/mk.cfg" "$work/mk.spec"
curl "${resolve[@]}" -K "$work/cfg/mk.cfg"
python3 - "$work/src/small" "$workers" "$work" <<'PY'
import os, sys
src, n, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
names = sorted(os.listdir(src))
for w in range(n):
    with open(f"{work}/small{w}.spec", "w") as o:
        for name in names[w::n]:
            o.write("PUT\t/bench/c-small/%s\t\t-\tx-ms-type: file\tx-ms-content-length: 4096\n" % name)
            o.write("PUT\t/bench/c-small/%s\tcomp=range\t%s/%s\tx-ms-write: update\tx-ms-range: bytes=0-4095\n"
                    % (name, src, name))
PY
for w in $(seq 0 $((workers - 1))); do sign "$work/cfg/small$w.cfg" "$work/small$w.spec"; done
curls=()
t0=$(now)
for w in $(seq 0 $((workers - 1))); do
  curl "${resolve[@]}" -K "$work/cfg/small$w.cfg" &
  curls+=($!)
done
for p in "${curls[@]}"; do wait "$p"; done
t1=$(now)
c_small=$(awk "BEGIN { print $t1 - $t0 }")
[ "$(count_under c-small)" = "$small_files $((small_files * 4096))" ] ||
  { echo "azfiles_bench: curl's small files: $(count_under c-small)" >&2; exit 1; }

# ---- list: a directory of LIST_FILES files, a HEAD each ------------------------------------------
python3 - "$list_files" >&9 <<'PY'
import sys
for i in range(int(sys.argv[1])):
    print("PUT bench l-dir/n%05d.txt 78" % i)
PY
sleep 1
until [ "$(count_under l-dir)" = "$list_files $list_files" ]; do sleep 0.5; done
printf 'ls\nquit\n' >"$work/ls.in"
t0=$(now)
/usr/bin/time -f '%M' -o "$work/rss.txt" "$krfstool" "$base/bench/l-dir" "$account" "$key" <"$work/ls.in" >"$work/ls.txt" 2>&1
t1=$(now)
k_list=$(awk "BEGIN { print $t1 - $t0 }")
grep -q "Total: 0 dirs, $list_files files" "$work/ls.txt" || { echo "azfiles_bench: krfstool ls: $(tail -3 "$work/ls.txt")" >&2; exit 1; }
rss_kib=$(cat "$work/rss.txt")
# The same requests: the share list, the directory's pages and a HEAD a file.
python3 - "$list_files" >"$work/list.spec" <<'PY'
import sys
n = int(sys.argv[1])
print("GET\t/\tcomp=list\t-")
marker = ""
names = ["n%05d.txt" % i for i in range(n)]
for at in range(0, n, 5000):
    print("GET\t/bench/l-dir\tcomp=list&restype=directory%s\t-" % ("&marker=" + marker if marker else ""))
    marker = names[min(at + 5000, n) - 1]
for name in names:
    print("HEAD\t/bench/l-dir/%s\t\t-" % name)
PY
sign "$work/cfg/list.cfg" "$work/list.spec"
t0=$(now)
curl "${resolve[@]}" -K "$work/cfg/list.cfg"
t1=$(now)
c_list=$(awk "BEGIN { print $t1 - $t0 }")

{
  echo "Azure Files against the harness's Files fake on 127.0.0.1, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores; seconds"
  printf '  %-34s %10s %10s   %s\n' case korvelan curl "korvelan / curl (goal <= 1.2x)"
  row() { awk -v n="$1" -v k="$2" -v c="$3" 'BEGIN {
    printf "  %-34s %10.2f %10.2f   %.2fx %s\n", n, k, c, k / c, (k / c <= 1.2 ? "met" : "MISSED") }'; }
  row "$big_mib MiB put (krfstool)" "$k_big" "$c_big"
  row "$small_files x 4 KiB (krcli sync, $workers)" "$k_small" "$c_small"
  row "list $list_files + HEAD each (krfstool)" "$k_list" "$c_list"
  awk -v r="$rss_kib" -v n="$list_files" 'BEGIN { printf "  krfstool peak memory listing %d items: %.1f MiB, %.0f bytes per item\n", n, r / 1024, r * 1024 / n }'
} | tee "$out"
