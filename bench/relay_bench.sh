#!/usr/bin/env bash
# Relayed krtp against direct krtp to the same kr-server, all on 127.0.0.1 in one run: a target
# kr-server (registered with the mediator stand-in, so its account's receiver takes the offered
# sessions), a forwarder kr-server (ForwarderServer on) and tools/test-peers/mediator.py, which
# answers each /arrange-connect with a forwarder route and offers the caller's session to the
# receiver. The client (krfstool get) is never told the target's port on the relayed routes.
#   1. a file of BIG_MIB MiB downloaded over direct krtp, relayed in fetch mode
#      (SendReq / PickupRequest / DepositResponse) and relayed in pipe mode (PipeClientStart /
#      PipeServerStart). Goals: pipe at least 0.7x, fetch at least 0.5x the direct rate.
#   2. SESSIONS relayed sessions at once through the one forwarder (fetch mode, each a download
#      of SESSION_MIB MiB): the forwarder's resident memory at its peak beside its resident
#      memory before, per session. Goal: at most 1 MiB a session.
# Every copy is compared with its source. PERF=1 records the forwarder's profile (perf record,
# dwarf call graphs) during the relayed downloads into $work/../relay-perf-*.data (kept: delete
# it when read). The table ends up in $OUT (bench-relay.txt in the build).
#
#   bench/relay_bench.sh   (BUILD=..., BIG_MIB=n, SESSIONS=n, SESSION_MIB=n, RUNS=n, PERF=1, KEEP=1,
#                           TMPDIR=...)
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
out=${OUT:-$build/bench-relay.txt}
big_mib=${BIG_MIB:-1024}
sessions=${SESSIONS:-100}
session_mib=${SESSION_MIB:-32}
runs=${RUNS:-1}

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-server krcli krfstool >/dev/null
fi
server_bin=$build/kr-server/kr-server
krfstool=$build/krfstool/krfstool
for t in openssl python3 md5sum; do
  command -v "$t" >/dev/null || { echo "relay_bench: $t is missing (tools/install-deps)" >&2; exit 1; }
done

. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-relay-bench-XXXXXX")
chmod 700 "$work"
pids=()
cleanup() {
  exec 3>&-
  end_jobs "${pids[@]}"
  [ "${KEEP:-}" = 1 ] && echo "relay_bench: kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
. "$root/tools/tests/lib/free-port.sh"
wait_port() {
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null && return
    sleep 0.1
  done
  echo "relay_bench: nothing listens on $1: $2" >&2
  exit 1
}
wait_line() { # file pattern seconds what
  for _ in $(seq $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return
    sleep 0.1
  done
  echo "relay_bench: $4 (see $1)" >&2
  tail -20 "$1" >&2
  exit 1
}
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
goal() { awk -v r="$1" -v g="$2" -v w="$3" 'BEGIN { ok = (w == "le") ? r <= g : r >= g; print ok ? "met" : "MISSED" }'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# ---- the peers -----------------------------------------------------------------------------------
# Three installations (each kr-server holds its own's lock): the client's, the forwarder's and
# the target's, each with the mediator's settings in its registry.
export KR_PLATFORM_ROOT=$work/croot HOME=$work/home XDG_CONFIG_HOME=$work/home/.config KR_LOOPBACK_ONLY=1
mkdir -p "$work/croot" "$work/froot" "$work/troot" "$work/home/.config" "$work/tprof" "$work/fprof" \
  "$work/srv" "$work/dl"
bash "$root/tools/test-peers/test-ca.sh" init "$work/ca" >/dev/null
bash "$root/tools/test-peers/test-ca.sh" issue "$work/ca" server --dns localhost --ip 127.0.0.1 >/dev/null

user=bench computer=pc9
password=Bench-$RANDOM$RANDOM
hash=$(printf '%s' "$user:Pelgrove Lanterns:$password" | md5sum | cut -d' ' -f1)
cat >"$work/mediator.json" <<JSON
{"accounts": {"$user": {"hash": "$hash"}},
 "registered": {"$user": {"ticket": "T-recv"}},
 "tickets": {"$user": ["T-1", "T-recv"]}}
JSON
mkfifo "$work/mediator.in"
python3 "$root/tools/test-peers/mediator.py" --cert "$work/ca/server.chain.pem" --key "$work/ca/server.key" \
  --state "$work/mediator.json" --udp --idle 3600 <"$work/mediator.in" >"$work/mediator.out" 2>&1 &
pids+=("$!")
# The stand-in ends at the end of its input: this shell holds it open until the end.
exec 3>"$work/mediator.in"
wait_line "$work/mediator.out" '^UDP ' 10 "the mediator stand-in did not start"
med_port=$(sed -n 's/^PORT //p' "$work/mediator.out")
med_udp=$(sed -n 's/^UDP //p' "$work/mediator.out")
for r in croot froot troot; do
  settings="$work/$r/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
  mkdir -p "$settings"
  printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:KrMediatorHost="127.0.0.1\ndword:KrMediatorPort=0x%08X\ndword:KrMediatorUdpPort=0x%08X\nsz:KrMediatorCaFile="%s\n' \
    "$med_port" "$med_udp" "$work/ca/trust.pem" >"$settings/.values"
done

# The forwarder: no accounts of its own, the mediator checks every caller's ticket.
fport=$(free_port) fmport=$(free_port)
printf '<ServerSettings>\nVersion = 1\nKrtpManagePort = %s\nKrtpFilePort = %s\nConsoleLevel = 1\nWebUiServer = No\nForwarderServer = Yes\n</ServerSettings>\n' \
  "$fmport" "$fport" >"$work/fprof/settings.tix"
printf '<AccountList>\nnAccounts = 0\n</AccountList>\n' >"$work/fprof/users.tix"
chmod 600 "$work/fprof/users.tix"
KR_SERVER_PROFILE=$work/fprof KR_PLATFORM_ROOT=$work/froot "$server_bin" >"$work/forwarder.out" 2>&1 &
forwarder_pid=$!
pids+=("$forwarder_pid")
wait_port "$fport" "the forwarder did not start (its output: $work/forwarder.out)"

# The target: its account registers, and the registration starts the account's receiver.
kport=$(free_port) kmport=$(free_port)
printf '<ServerSettings>\nVersion = 1\nKrtpManagePort = %s\nKrtpFilePort = %s\nConsoleLevel = 1\nWebUiServer = No\nGlobalDiscovery = Yes\nKrtpMapExtPortViaUpnp = No\nComputerId = "%s"\n</ServerSettings>\n' \
  "$kmport" "$kport" "$computer" >"$work/tprof/settings.tix"
printf '<AccountList>\nnAccounts = 1\n<Account> UserID = "%s" PasswordClear = "%s" IsAdmin = Yes </Account>\n</AccountList>\n' \
  "$user" "$password" >"$work/tprof/users.tix"
chmod 600 "$work/tprof/users.tix"
KR_SERVER_PROFILE=$work/tprof KR_PLATFORM_ROOT=$work/troot "$server_bin" >"$work/target.out" 2>&1 &
target_pid=$!
pids+=("$target_pid")
wait_port "$kport" "the target did not start (its output: $work/target.out)"
wait_line "$work/mediator.out" "^MEDPING $user " 40 "the target's receiver did not ping the mediator"

# The route of every arrange: the forwarder, in the mode given; the caller's session is offered
# to the receiver at once.
arrange() { # fetch|pipe
  local pipe=false
  [ "$1" = pipe ] && pipe=true
  local record="\"n\": \"$computer\", \"t\": \"T-1\", \"e\": \"127.0.0.1\", \"i\": \"127.0.0.1\", \"D\": \"fwd\", \"d\": \"fw1\", \"f\": \"127.0.0.1\", \"F\": $fport, \"x\": 0, \"j\": false, \"m\": $pipe"
  local offer="\"u\": \"$user\", \"v\": \"$user\", \"n\": \"$computer\", \"e\": \"127.0.0.1\", \"i\": \"127.0.0.1\", \"p\": 0, \"P\": 0, \"D\": \"fwd\", \"d\": \"fw1\", \"f\": \"127.0.0.1\", \"F\": $fport, \"j\": false, \"t\": \"T-1\", \"z\": false, \"a\": true, \"x\": 0, \"m\": $pipe"
  local before
  before=$(grep -c "^ARRANGED " "$work/mediator.out" || true)
  echo "ARRANGE $user.$computer [{\"client-ip\": \"127.0.0.1\", \"record\": {$record}, \"offer\": {$offer}}]" >&3
  for _ in $(seq 100); do
    [ "$(grep -c "^ARRANGED " "$work/mediator.out" || true)" -gt "$before" ] && return
    sleep 0.05
  done
  echo "relay_bench: the mediator stand-in took no new route" >&2
  exit 1
}
url() { # route file
  if [ "$1" = direct ]; then
    echo "krtp://$user:$password@127.0.0.1:$kport/file://$2"
  else
    echo "krtp://$user:$password@$computer.$user.korvelan/file://$2"
  fi
}

perf_on() { # name
  [ "${PERF:-}" = 1 ] || return 0
  perf record --call-graph dwarf,16384 -F 499 -q -o "$(dirname "$work")/relay-perf-$1.data" \
    -p "$forwarder_pid,$target_pid" >/dev/null 2>&1 &
  perf_pid=$!
  sleep 0.5
}
perf_off() {
  [ "${PERF:-}" = 1 ] || return 0
  signal_job "$perf_pid" INT || true
  wait "$perf_pid" 2>/dev/null || true
}

# Seconds of one download of the big file by the route; the copy is checked and removed.
download() { # route
  local t0 t1 to=$work/dl/big.bin
  rm -f "$to"
  [ "$1" = direct ] || arrange "$1"
  sync
  t0=$(now)
  "$krfstool" get "$(url "$1" "$work/srv/big.bin")" "$work/dl" >"$work/kr.txt" 2>&1 ||
    { echo "relay_bench: krfstool get over $1 failed:" >&2; tail -5 "$work/kr.txt" >&2; exit 1; }
  t1=$(now)
  cmp -s "$work/srv/big.bin" "$to" || { echo "relay_bench: $1: the copy differs" >&2; exit 1; }
  rm -f "$to"
  secs "$t0" "$t1"
}
best_download() {
  local b="" s
  for _ in $(seq "$runs"); do
    s=$(download "$1")
    b=$(least "$b" "$s")
  done
  echo "$b"
}

head -c "${big_mib}M" /dev/urandom >"$work/srv/big.bin"
sync

{
  echo "relayed krtp against direct krtp on 127.0.0.1, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, best of $runs"
  echo "1. one file of $big_mib MiB downloaded (krfstool get), seconds and MiB/s"
  direct=$(best_download direct)
  perf_on fetch
  fetch=$(best_download fetch)
  perf_off
  perf_on pipe
  pipe=$(best_download pipe)
  perf_off
  rf=$(ratio "$direct" "$fetch") rp=$(ratio "$direct" "$pipe")
  printf '  %-7s %8s %9s   %s\n' route seconds MiB/s "rate / direct"
  printf '  %-7s %8.2f %9.1f\n' direct "$direct" "$(ratio "$big_mib" "$direct")"
  printf '  %-7s %8.2f %9.1f   %sx %s (>= 0.5x)\n' fetch "$fetch" "$(ratio "$big_mib" "$fetch")" "$rf" "$(goal "$rf" 0.5 ge)"
  printf '  %-7s %8.2f %9.1f   %sx %s (>= 0.7x)\n' pipe "$pipe" "$(ratio "$big_mib" "$pipe")" "$rp" "$(goal "$rp" 0.7 ge)"
  rm -f "$work/srv/big.bin"

  echo "2. $sessions relayed sessions at once through one forwarder (fetch mode, $session_mib MiB each)"
  head -c "${session_mib}M" /dev/urandom >"$work/srv/one.bin"
  arrange fetch
  sleep 1
  base=$(rss_kib "$forwarder_pid")
  peak=$base
  # The kernel's peak of the forwarder's resident memory starts again from here (5: VmHWM).
  echo 5 >"/proc/$forwarder_pid/clear_refs" 2>/dev/null || true
  t0=$(now)
  clients=()
  for k in $(seq "$sessions"); do
    mkdir -p "$work/dl/s$k"
    "$krfstool" get "$(url fetch "$work/srv/one.bin")" "$work/dl/s$k" >"$work/dl/s$k.txt" 2>&1 &
    clients+=("$!")
  done
  # The peak, and the most connections the forwarder held at once, sampled while they run.
  most=0
  while :; do
    running=0
    for p in "${clients[@]}"; do job_running "$p" && running=$((running + 1)); done
    [ "$running" = 0 ] && break
    r=$(rss_kib "$forwarder_pid")
    [ "$r" -gt "$peak" ] && peak=$r
    c=$(ss -Htn state established "( sport = :$fport )" | wc -l)
    [ "$c" -gt "$most" ] && most=$c
    sleep 0.1
  done
  t1=$(now)
  failed=0
  for k in $(seq "$sessions"); do
    wait "${clients[$((k - 1))]}" || failed=$((failed + 1))
    cmp -s "$work/srv/one.bin" "$work/dl/s$k/one.bin" || failed=$((failed + 1))
  done
  [ "$failed" = 0 ] || { echo "relay_bench: $failed of the $sessions relayed downloads failed or differ" >&2; tail -5 "$work/dl/s1.txt" >&2; exit 1; }
  after=$(rss_kib "$forwarder_pid")
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$forwarder_pid/status")
  [ "$hwm" -gt "$peak" ] && peak=$hwm
  each=$(awk -v a="$base" -v b="$peak" -v n="$sessions" 'BEGIN { printf "%.3f", (b - a) / 1024 / n }')
  printf '  forwarder resident: %d KiB before, %d KiB at the peak, %d KiB after; %d connections at most; all done in %s s\n' \
    "$base" "$peak" "$after" "$most" "$(secs "$t0" "$t1")"
  printf '  per session %s MiB %s (<= 1 MiB)\n' "$each" "$(goal "$each" 1 le)"
  grep -a "STATS" "$work/forwarder.out" | tail -1 | sed 's/^/  forwarder: /' || true
} 2>&1 | tee "$out"
