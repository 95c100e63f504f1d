#!/usr/bin/env bash
# Transfers over WebDAV to one private apache2 (mod_dav_fs, the event MPM, a Basic login) on
# 127.0.0.1, plain http:// and https:// (a certificate of the test CA, trusted by every client): a
# file of 1 GiB and 10,000 files of 4 KiB, uploaded and downloaded by `krcli sync` (a one-way job
# into an empty folder; parallel workers on for the small files) against `rclone copy` (a webdav
# remote set up through environment variables, the same number of parallel transfers) and `curl`
# (one process; for the small files its parallel mode with the same number of transfers) in the
# same run. The goal: krcli within 1.2x of the faster of the two, or faster. Every copy is checked
# against its source. Then a folder of 100,000 entries listed by krfstool's `ls` against
# `curl -X PROPFIND` with "Depth: 1": the time ratio and the peak memory per entry of both. The
# table ends up in $OUT (bench-dav.txt in the build).
#
#   bench/dav_bench.sh KRCLI KRFSTOOL   (RUNS=n, BIG_MIB=n, SMALL_FILES=n, LIST_ENTRIES=n,
#                                        WORKERS=n, SCHEMES="http https", SETS="big small" (empty: none),
#                                        WAYS="up down", OTHERS="rclone curl" (the tools krcli is
#                                        measured against), TMPDIR=... to change; PROFILE=<prefix>
#                                        runs each krcli sync under perf record -g into
#                                        <prefix>-<way>-<set>.data; DAV_LOG=<file> keeps
#                                        apache2's log of every request)
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
krfstool=$(readlink -f "${2:?the krfstool program}")
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-dav.txt}
runs=${RUNS:-1}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
workers=${WORKERS:-8}
list_entries=${LIST_ENTRIES:-100000}
schemes=${SCHEMES:-http https}
sets=${SETS-big small}
ways=${WAYS-up down}
others=${OTHERS:-rclone curl}
profile=${PROFILE:-}

M=/usr/lib/apache2/modules
[ -x /usr/sbin/apache2 ] && [ -e $M/mod_dav_fs.so ] && [ -e $M/mod_ssl.so ] && id www-data >/dev/null 2>&1 ||
  { echo "dav_bench: apache2 with mod_dav_fs and mod_ssl is missing (tools/install-deps)" >&2; exit 1; }
command -v rclone >/dev/null && command -v curl >/dev/null || { echo "dav_bench: rclone and curl are needed" >&2; exit 1; }

. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-dav-bench-XXXXXX")
chmod 755 "$work"
ap_pid=
cleanup() {
  [ -n "$ap_pid" ] && end_jobs "$ap_pid"
  if [ -n "${DAV_LOG:-}" ] && [ -f "$work/apache/access.log" ]; then cp "$work/apache/access.log" "$DAV_LOG"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Everything the programs keep stays in the bench folder.
export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
export RCLONE_CONFIG=$work/rclone.conf
mkdir -p "$work/root" "$work/server" "$work/home/.config" "$work/src/big" "$work/src/small" "$work/profile"
: >"$RCLONE_CONFIG"
password=Dav-Bench-Pw-$RANDOM$RANDOM

# The test CA's certificate for 127.0.0.1, trusted by krcli through a policy's root set, by curl
# and rclone through their CA file options.
ca=$work/ca
{ bash "$root/tools/test-peers/test-ca.sh" init "$ca" && bash "$root/tools/test-peers/test-ca.sh" issue "$ca" server --ip 127.0.0.1; } \
  >/dev/null || { echo "dav_bench: the test CA failed" >&2; exit 1; }
chmod 644 "$ca/server.key"
mkdir -p "$KR_PLATFORM_ROOT/etc/korvelan/ca-sets"
cp "$ca/trust.pem" "$KR_PLATFORM_ROOT/etc/korvelan/ca-sets/TEST.pem"
policies="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Policies/Nerin Systems/Korvelan"
mkdir -p "$policies"
printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:SSLCustomRootCANames="TEST\n' \
  >"$policies/.values"

A=$work/apache
sroot=$A/sroot
mkdir -p "$A/lock" "$sroot/side"
chown -R www-data:www-data "$A/lock" "$sroot"
. "$root/tools/tests/lib/free-port.sh"
http_port=$(free_port)
https_port=$(free_port)
echo "alice:$(openssl passwd -apr1 "$password")" >"$A/users"
cat >"$A/apache2.conf" <<CONF
ServerRoot $A
PidFile $A/apache2.pid
Listen 127.0.0.1:$http_port
Listen 127.0.0.1:$https_port
ServerName 127.0.0.1
User www-data
Group www-data
ErrorLog $A/error.log
LogLevel warn
$( [ -n "${DAV_LOG:-}" ] && echo "CustomLog $A/access.log \"%m %s %U\"" )
LoadModule mpm_event_module $M/mod_mpm_event.so
LoadModule authz_core_module $M/mod_authz_core.so
LoadModule authn_core_module $M/mod_authn_core.so
LoadModule authn_file_module $M/mod_authn_file.so
LoadModule authn_socache_module $M/mod_authn_socache.so
LoadModule authz_user_module $M/mod_authz_user.so
LoadModule auth_basic_module $M/mod_auth_basic.so
LoadModule socache_shmcb_module $M/mod_socache_shmcb.so
LoadModule ssl_module $M/mod_ssl.so
LoadModule dav_module $M/mod_dav.so
LoadModule dav_fs_module $M/mod_dav_fs.so
StartServers 4
ServerLimit 16
ThreadsPerChild 25
MaxRequestWorkers 400
MaxConnectionsPerChild 0
KeepAlive On
MaxKeepAliveRequests 0
KeepAliveTimeout 30
Timeout 600
LimitXMLRequestBody 0
SSLSessionCache shmcb:$A/ssl_scache(512000)
<VirtualHost 127.0.0.1:$https_port>
  SSLEngine on
  SSLCertificateFile $ca/server.pem
  SSLCertificateKeyFile $ca/server.key
  SSLCertificateChainFile $ca/intermediate.pem
</VirtualHost>
DavLockDB $A/lock/DavLock
DocumentRoot $sroot
<Directory $sroot>
  Dav On
  Options None
  AllowOverride None
  AuthType Basic
  AuthName dav
  AuthBasicProvider socache file
  AuthnCacheProvideFor file
  AuthUserFile $A/users
  Require valid-user
</Directory>
CONF
/usr/sbin/apache2 -DFOREGROUND -f "$A/apache2.conf" >"$A/peer.log" 2>&1 &
ap_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$https_port") 2>/dev/null && break
  sleep 0.1
done
(exec 3<>"/dev/tcp/127.0.0.1/$https_port") 2>/dev/null ||
  { echo "dav_bench: apache2 did not start" >&2; cat "$A/peer.log" "$A/error.log" >&2; exit 1; }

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
krcli_p="/profile=$work/profile"
rclone_opts=(--config "$RCLONE_CONFIG" --ca-cert "$ca/trust.pem" --low-level-retries 1 --retries 1)
export RCLONE_CONFIG_DAV_TYPE=webdav RCLONE_CONFIG_DAV_VENDOR=other RCLONE_CONFIG_DAV_USER=alice
RCLONE_CONFIG_DAV_PASS=$(rclone obscure "$password")
export RCLONE_CONFIG_DAV_PASS

# Prints the seconds one transfer took, and those of the sync of another tool's downloaded
# copies; the destination is checked against the source.
# tool: krcli | rclone | curl; way: up | down; set: big | small; $base: the server's URL
transfer() {
  local tool=$1 way=$2 set=$3
  local name=$tool-$way-$set
  local remote=$sroot/side/$name local=$work/local/$name
  local src dst rpath t0 t1 job par=1
  [ "$set" = small ] && par=$workers
  rm -rf "$remote" "$local" "$work/src/$set/_krdata_"
  mkdir -p "$work/local"
  rpath=/side/$name
  if [ "$way" = down ]; then
    mkdir -p "$remote"
    cp -a "$work/src/$set/." "$remote/"
    chown -R www-data:www-data "$remote"
    src=$remote dst=$local
    mkdir -p "$dst"
  else
    src=$work/src/$set dst=$remote
    mkdir -p "$dst" && chown www-data:www-data "$dst"
  fi
  sync
  case $tool in
  krcli)
    job=J$RANDOM$RANDOM
    local extra=()
    [ "$set" = small ] && extra=(/run-parallel-threads=yes "/worker-threads=$workers")
    if [ "$way" = up ]; then
      echo "$password" | "$krcli" "$krcli_p" job-new "$job" "/f1=$src" "/f2=$base$rpath" /userid2=alice /password2=- \
        /dir=ltor "${extra[@]}" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
    else
      echo "$password" | "$krcli" "$krcli_p" job-new "$job" "/f1=$base$rpath" /userid1=alice /password1=- "/f2=$dst" \
        /dir=ltor "${extra[@]}" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
    fi
    local wrap=()
    [ -n "$profile" ] && wrap=(perf record -q -g -o "$profile-$way-$set.data" --)
    t0=$(date +%s.%N)
    "${wrap[@]}" "$krcli" "$krcli_p" sync "$job" >"$work/krcli.txt" 2>&1 ||
      { echo "dav_bench: krcli sync failed ($?):" >&2; tail -20 "$work/job.txt" "$work/krcli.txt" >&2; exit 1; }
    t1=$(date +%s.%N)
    ;;
  rclone)
    local from to
    if [ "$way" = up ]; then from=$src to=dav:$rpath; else from=dav:$rpath to=$dst; fi
    t0=$(date +%s.%N)
    RCLONE_CONFIG_DAV_URL=$base rclone "${rclone_opts[@]}" copy --transfers "$par" --checkers "$par" "$from" "$to" \
      >"$work/rclone.txt" 2>&1 || { echo "dav_bench: rclone failed:" >&2; tail -5 "$work/rclone.txt" >&2; exit 1; }
    t1=$(date +%s.%N)
    ;;
  curl)
    # One curl process: the URL and file pairs in a configuration file, transfers in parallel.
    local f
    printf 'user = "alice:%s"\ncacert = "%s"\n' "$password" "$ca/trust.pem" >"$work/curl.cfg"
    chmod 600 "$work/curl.cfg"
    if [ "$way" = up ]; then
      for f in "$src"/*; do
        printf 'upload-file = "%s"\nurl = "%s%s/%s"\n' "$f" "$base" "$rpath" "${f##*/}" >>"$work/curl.cfg"
      done
    else
      for f in "$src"/*; do
        printf 'url = "%s%s/%s"\noutput = "%s/%s"\n' "$base" "$rpath" "${f##*/}" "$dst" "${f##*/}" >>"$work/curl.cfg"
      done
    fi
    local popt=()
    [ "$par" -gt 1 ] && popt=(--parallel --parallel-max "$par")
    t0=$(date +%s.%N)
    curl -s -S --fail "${popt[@]}" -K "$work/curl.cfg" >"$work/curl.txt" 2>&1 ||
      { echo "dav_bench: curl failed:" >&2; tail -5 "$work/curl.txt" >&2; exit 1; }
    t1=$(date +%s.%N)
    ;;
  esac
  # krcli syncs every file it downloads to the disk before it takes its name; rclone and curl do
  # not: the time their copies take to sync is measured apart.
  local s0 s1
  s0=$(date +%s.%N)
  [ "$tool" != krcli ] && [ "$way" = down ] && find "$dst" -type f -exec sync {} +
  s1=$(date +%s.%N)
  diff -rq -x _krdata_ "$work/src/$set" "$dst" >/dev/null ||
    { echo "dav_bench: $tool $way $set: the copy differs from the source" >&2; exit 1; }
  rm -rf "$remote" "$local"
  awk "BEGIN { printf \"%.3f %.3f\", $t1 - $t0, $s1 - $s0 }"
}

# The best of the runs: the transfer's seconds and the sync's that followed it.
best() {
  local b="" s
  for _ in $(seq "$runs"); do
    s=$(transfer "$@")
    b=$(awk -v a="$b" -v s="$s" 'BEGIN { split(a, x, " "); split(s, y, " ");
      print (a == "" || y[1] < x[1]) ? s : a }')
  done
  echo "$b"
}

{
  for scheme in $schemes; do
    if [ "$scheme" = https ]; then base=https://127.0.0.1:$https_port; else base=http://127.0.0.1:$http_port; fi
    echo "WebDAV transfers to apache2 (mod_dav_fs, event MPM) over $scheme:// on 127.0.0.1, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, best of $runs;"
    echo "one file of $big_mib MiB, $small_files files of 4 KiB ($workers parallel transfers each); seconds"
    printf '  %-16s %10s %10s %10s   %s\n' case "krcli" "rclone" "curl" \
      "krcli / faster other (goal <= 1.2x); downloads: the others' copies synced too"
    for set in $sets; do
      for way in $ways; do
        k=$(best krcli "$way" "$set")
        # A tool left out of OTHERS stands at an hour, so that it is never the faster one.
        l="3600 0" c="3600 0"
        case " $others " in *" rclone "*) l=$(best rclone "$way" "$set") ;; esac
        case " $others " in *" curl "*) c=$(best curl "$way" "$set") ;; esac
        awk -v n="$set $way" -v k="$k" -v l="$l" -v c="$c" -v way="$way" 'BEGIN {
          split(k, K, " "); split(l, L, " "); split(c, C, " ")
          m = L[1] < C[1] ? L[1] : C[1]
          printf "  %-16s %10.2f %10.2f %10.2f   %.2fx %s", n, K[1], L[1], C[1], K[1] / m, (K[1] / m <= 1.2 ? "met" : "MISSED")
          if (way == "down") {
            ms = L[1] + L[2] < C[1] + C[2] ? L[1] + L[2] : C[1] + C[2]
            printf "; synced: rclone %.2f, curl %.2f: %.2fx %s", L[1] + L[2], C[1] + C[2], K[1] / ms, (K[1] / ms <= 1.2 ? "met" : "MISSED")
          }
          printf "\n"
        }'
      done
    done

    # The listing (LIST_ENTRIES=0 leaves it out): one connection each, the entries printed once.
    if [ "$list_entries" -gt 0 ]; then
      list=$sroot/side/list
      if [ ! -d "$list" ]; then
        mkdir -p "$list"
        python3 -c 'import sys; [open(f"{sys.argv[1]}/entry-{f:06d}", "wb").close() for f in range(int(sys.argv[2]))]' \
          "$list" "$list_entries"
        chown -R www-data:www-data "$list"
      fi
      printf 'ls\nquit\n' >"$work/ls-script"
      printf 'user = "alice:%s"\ncacert = "%s"\n' "$password" "$ca/trust.pem" >"$work/curl-ls.cfg"
      kb="" ks="" cb="" cs=""
      for _ in $(seq "$runs"); do
        /usr/bin/time -f "%e %M" -o "$work/time-kr" "$krfstool" "$base/side/list" alice "$password" <"$work/ls-script" \
          >"$work/ls-kr.txt" 2>&1
        /usr/bin/time -f "%e %M" -o "$work/time-curl" curl -s -S --fail -K "$work/curl-ls.cfg" -X PROPFIND -H "Depth: 1" \
          "$base/side/list/" >"$work/ls-curl.txt" 2>&1
        read -r t m <"$work/time-kr"
        kb=$(awk -v a="$kb" -v s="$t" 'BEGIN { print (a == "" || s < a) ? s : a }') ks=$m
        read -r t m <"$work/time-curl"
        cb=$(awk -v a="$cb" -v s="$t" 'BEGIN { print (a == "" || s < a) ? s : a }') cs=$m
      done
      seen=$(grep -c ' entry-' "$work/ls-kr.txt" || true)
      [ "$seen" -eq "$list_entries" ] ||
        { echo "dav_bench: krfstool listed $seen of $list_entries entries" >&2; tail -5 "$work/ls-kr.txt" >&2; exit 1; }
      seen=$(grep -o '<D:href>[^<]*entry-' "$work/ls-curl.txt" | wc -l)
      [ "$seen" -eq "$list_entries" ] ||
        { echo "dav_bench: curl's PROPFIND named $seen of $list_entries entries" >&2; tail -c 500 "$work/ls-curl.txt" >&2; exit 1; }
      awk -v n="$list_entries" -v kt="$kb" -v km="$ks" -v ct="$cb" -v cm="$cs" 'BEGIN {
        printf "listing of %d entries: krfstool %.2f s, %d KiB peak (%.0f bytes/entry); curl PROPFIND %.2f s, %d KiB peak (%.0f bytes/entry); ratio %.2fx\n",
               n, kt, km, km * 1024 / n, ct, cm, cm * 1024 / n, kt / ct
      }'
    fi
  done
} 2>&1 | tee "$out"
exit "${PIPESTATUS[0]}"
