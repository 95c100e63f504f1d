#!/usr/bin/env bash
# Korvelan's own protocol against its peers, all on 127.0.0.1 in one run, with a private kr-server
# (an administrator's file:// session; krtps with a certificate of the test CA, which the client
# trusts through its own platform root) and a private sshd (its own configuration, host and user
# keys, on a free port). Every figure is the min and max of RUNS interleaved rounds (at least 3),
# the tools taking turns within each round (round 2 in the reverse order); the goals of the
# upload in part 1 and of part 2 are judged on the median of the ratios taken round by round,
# printed with their range and met or MISSED, the others on the ratio of the minima.
#   1. a file of 1 GiB uploaded and downloaded by krfstool put/get over krtp and krtps, beside a
#      plain TCP copy of the same bytes (bench/tools/kr-tcp-copy, the copy synced to the disk) and
#      `rsync --whole-file` over ssh. Goals: the upload over krtp within 1.2x the plain copy, over
#      krtps within 1.3x; krtp and krtps faster than rsync.
#   2. SMALL_FILES files of 4 KiB: the initial two-way `krcli sync` between a local folder and
#      krtp://, with the job's defaults and with WORKERS workers, beside `rsync -a` and
#      `rsync -a --fsync` over ssh (kr-server makes every file it receives durable before it
#      answers, plain rsync does not). Goals, on the ratios taken round by round: with the
#      defaults within 2x rsync -a; with the workers within 1.0x rsync -a --fsync and within 1.3x
#      plain rsync -a. Then once: the no-op and a 1%-changed run (on the left)
#      with the workers, beside rsync and `unison -batch` over ssh; goal: every run at least 2x
#      faster than unison.
#   3. a file of 1 GiB present on both sides, 1% of it changed (ten pieces of 1% / 10 spread over
#      the file): the bytes the krcli job's block upload sends to the server, counted by a relay
#      in front of kr-server (kr-tcp-copy relay), against rsync's "Total bytes sent". Goal: at
#      most 1.5x.
# Every copy is compared with its source. PERF=1 records kr-server's profile (perf record, dwarf call graphs)
# during the krtp transfers into $work/../krtp-perf-*.data (kept: delete it when read).
# The table ends up in $OUT (bench-krtp.txt in the build).
#
#   bench/krtp_sync_bench.sh   (BUILD=..., BIG_MIB=n, SMALL_FILES=n, RUNS=n, WORKERS=n, PERF=1,
#                               PARTS="1 2 3" (the parts run), TMPDIR=...)
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
out=${OUT:-$build/bench-krtp.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-10000}
runs=${RUNS:-3}
[ "$runs" -ge 3 ] || runs=3
workers=${WORKERS:-8}
parts=${PARTS:-1 2 3}

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-server krcli krfstool kr-tcp-copy >/dev/null
fi
server_bin=$build/kr-server/kr-server
krcli=$build/krcli/krcli
krfstool=$build/krfstool/krfstool
tcpcopy=$build/bench/kr-tcp-copy
for t in rsync unison ssh ssh-keygen openssl python3; do
  command -v "$t" >/dev/null || { echo "krtp_sync_bench: $t is missing (tools/install-deps)" >&2; exit 1; }
done
sshd_bin=$(command -v sshd || echo /usr/sbin/sshd)

. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-krtp-bench-XXXXXX")
chmod 700 "$work"
pids=()
cleanup() {
  end_jobs "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
. "$root/tools/tests/lib/free-port.sh"
wait_port() {
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null && return
    sleep 0.1
  done
  echo "krtp_sync_bench: nothing listens on $1: $2" >&2
  exit 1
}
now() { date +%s.%N; }
wanted() { case " $parts " in *" $1 "*) return 0 ;; esac; return 1; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# The smaller and the larger of two second counts, an empty one being none.
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b > a) ? b : a }'; }
# "min-max" of a list of second counts.
span() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
lowest() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
goal() { awk -v r="$1" -v g="$2" -v w="$3" 'BEGIN { ok = (w == "le") ? r <= g : r >= g; print ok ? "met" : "MISSED" }'; }
# The tools of round r in their order, round 2 reversed.
order() { # round tool...
  local r=$1
  shift
  if [ "$r" = 2 ]; then printf '%s\n' "$@" | tac; else printf '%s\n' "$@"; fi
}
# The ratios of two lists of seconds taken round by round: "median (min-max)" and the verdict of
# the median against the goal (le: at most).
round_goal() { # "a1 a2 ..." "b1 b2 ..." goal
  paste -d' ' <(printf '%s\n' $1) <(printf '%s\n' $2) | awk '{ print $1 / $2 }' | sort -g |
    awk -v g="$3" '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2fx (%.2f-%.2f) %s", m, v[1], v[NR], (m <= g ? "met" : "MISSED") }'
}

# ---- the peers -----------------------------------------------------------------------------------
me=$(id -un)
mkdir -p "$work/keys" "$work/prof" "$work/sroot" "$work/croot/etc/ssl/certs" "$work/home/.config" \
  "$work/krcli" "$work/unison-l" "$work/unison-r" "$work/srv"
bash "$root/tools/test-peers/test-ca.sh" init "$work/ca" >/dev/null
bash "$root/tools/test-peers/test-ca.sh" issue "$work/ca" server --ip 127.0.0.1 >/dev/null
cp "$work/ca/trust.pem" "$work/croot/etc/ssl/certs/ca-certificates.crt"

kport=$(free_port) mport=$(free_port)
password=Bench-$RANDOM$RANDOM
printf '<ServerSettings>\nVersion = 1\nKrtpManagePort = %s\nKrtpFilePort = %s\nConsoleLevel = 2\nWebUiServer = No\nSSLCertificatePath = "%s"\nSSLPrivateKeyPath = "%s"\n</ServerSettings>\n' \
  "$mport" "$kport" "$work/ca/server.chain.pem" "$work/ca/server.key" >"$work/prof/settings.tix"
printf '<AccountList>\nnAccounts = 1\n<Account> UserID = "bench" PasswordClear = "%s" IsAdmin = Yes </Account>\n</AccountList>\n' \
  "$password" >"$work/prof/users.tix"
chmod 600 "$work/prof/users.tix"
KR_SERVER_PROFILE=$work/prof KR_PLATFORM_ROOT=$work/sroot "$server_bin" >"$work/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_port "$kport" "kr-server did not start (its output: $work/server.out)"

ssh-keygen -q -t ed25519 -N "" -f "$work/keys/host"
ssh-keygen -q -t ed25519 -N "" -f "$work/keys/user"
cp "$work/keys/user.pub" "$work/keys/authorized_keys"
mkdir -p /run/sshd 2>/dev/null || true
sport=$(free_port)
# unison's server side keeps its archives in the bench folder too.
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
HostKey $work/keys/host
AuthorizedKeysFile $work/keys/authorized_keys
SetEnv UNISON=$work/unison-r
CONF
"$sshd_bin" -D -e -f "$work/keys/sshd_config" -p "$sport" 2>"$work/sshd.log" &
pids+=("$!")
wait_port "$sport" "sshd did not start (its output: $work/sshd.log)"
ssh_cmd="ssh -p $sport -i $work/keys/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o BatchMode=yes"

# The clients keep everything in the bench folder; the client's root trusts the test CA.
export SSL_CERT_FILE=$work/croot/etc/ssl/certs/ca-certificates.crt SSL_CERT_DIR=$work/croot/etc/ssl/certs
export KR_PLATFORM_ROOT=$work/croot HOME=$work/home XDG_CONFIG_HOME=$work/home/.config UNISON=$work/unison-l
url() { echo "$1://bench:$password@127.0.0.1:${3:-$kport}/file://$2"; }

perf_on() { # name
  [ "${PERF:-}" = 1 ] || return 0
  # Release builds keep no frame pointers: the call graphs come from the stack copies.
  perf record --call-graph dwarf,16384 -F 499 -q -o "$(dirname "$work")/krtp-perf-$1.data" -p "$server_pid" >/dev/null 2>&1 &
  perf_pid=$!
  sleep 0.5
}
perf_off() {
  [ "${PERF:-}" = 1 ] || return 0
  signal_job "$perf_pid" INT || true
  wait "$perf_pid" 2>/dev/null || true
}

# ---- 1. one file of 1 GiB ------------------------------------------------------------------------
mkdir -p "$work/src"
head -c "${big_mib}M" /dev/urandom >"$work/src/big.bin"
sync

# Seconds of one transfer of the big file; the copy is checked and removed.
transfer() { # tool way
  local tool=$1 way=$2 from to t0 t1 rport
  rm -rf "$work/srv/big.bin" "$work/dl"
  mkdir -p "$work/dl"
  if [ "$way" = down ]; then
    cp "$work/src/big.bin" "$work/srv/big.bin"
    from=$work/srv/big.bin to=$work/dl/big.bin
  else
    from=$work/src/big.bin to=$work/srv/big.bin
  fi
  sync
  t0=$(now)
  case $tool in
  tcp)
    "$tcpcopy" recv "$to" >"$work/tcp-port" &
    local recv_pid=$!
    for _ in $(seq 100); do [ -s "$work/tcp-port" ] && break; sleep 0.01; done
    t0=$(now)
    "$tcpcopy" send "$(cat "$work/tcp-port")" "$from"
    wait "$recv_pid"
    ;;
  krtp | krtps)
    if [ "$way" = up ]; then
      "$krfstool" put "$from" "$(url "$tool" "$work/srv")" >"$work/kr.txt" 2>&1
    else
      "$krfstool" get "$(url "$tool" "$from")" "$work/dl" >"$work/kr.txt" 2>&1
    fi || { echo "krtp_sync_bench: krfstool $tool $way failed:" >&2; tail -5 "$work/kr.txt" >&2; exit 1; }
    ;;
  rsync)
    if [ "$way" = up ]; then
      rsync --whole-file -e "$ssh_cmd" "$from" "$me@127.0.0.1:$work/srv/"
    else
      rsync --whole-file -e "$ssh_cmd" "$me@127.0.0.1:$from" "$work/dl/"
    fi
    ;;
  esac
  t1=$(now)
  cmp -s "$work/src/big.bin" "$to" || { echo "krtp_sync_bench: $tool $way: the copy differs" >&2; exit 1; }
  rm -f "$to"
  secs "$t0" "$t1"
}

# ---- 2. many small files -------------------------------------------------------------------------
make_small() { # folder
  python3 - "$1" "$small_files" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
block = os.urandom(4096)
for f in range(n):
    d = f"{root}/d{f // 1000:03d}"
    if f % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{f:06d}.dat", "wb") as out:
        out.write(block[f % 4096:] + block[:f % 4096])
EOF
}
change_small() { # folder: every hundredth file gets new bytes
  python3 - "$1" "$small_files" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for f in range(0, n, 100):
    with open(f"{root}/d{f // 1000:03d}/f{f:06d}.dat", "wb") as out:
        out.write(os.urandom(4096))
EOF
}
# Seconds of one run of the tool between its left folder and its right one on the server side.
small_run() { # tool
  local tool=$1 l=$work/small-$1-l r=$work/small-$1-r t0 t1
  sync
  t0=$(now)
  case $tool in
  krcli-D | krcli-W)
    perf_on "small-$small_round"
    "$krcli" "/profile=$work/krcli" sync "S${tool#krcli-}" >"$work/krcli-run.txt" 2>&1 ||
      { echo "krtp_sync_bench: krcli sync failed:" >&2; tail -20 "$work/krcli-run.txt" >&2; exit 1; }
    perf_off
    grep -q "Errors: 0" "$work/krcli-run.txt" ||
      { echo "krtp_sync_bench: krcli sync had errors:" >&2; tail -20 "$work/krcli-run.txt" >&2; exit 1; }
    ;;
  rsync) rsync -a -e "$ssh_cmd" "$l/" "$me@127.0.0.1:$r/" ;;
  # For the record: rsync made to sync every file it writes, as kr-server does.
  rsync-fsync) rsync -a --fsync -e "$ssh_cmd" "$l/" "$me@127.0.0.1:$r/" ;;
  unison)
    unison "$l" "ssh://$me@127.0.0.1:$sport/$r" -batch -times -confirmbigdel=false -silent \
      -sshargs "-i $work/keys/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o BatchMode=yes" \
      >"$work/unison-run.txt" 2>&1 ||
      { echo "krtp_sync_bench: unison failed:" >&2; tail -20 "$work/unison-run.txt" >&2; exit 1; }
    ;;
  esac
  t1=$(now)
  diff -rq -x _krdata_ -x '.unison*' "$l" "$r" >/dev/null ||
    { echo "krtp_sync_bench: $tool: the two sides differ" >&2; exit 1; }
  secs "$t0" "$t1"
}

# ---- 3. a changed piece of a big file ------------------------------------------------------------
change_big() { # file: ten pieces of a tenth of 1% each, spread over the file
  python3 - "$1" <<'EOF'
import os, sys
path = sys.argv[1]
size = os.path.getsize(path)
piece = size // 1000
with open(path, "r+b") as f:
    for i in range(10):
        f.seek(i * (size // 10) + size // 20)
        f.write(os.urandom(piece))
EOF
}

# The byte-counting relay of part 3 starts out here, its output in files, so that the table's
# pipe never waits for it and the end of the run stops it on every path.
"$tcpcopy" relay "$kport" "$work/relay-counts" >"$work/relay-port" 2>"$work/relay.log" &
pids+=("$!")

{
  echo "krtp against its peers on 127.0.0.1, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, $runs interleaved rounds, load $(cut -d" " -f1-3 /proc/loadavg)"
  if wanted 1; then
    echo "1. one file of $big_mib MiB (krfstool put/get; kr-tcp-copy; rsync --whole-file over ssh), seconds min-max of $runs rounds"
    printf '  %-5s %12s %12s %12s %12s   %s\n' way tcp krtp krtps rsync "krtp/tcp (up <= 1.2x), krtps/tcp (up <= 1.3x); krtp, krtps / rsync (< 1.0x)"
    for way in down up; do
      declare -A R=()
      for round in $(seq "$runs"); do
        for tool in $(order "$round" tcp krtp krtps rsync); do
          [ "$tool" = krtp ] && [ "$round" = 1 ] && perf_on "$way"
          R[$tool]+=" $(transfer "$tool" "$way")"
          [ "$tool" = krtp ] && [ "$round" = 1 ] && perf_off
        done
      done
      # shellcheck disable=SC2086
      tcp=$(lowest ${R[tcp]}) krtp=$(lowest ${R[krtp]}) krtps=$(lowest ${R[krtps]}) rs=$(lowest ${R[rsync]})
      r1=$(ratio "$krtp" "$tcp") r1s=$(ratio "$krtps" "$tcp") r2=$(ratio "$krtp" "$rs") r3=$(ratio "$krtps" "$rs")
      if [ "$way" = up ]; then
        # shellcheck disable=SC2086
        g1="krtp/tcp $(round_goal "${R[krtp]}" "${R[tcp]}" 1.2) (<= 1.2x), krtps/tcp $(round_goal "${R[krtps]}" "${R[tcp]}" 1.3) (<= 1.3x), round by round"
      else
        g1="$r1""x, $r1s""x"
      fi
      # shellcheck disable=SC2086
      printf '  %-5s %12s %12s %12s %12s   %s; %sx %s, %sx %s\n' "$way" "$(span ${R[tcp]})" "$(span ${R[krtp]})" \
        "$(span ${R[krtps]})" "$(span ${R[rsync]})" "$g1" \
        "$r2" "$(awk -v r="$r2" 'BEGIN { print r < 1 ? "met" : "MISSED" }')" \
        "$r3" "$(awk -v r="$r3" 'BEGIN { print r < 1 ? "met" : "MISSED" }')"
      # shellcheck disable=SC2086
      printf '        rounds: tcp:%s; krtp:%s; krtps:%s; rsync:%s\n' "${R[tcp]}" "${R[krtp]}" "${R[krtps]}" "${R[rsync]}"
      unset R
    done
  fi

  if wanted 2; then
    echo "2. $small_files files of 4 KiB, left local, right on the server side (krcli two-way over krtp; rsync -a and unison -batch over ssh), seconds min-max of $runs rounds"
    mkdir -p "$work/small-master"
    make_small "$work/small-master"
    # The initial sync, every tool anew in each round: the krcli jobs with the defaults (D) and
    # with the workers (W), each a job of its own whose sides start empty of state.
    declare -A T=()
    for round in $(seq "$runs"); do
      for tool in krcli-D krcli-W rsync rsync-fsync; do
        rm -rf "$work/small-$tool-l" "$work/small-$tool-r"
        cp -a "$work/small-master" "$work/small-$tool-l"
        mkdir -p "$work/small-$tool-r"
      done
      for job in D W; do
        par=""
        [ "$job" = W ] && par="/run-parallel-threads=yes /worker-threads=$workers"
        "$krcli" "/profile=$work/krcli" job-delete "S$job" >/dev/null 2>&1 || true
        # shellcheck disable=SC2086
        "$krcli" "/profile=$work/krcli" job-new "S$job" "/f1=$work/small-krcli-$job-l" \
          "/f2=$(url krtp "$work/small-krcli-$job-r")" /userid2=bench "/password2=$password" $par \
          >"$work/job.txt" 2>&1 || [ $? -eq 255 ] || { echo "krtp_sync_bench: krcli job-new failed:" >&2; cat "$work/job.txt" >&2; exit 1; }
      done
      small_round=initial-$round
      for tool in $(order "$round" krcli-D krcli-W rsync rsync-fsync); do T[$tool]+=" $(small_run "$tool")"; done
    done
    printf '  %-22s %12s %12s %12s %14s\n' run "krcli $workers w" "krcli dflt" rsync "rsync --fsync"
    # shellcheck disable=SC2086
    printf '  %-22s %12s %12s %12s %14s\n' initial "$(span ${T[krcli-W]})" "$(span ${T[krcli-D]})" "$(span ${T[rsync]})" \
      "$(span ${T[rsync-fsync]})"
    # Each round's seconds, in the order of the rounds, for a note that gives every round.
    printf '  rounds: krcli %d w:%s; krcli dflt:%s; rsync:%s; rsync --fsync:%s\n' "$workers" "${T[krcli-W]}" \
      "${T[krcli-D]}" "${T[rsync]}" "${T[rsync-fsync]}"
    echo "  ratios round by round, median (range):"
    printf '    krcli with the defaults / rsync -a:        %s (<= 2.0x)\n' "$(round_goal "${T[krcli-D]}" "${T[rsync]}" 2.0)"
    printf '    krcli with %d workers / rsync -a --fsync:  %s (<= 1.0x)\n' "$workers" \
      "$(round_goal "${T[krcli-W]}" "${T[rsync-fsync]}" 1.0)"
    printf '    krcli with %d workers / rsync -a:          %s (<= 1.3x)\n' "$workers" "$(round_goal "${T[krcli-W]}" "${T[rsync]}" 1.3)"
    printf '    load at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
    unset T
    # The no-op and the 1%-changed run once, with the workers, beside rsync and unison.
    rm -rf "$work/small-unison-l" "$work/small-unison-r"
    cp -a "$work/small-master" "$work/small-unison-l"
    mkdir -p "$work/small-unison-r"
    small_run unison >/dev/null
    printf '  %-22s %12s %12s %12s   %s\n' run krcli rsync unison "unison/krcli (>= 2.0x)"
    for run in no-op 1%-changed; do
      if [ "$run" = 1%-changed ]; then
        for tool in krcli-W rsync unison; do change_small "$work/small-$tool-l"; done
      fi
      declare -A T=()
      small_round=$run
      for tool in krcli-W rsync unison; do T[$tool]=$(small_run "$tool"); done
      rb=$(ratio "${T[unison]}" "${T[krcli-W]}")
      printf '  %-22s %12.2f %12.2f %12.2f   %sx %s\n' "$run" "${T[krcli-W]}" "${T[rsync]}" "${T[unison]}" "$rb" \
        "$(goal "$rb" 2.0 ge)"
      unset T
    done
    rm -rf "$work"/small-*
  fi

  if wanted 3; then
    echo "3. $big_mib MiB on both sides, 1% changed in ten pieces: bytes to the server"
    mkdir -p "$work/blk-l" "$work/blk-r" "$work/rs-l" "$work/rs-r"
    cp "$work/src/big.bin" "$work/blk-l/big.bin"
    cp "$work/src/big.bin" "$work/rs-l/big.bin"
    cp "$work/src/big.bin" "$work/rs-r/big.bin"
    rm -f "$work/src/big.bin"
    for _ in $(seq 100); do [ -s "$work/relay-port" ] && break; sleep 0.01; done
    rport=$(cat "$work/relay-port")
    "$krcli" "/profile=$work/krcli" job-new B "/f1=$work/blk-l" "/f2=$(url krtp "$work/blk-r" "$rport")" \
      /userid2=bench "/password2=$password" >"$work/job.txt" 2>&1 || [ $? -eq 255 ] ||
      { echo "krtp_sync_bench: krcli job-new failed:" >&2; cat "$work/job.txt" >&2; exit 1; }
    "$krcli" "/profile=$work/krcli" sync B >"$work/krcli-run.txt" 2>&1 ||
      { echo "krtp_sync_bench: krcli first sync failed:" >&2; tail -20 "$work/krcli-run.txt" >&2; exit 1; }
    sleep 0.2
    read -r up0 down0 <"$work/relay-counts"
    change_big "$work/blk-l/big.bin"
    cp "$work/blk-l/big.bin" "$work/rs-l/big.bin"
    t0=$(now)
    "$krcli" "/profile=$work/krcli" sync B >"$work/krcli-run.txt" 2>&1 ||
      { echo "krtp_sync_bench: krcli sync failed:" >&2; tail -20 "$work/krcli-run.txt" >&2; exit 1; }
    t1=$(now)
    sleep 0.2
    read -r up1 down1 <"$work/relay-counts"
    cmp -s "$work/blk-l/big.bin" "$work/blk-r/big.bin" || { echo "krtp_sync_bench: the block upload's copy differs" >&2; exit 1; }
    t2=$(now)
    rsync --stats -e "$ssh_cmd" "$work/rs-l/big.bin" "$me@127.0.0.1:$work/rs-r/" >"$work/rsync-stats.txt"
    t3=$(now)
    cmp -s "$work/rs-l/big.bin" "$work/rs-r/big.bin" || { echo "krtp_sync_bench: rsync's copy differs" >&2; exit 1; }
    rs_sent=$(sed -n 's/^Total bytes sent: \([0-9,]*\).*/\1/p' "$work/rsync-stats.txt" | tr -d ,)
    rs_recv=$(sed -n 's/^Total bytes received: \([0-9,]*\).*/\1/p' "$work/rsync-stats.txt" | tr -d ,)
    kr_sent=$((up1 - up0)) kr_recv=$((down1 - down0))
    r=$(ratio "$kr_sent" "$rs_sent")
    printf '  krcli over krtp: %d bytes sent, %d received, %s s; rsync: %d sent, %d received, %s s\n' \
      "$kr_sent" "$kr_recv" "$(secs "$t0" "$t1")" "$rs_sent" "$rs_recv" "$(secs "$t2" "$t3")"
    printf '  sent krcli/rsync %sx %s (<= 1.5x)\n' "$r" "$(goal "$r" 1.5 le)"
  fi
} 2>&1 | tee "$out"
