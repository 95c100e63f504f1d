#!/usr/bin/env bash
# Transfers over SFTP to one private sshd on 127.0.0.1 (key login, internal-sftp): a file of
# 1 GiB and 10,000 files of 4 KiB, uploaded and downloaded by `krcli sync` (a one-way job into
# an empty folder; parallel workers on for the small files) against OpenSSH's `sftp -b` (put -r,
# get -r) and `scp -r` in the same run. Twice: with sshd held to one cipher and one MAC
# (aes128-ctr, hmac-sha2-256) so that every client uses the same, and with OpenSSH's defaults
# for the record. The goal: krcli within 1.2x of the faster OpenSSH client, or faster. Every
# copy is checked against its source. Then the small files uploaded in interleaved rounds
# (SMALL_ROUNDS, at least 3): `sftp put -r`, krcli with the job's defaults (one thread) and krcli
# with the workers, each round's ratio to sftp of that round, their min and max, and the goal of
# the defaults (at most 1.2x sftp in every round) met or missed. Then a folder of 100,000
# entries listed by krfstool's `ls` against `sftp -b` with `ls -1`: the time ratio and the peak
# memory per entry of both. The table ends up in $OUT (bench-sftp.txt in the build).
#
#   bench/sftp_bench.sh KRCLI KRFSTOOL   (RUNS=n, BIG_MIB=n, SMALL_FILES=n, SMALL_ROUNDS=n,
#                                         LIST_ENTRIES=n, PARTS=table,small,list, TMPDIR=...
#                                         to change)
set -euo pipefail
shopt -s inherit_errexit

krcli=$(readlink -f "${1:?the krcli program}")
krfstool=$(readlink -f "${2:?the krfstool program}")
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/tests/lib/free-port.sh"
build=${BUILD:-$(dirname "$(dirname "$krcli")")}
out=${OUT:-$build/bench-sftp.txt}
runs=${RUNS:-1}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
workers=${WORKERS:-8}
list_entries=${LIST_ENTRIES:-100000}
small_rounds=${SMALL_ROUNDS:-3}
[ "$small_rounds" -ge 3 ] || small_rounds=3
parts=,${PARTS:-table,small,list},

. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-sftp-bench-XXXXXX")
chmod 755 "$work"
sshd_pid=
stop_sshd() {
  [ -n "$sshd_pid" ] && end_jobs "$sshd_pid"
  sshd_pid=
}
cleanup() {
  stop_sshd || true
  rm -rf "$work"
}
trap cleanup EXIT

# Everything the programs keep stays in the bench folder.
export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$work/root" "$work/server" "$work/home/.config" "$work/keys" "$work/src/big" "$work/src/small"
me=$(id -un)
ssh-keygen -q -t rsa -b 2048 -N "" -f "$work/keys/host"
ssh-keygen -q -t rsa -b 2048 -N "" -f "$work/keys/user"
cp "$work/keys/user.pub" "$work/keys/authorized_keys"
mkdir -p /run/sshd 2>/dev/null || true
sshd_bin=$(command -v sshd || echo /usr/sbin/sshd)

start_sshd() { # extra configuration lines
  cat >"$work/keys/sshd_config" <<CONF
ListenAddress 127.0.0.1
PidFile none
UsePAM no
StrictModes no
LogLevel QUIET
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
MaxStartups 100:30:200
PerSourceMaxStartups none
Subsystem sftp internal-sftp
HostKey $work/keys/host
AuthorizedKeysFile $work/keys/authorized_keys
$1
CONF
  port=$(free_port)
  "$sshd_bin" -D -e -f "$work/keys/sshd_config" -p "$port" >/dev/null 2>"$work/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && return
    sleep 0.1
  done
  echo "sftp_bench: sshd did not start" >&2
  cat "$work/sshd.log" >&2
  exit 1
}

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

ssh_opts=(-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o BatchMode=yes
  -i "$work/keys/user")
krcli_p="/profile=$work/profile"
mkdir -p "$work/profile"

# Prints the seconds one transfer took; the destination is checked against the source.
# tool: krcli | krcli-defaults (no workers asked for) | sftp | scp; way: up | down; set: big | small
transfer() {
  local tool=$1 way=$2 set=$3
  local remote=$work/remote/$tool-$way-$set local=$work/local/$tool-$way-$set
  local src dst t0 t1 job
  rm -rf "$remote" "$local"
  # A sync's state stays in the source's _krdata_; a run starts from none.
  rm -rf "$work/src/$set/_krdata_"
  mkdir -p "$work/remote" "$work/local"
  if [ "$way" = down ]; then
    mkdir -p "$remote"
    cp -a "$work/src/$set/." "$remote/"
    src=$remote dst=$local
  else
    src=$work/src/$set dst=$remote
  fi
  sync
  case $tool in
  krcli | krcli-defaults)
    job=J$RANDOM$RANDOM
    local url="sftp://127.0.0.1:$port" extra=()
    [ "$set" = small ] && [ "$tool" = krcli ] && extra=(/run-parallel-threads=yes "/worker-threads=$workers")
    mkdir -p "$dst"
    if [ "$way" = up ]; then
      "$krcli" "$krcli_p" job-new "$job" "/f1=$src" "/f2=$url$dst" "/userid2=$me" "/pk2=$work/keys/user" \
        /dir=ltor /create-if-not-found=yes "${extra[@]}" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
    else
      "$krcli" "$krcli_p" job-new "$job" "/f1=$url$src" "/f2=$dst" "/userid1=$me" "/pk1=$work/keys/user" \
        /dir=ltor /create-if-not-found=yes "${extra[@]}" >"$work/job.txt" 2>&1 || [ $? -eq 255 ]
    fi
    t0=$(date +%s.%N)
    "$krcli" "$krcli_p" sync "$job" >"$work/krcli.txt" 2>&1 ||
      { echo "sftp_bench: krcli sync failed ($?):" >&2; tail -20 "$work/krcli.txt" >&2; exit 1; }
    t1=$(date +%s.%N)
    ;;
  sftp)
    if [ "$way" = up ]; then
      printf 'put -r %s %s\n' "$src" "$dst" >"$work/batch"
    else
      printf 'get -r %s %s\n' "$src" "$dst" >"$work/batch"
    fi
    t0=$(date +%s.%N)
    sftp -q "${ssh_opts[@]}" -P "$port" -b "$work/batch" "$me@127.0.0.1" >/dev/null
    t1=$(date +%s.%N)
    ;;
  scp)
    t0=$(date +%s.%N)
    if [ "$way" = up ]; then
      scp -q -r "${ssh_opts[@]}" -P "$port" "$src" "$me@127.0.0.1:$dst"
    else
      scp -q -r "${ssh_opts[@]}" -P "$port" "$me@127.0.0.1:$src" "$dst"
    fi
    t1=$(date +%s.%N)
    ;;
  esac
  # krcli syncs every file it downloads to the disk before it takes its name; OpenSSH's clients
  # do not: the time their copies take to sync is measured apart.
  local s0 s1
  s0=$(date +%s.%N)
  [ "$tool" != krcli ] && [ "$way" = down ] && find "$dst" -type f -exec sync {} +
  s1=$(date +%s.%N)
  diff -rq -x _krdata_ "$work/src/$set" "$dst" >/dev/null ||
    { echo "sftp_bench: $tool $way $set: the copy differs from the source" >&2; exit 1; }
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
  if [[ $parts == *,table,* ]]; then
  echo "SFTP transfers to sshd on 127.0.0.1, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, best of $runs;"
  echo "one file of $big_mib MiB, $small_files files of 4 KiB (krcli with $workers workers); seconds"
  for config in "Ciphers aes128-ctr
MACs hmac-sha2-256" ""; do
    start_sshd "$config"
    [ -n "$config" ] && echo "sshd: aes128-ctr, hmac-sha2-256" || echo "sshd: OpenSSH's defaults"
    printf '  %-16s %10s %10s %10s   %s\n' case "krcli" "sftp -b" "scp -r" \
      "krcli / faster OpenSSH (goal <= 1.2x); downloads: OpenSSH's copies synced too"
    for set in big small; do
      for way in up down; do
        k=$(best krcli "$way" "$set")
        f=$(best sftp "$way" "$set")
        c=$(best scp "$way" "$set")
        awk -v n="$set $way" -v k="$k" -v f="$f" -v c="$c" -v way="$way" 'BEGIN {
          split(k, K, " "); split(f, F, " "); split(c, C, " ")
          m = F[1] < C[1] ? F[1] : C[1]
          printf "  %-16s %10.2f %10.2f %10.2f   %.2fx %s", n, K[1], F[1], C[1], K[1] / m, (K[1] / m <= 1.2 ? "met" : "MISSED")
          if (way == "down") {
            ms = F[1] + F[2] < C[1] + C[2] ? F[1] + F[2] : C[1] + C[2]
            printf "; synced: sftp %.2f, scp %.2f: %.2fx %s", F[1] + F[2], C[1] + C[2], K[1] / ms, (K[1] / ms <= 1.2 ? "met" : "MISSED")
          }
          printf "\n"
        }'
      done
    done
    stop_sshd
  done
  fi

  # The small files up, the three tools in turn in every round, so that the machine's load
  # weighs on them alike; each round's ratio is to that round's sftp.
  if [[ $parts == *,small,* ]]; then
  start_sshd "Ciphers aes128-ctr
MACs hmac-sha2-256"
  : >"$work/small-rounds"
  for round in $(seq "$small_rounds"); do
    for tool in sftp krcli-defaults krcli; do
      s=$(transfer "$tool" up small)
      echo "$round $tool ${s%% *}" >>"$work/small-rounds"
    done
  done
  echo "$small_files files of 4 KiB up, $small_rounds interleaved rounds (sshd: aes128-ctr, hmac-sha2-256); seconds min-max"
  awk -v w="$workers" '
    { t[$1, $2] = $3; n = $1 > n ? $1 : n }
    function span(tool,   r, lo, hi) { lo = hi = t[1, tool]
      for (r = 2; r <= n; r++) { if (t[r, tool] < lo) lo = t[r, tool]; if (t[r, tool] > hi) hi = t[r, tool] }
      return sprintf("%6.2f-%-6.2f", lo, hi) }
    function ratios(tool, goal,   r, q, lo, hi, ok) { ok = 0
      for (r = 1; r <= n; r++) { q = t[r, tool] / t[r, "sftp"]
        if (r == 1 || q < lo) lo = q; if (r == 1 || q > hi) hi = q; if (q <= goal) ok++ }
      s = sprintf("ratio to sftp per round %.2f-%.2fx", lo, hi)
      if (goal > 0) s = s sprintf(", goal <= %.1fx in every round: %s (%d of %d rounds)", goal, ok == n ? "met" : "MISSED", ok, n)
      return s }
    END {
      printf "  %-22s %s\n", "sftp put -r", span("sftp")
      printf "  %-22s %s  %s\n", "krcli, the defaults", span("krcli-defaults"), ratios("krcli-defaults", 1.2)
      printf "  %-22s %s  %s\n", "krcli, " w " workers", span("krcli"), ratios("krcli", 0)
    }' "$work/small-rounds"
  stop_sshd
  fi

  if [[ $parts == *,list,* ]]; then
  # The listing: one connection each, the folder's entries printed once.
  start_sshd "Ciphers aes128-ctr
MACs hmac-sha2-256"
  mkdir -p "$work/list"
  python3 -c 'import sys
for f in range(int(sys.argv[2])):
    open(f"{sys.argv[1]}/entry-{f:06d}", "wb").close()' "$work/list" "$list_entries"
  printf 'ls\nquit\n' >"$work/ls-script"
  printf 'ls -1 %s\n' "$work/list" >"$work/ls-batch"
  kb="" ks="" sb="" ss=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time-kr" "$krfstool" "sftp://127.0.0.1:$port$work/list" "$me" "" \
      "$work/keys/user" <"$work/ls-script" >"$work/ls-kr.txt" 2>&1
    /usr/bin/time -f "%e %M" -o "$work/time-sftp" sftp -q "${ssh_opts[@]}" -P "$port" -b "$work/ls-batch" \
      "$me@127.0.0.1" >"$work/ls-sftp.txt" 2>&1
    read -r t m <"$work/time-kr"
    kb=$(awk -v a="$kb" -v s="$t" 'BEGIN { print (a == "" || s < a) ? s : a }') ks=$m
    read -r t m <"$work/time-sftp"
    sb=$(awk -v a="$sb" -v s="$t" 'BEGIN { print (a == "" || s < a) ? s : a }') ss=$m
  done
  seen=$(grep -c ' entry-' "$work/ls-kr.txt" || true)
  [ "$seen" -eq "$list_entries" ] ||
    { echo "sftp_bench: krfstool listed $seen of $list_entries entries" >&2; tail -5 "$work/ls-kr.txt" >&2; exit 1; }
  awk -v n="$list_entries" -v kt="$kb" -v km="$ks" -v st="$sb" -v sm="$ss" 'BEGIN {
    printf "listing of %d entries: krfstool %.2f s, %d KiB peak (%.0f bytes/entry); sftp ls -1 %.2f s, %d KiB peak (%.0f bytes/entry); ratio %.2fx\n",
           n, kt, km, km * 1024 / n, st, sm, sm * 1024 / n, kt / st
  }'
  stop_sshd
  fi
} 2>&1 | tee "$out"
