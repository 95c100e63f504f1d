#!/usr/bin/env bash
# Transfers over FTP to one private vsftpd on 127.0.0.1 (anonymous login that may write, passive
# mode): a file of 1 GiB and 10,000 files of 4 KiB, uploaded and downloaded by `krcli sync` (a
# one-way job into an empty folder; parallel workers on for the small files) against `lftp`
# (`mirror -R` and `mirror`, with the same number of parallel transfers) and `curl` (one process;
# for the small files its parallel mode with the same number of transfers) in the same run. The
# goal: krcli within 1.2x of the faster of the two, or faster. Every copy is checked against its
# source. Then a folder of 100,000 entries listed by krfstool's `ls` against `lftp cls -1`: the
# time ratio and the peak memory per entry of both. The table ends up in $OUT (bench-ftp.txt in
# the build).
#
#   bench/ftp_bench.sh KRCLI KRFSTOOL   (RUNS=n, BIG_MIB=n, SMALL_FILES=n, LIST_ENTRIES=n,
#                                        WORKERS=n, TMPDIR=... to change; FTP_LOG=YES and
#                                        FTP_LOG_COPY=<file> keep vsftpd's log of the commands;
#                                        SETS="small" runs only the small files' rows; MDTM=yes
#                                        gives krcli's FTP side /mdtm (times set and read to the
#                                        second, as lftp's mirror does))
set -euo pipefail
shopt -s inherit_errexit
. "$(dirname "$0")/../tools/tests/lib/free-port.sh"

krcli=$(readlink -f "${1:?the krcli program}")
krfstool=$(readlink -f "${2:?the krfstool program}")
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-ftp.txt}
runs=${RUNS:-1}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
workers=${WORKERS:-8}
list_entries=${LIST_ENTRIES:-100000}
sets=${SETS:-big small}
mdtm=${MDTM:-no}

id ftp >/dev/null 2>&1 && [ -x /usr/sbin/vsftpd ] || { echo "ftp_bench: vsftpd is missing (tools/install-deps)" >&2; exit 1; }
command -v lftp >/dev/null && command -v curl >/dev/null || { echo "ftp_bench: lftp and curl are needed" >&2; exit 1; }

. "$(dirname "$0")/../tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-ftp-bench-XXXXXX")
chmod 755 "$work"
vs_pid=
cleanup() {
  [ -n "$vs_pid" ] && end_jobs "$vs_pid"
  # FTP_LOG=YES FTP_LOG_COPY=<file>: the server's log of every command, kept for a profile.
  if [ -n "${FTP_LOG_COPY:-}" ] && [ -f "$work/protocol.log" ]; then cp "$work/protocol.log" "$FTP_LOG_COPY"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Everything the programs keep stays in the bench folder.
export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$work/root" "$work/server" "$work/home/.config" "$work/src/big" "$work/src/small" "$work/empty" \
  "$work/sroot/side" "$work/profile"
chown ftp "$work/sroot/side"
port=$(free_port)
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
no_anon_password=YES
anon_root=$work/sroot
secure_chroot_dir=$work/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
pasv_address=127.0.0.1
force_dot_files=YES
use_localtime=NO
xferlog_enable=${FTP_LOG:-NO}
log_ftp_protocol=${FTP_LOG:-NO}
vsftpd_log_file=$work/protocol.log
dual_log_enable=NO
max_clients=200
max_per_ip=100
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
vs_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "ftp_bench: vsftpd did not start" >&2; cat "$work/vsftpd.log" >&2; exit 1; }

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
ftp="ftp://127.0.0.1:$port"

# Prints the seconds one transfer took, and those of the sync of another tool's downloaded
# copies; the destination is checked against the source.
# tool: krcli | lftp | curl; way: up | down; set: big | small
transfer() {
  local tool=$1 way=$2 set=$3
  local name=$tool-$way-$set
  local remote=$work/sroot/side/$name local=$work/local/$name
  local src dst rsrc rdst t0 t1 job par=1
  [ "$set" = small ] && par=$workers
  rm -rf "$remote" "$local" "$work/src/$set/_krdata_"
  mkdir -p "$work/local"
  if [ "$way" = down ]; then
    mkdir -p "$remote"
    cp -a "$work/src/$set/." "$remote/"
    chown -R ftp "$remote"
    src=$remote dst=$local rsrc=/side/$name
  else
    src=$work/src/$set dst=$remote rdst=/side/$name
  fi
  sync
  case $tool in
  krcli)
    job=J$RANDOM$RANDOM
    local extra=()
    [ "$set" = small ] && extra=(/run-parallel-threads=yes "/worker-threads=$workers")
    [ "$mdtm" = yes ] && extra+=(/mdtm1=yes /mdtm2=yes)
    if [ "$way" = up ]; then
      mkdir -p "$dst" && chown ftp "$dst"
      "$krcli" "$krcli_p" job-new "$job" "/f1=$src" "/f2=$ftp$rdst" /dir=ltor /create-if-not-found=yes \
        "${extra[@]}" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
    else
      mkdir -p "$dst"
      "$krcli" "$krcli_p" job-new "$job" "/f1=$ftp$rsrc" "/f2=$dst" /dir=ltor /create-if-not-found=yes \
        "${extra[@]}" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
    fi
    t0=$(date +%s.%N)
    "$krcli" "$krcli_p" sync "$job" >"$work/krcli.txt" 2>&1 ||
      { echo "ftp_bench: krcli sync failed ($?):" >&2; tail -20 "$work/krcli.txt" >&2; exit 1; }
    t1=$(date +%s.%N)
    ;;
  lftp)
    local cmd
    if [ "$way" = up ]; then
      cmd="mirror -R --parallel=$par $src $rdst"
    else
      cmd="mirror --parallel=$par $rsrc $dst"
    fi
    t0=$(date +%s.%N)
    lftp -e "set cmd:fail-exit yes; set net:max-retries 1; $cmd; quit" -u anonymous, "$ftp" >"$work/lftp.txt" 2>&1 ||
      { echo "ftp_bench: lftp failed:" >&2; tail -5 "$work/lftp.txt" >&2; exit 1; }
    t1=$(date +%s.%N)
    ;;
  curl)
    # One curl process: the URL and file pairs in a configuration file, transfers in parallel.
    local f
    : >"$work/curl.cfg"
    if [ "$way" = up ]; then
      for f in "$src"/*; do
        printf 'upload-file = "%s"\nurl = "%s%s/%s"\n' "$f" "$ftp" "$rdst" "${f##*/}" >>"$work/curl.cfg"
      done
      mkdir -p "$dst" && chown ftp "$dst"
    else
      mkdir -p "$dst"
      for f in "$src"/*; do
        printf 'url = "%s%s/%s"\noutput = "%s/%s"\n' "$ftp" "$rsrc" "${f##*/}" "$dst" "${f##*/}" >>"$work/curl.cfg"
      done
    fi
    local popt=()
    [ "$par" -gt 1 ] && popt=(--parallel --parallel-max "$par")
    t0=$(date +%s.%N)
    curl -s -S --fail "${popt[@]}" -K "$work/curl.cfg" >"$work/curl.txt" 2>&1 ||
      { echo "ftp_bench: curl failed:" >&2; tail -5 "$work/curl.txt" >&2; exit 1; }
    t1=$(date +%s.%N)
    ;;
  esac
  # krcli syncs every file it downloads to the disk before it takes its name; lftp and curl do
  # not: the time their copies take to sync is measured apart.
  local s0 s1
  s0=$(date +%s.%N)
  [ "$tool" != krcli ] && [ "$way" = down ] && find "$dst" -type f -exec sync {} +
  s1=$(date +%s.%N)
  diff -rq -x _krdata_ "$work/src/$set" "$dst" >/dev/null ||
    { echo "ftp_bench: $tool $way $set: the copy differs from the source" >&2; exit 1; }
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
  echo "FTP transfers to vsftpd on 127.0.0.1 (passive, plain), $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, best of $runs;"
  echo "one file of $big_mib MiB, $small_files files of 4 KiB ($workers parallel transfers each); krcli /mdtm: $mdtm; seconds"
  printf '  %-16s %10s %10s %10s   %s\n' case "krcli" "lftp" "curl" \
    "krcli / faster other (goal <= 1.2x); downloads: the others' copies synced too"
  for set in $sets; do
    for way in up down; do
      k=$(best krcli "$way" "$set")
      l=$(best lftp "$way" "$set")
      c=$(best curl "$way" "$set")
      awk -v n="$set $way" -v k="$k" -v l="$l" -v c="$c" -v way="$way" 'BEGIN {
        split(k, K, " "); split(l, L, " "); split(c, C, " ")
        m = L[1] < C[1] ? L[1] : C[1]
        printf "  %-16s %10.2f %10.2f %10.2f   %.2fx %s", n, K[1], L[1], C[1], K[1] / m, (K[1] / m <= 1.2 ? "met" : "MISSED")
        if (way == "down") {
          ms = L[1] + L[2] < C[1] + C[2] ? L[1] + L[2] : C[1] + C[2]
          printf "; synced: lftp %.2f, curl %.2f: %.2fx %s", L[1] + L[2], C[1] + C[2], K[1] / ms, (K[1] / ms <= 1.2 ? "met" : "MISSED")
        }
        printf "\n"
      }'
    done
  done

  # The listing: one connection each, the folder's entries printed once.
  mkdir -p "$work/sroot/side/list"
  python3 -c 'import sys
for f in range(int(sys.argv[2])):
    open(f"{sys.argv[1]}/entry-{f:06d}", "wb").close()' "$work/sroot/side/list" "$list_entries"
  printf 'ls\nquit\n' >"$work/ls-script"
  kb="" ks="" lb="" ls_=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time-kr" "$krfstool" "$ftp/side/list" <"$work/ls-script" >"$work/ls-kr.txt" 2>&1
    /usr/bin/time -f "%e %M" -o "$work/time-lftp" lftp -e "cls -1 /side/list/; quit" -u anonymous, "$ftp" \
      >"$work/ls-lftp.txt" 2>&1
    read -r t m <"$work/time-kr"
    kb=$(awk -v a="$kb" -v s="$t" 'BEGIN { print (a == "" || s < a) ? s : a }') ks=$m
    read -r t m <"$work/time-lftp"
    lb=$(awk -v a="$lb" -v s="$t" 'BEGIN { print (a == "" || s < a) ? s : a }') ls_=$m
  done
  seen=$(grep -c ' entry-' "$work/ls-kr.txt" || true)
  [ "$seen" -eq "$list_entries" ] ||
    { echo "ftp_bench: krfstool listed $seen of $list_entries entries" >&2; tail -5 "$work/ls-kr.txt" >&2; exit 1; }
  seen=$(grep -c 'entry-' "$work/ls-lftp.txt" || true)
  [ "$seen" -eq "$list_entries" ] ||
    { echo "ftp_bench: lftp listed $seen of $list_entries entries" >&2; tail -5 "$work/ls-lftp.txt" >&2; exit 1; }
  awk -v n="$list_entries" -v kt="$kb" -v km="$ks" -v lt="$lb" -v lm="$ls_" 'BEGIN {
    printf "listing of %d entries: krfstool %.2f s, %d KiB peak (%.0f bytes/entry); lftp cls -1 %.2f s, %d KiB peak (%.0f bytes/entry); ratio %.2fx\n",
           n, kt, km, km * 1024 / n, lt, lm, lm * 1024 / n, kt / lt
  }'
} 2>&1 | tee "$out"
