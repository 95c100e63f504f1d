#!/usr/bin/env bash
# kr-server's DAV port against apache2 with mod_dav_fs, both on 127.0.0.1 with a Basic login,
# on the same files in the same run: curl uploads and downloads a file of 1 GiB, then 1,000
# files of 4 KiB (one curl process each way, one connection kept alive). The goal: the DAV port
# within 1.2x of apache2's time. Every copy is checked against its source. The table ends up in
# $OUT (bench-dav-port.txt in the build).
#
#   bench/dav_port_bench.sh      (BIG_MIB=n, SMALL_FILES=n, RUNS=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
server="$build/kr-server/kr-server"
out=${OUT:-$build/bench-dav-port.txt}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-1000}
runs=${RUNS:-1}

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-server >/dev/null
fi
M=/usr/lib/apache2/modules
[ -x /usr/sbin/apache2 ] && [ -e $M/mod_dav_fs.so ] && id www-data >/dev/null 2>&1 ||
  { echo "dav_port_bench: apache2 with mod_dav_fs is missing (tools/install-deps)" >&2; exit 1; }

. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-dav-port-bench-XXXXXX")
chmod 755 "$work"
ap_pid=
kr_pid=
cleanup() {
  end_jobs $ap_pid $kr_pid
  rm -rf "$work"
}
trap cleanup EXIT
. "$root/tools/tests/lib/free-port.sh"
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
password=Dav-Port-Pw-$RANDOM$RANDOM

# apache2: mod_dav_fs under a Basic login, the event MPM.
A=$work/apache
mkdir -p "$A/lock" "$A/root"
chown -R www-data:www-data "$A/lock" "$A/root"
ap_port=$(free_port)
echo "alice:$(openssl passwd -apr1 "$password")" >"$A/users"
cat >"$A/apache2.conf" <<CONF
ServerRoot $A
PidFile $A/apache2.pid
Listen 127.0.0.1:$ap_port
ServerName 127.0.0.1
User www-data
Group www-data
ErrorLog $A/error.log
LogLevel warn
LoadModule mpm_event_module $M/mod_mpm_event.so
LoadModule authz_core_module $M/mod_authz_core.so
LoadModule authn_core_module $M/mod_authn_core.so
LoadModule authn_file_module $M/mod_authn_file.so
LoadModule authn_socache_module $M/mod_authn_socache.so
LoadModule authz_user_module $M/mod_authz_user.so
LoadModule auth_basic_module $M/mod_auth_basic.so
LoadModule socache_shmcb_module $M/mod_socache_shmcb.so
LoadModule dav_module $M/mod_dav.so
LoadModule dav_fs_module $M/mod_dav_fs.so
KeepAlive On
MaxKeepAliveRequests 0
Timeout 600
DavLockDB $A/lock/DavLock
DocumentRoot $A/root
<Directory $A/root>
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
wait_port "$ap_port" || { echo "dav_port_bench: apache2 did not start" >&2; cat "$A/error.log" >&2; exit 1; }

# kr-server: the DAV port on, one account whose home is the bench folder's.
export KR_SERVER_PROFILE=$work/server KR_PLATFORM_ROOT=$work/root
mkdir -p "$KR_SERVER_PROFILE" "$KR_PLATFORM_ROOT" "$work/home/alice"
dav_port=$(free_port)
cat >"$KR_SERVER_PROFILE/settings.tix" <<TIX
<ServerSettings>
Version = 1
KrtpManagePort = $(free_port)
KrtpFilePort = $(free_port)
DavServer = Yes
DavPort = $dav_port
</ServerSettings>
TIX
cat >"$KR_SERVER_PROFILE/users.tix" <<TIX
<AccountList>
nAccounts = 1
<Account> UserID = "alice" PasswordClear = "$password" HomeFolder = "$work/home/alice" </Account>
</AccountList>
TIX
chmod 600 "$KR_SERVER_PROFILE/users.tix"
"$server" >"$work/server.log" 2>&1 &
kr_pid=$!
wait_port "$dav_port" || { echo "dav_port_bench: kr-server did not start" >&2; cat "$work/server.log" >&2; exit 1; }

# The sources.
mkdir -p "$work/src/small"
head -c $((big_mib * 1048576)) /dev/urandom >"$work/src/big.bin"
for i in $(seq 1 "$small_files"); do head -c 4096 /dev/urandom >"$work/src/small/f$i.bin"; done
small_list=$(cd "$work/src/small" && ls | paste -sd, -)

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.2f}')"; }
declare -A best
measure() { # key command...
  local key=$1 t0 t1 took
  shift
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  took=$(elapsed "$t0" "$t1")
  if [ -z "${best[$key]:-}" ] || python3 -c "import sys; sys.exit(0 if $took < ${best[$key]} else 1)"; then
    best[$key]=$took
  fi
}
check_same() {
  cmp -s "$1" "$2" || { echo "dav_port_bench: $2 differs from $1" >&2; exit 1; }
}

for run in $(seq 1 "$runs"); do
  for peer in apache dav; do
    if [ $peer = apache ]; then base=http://127.0.0.1:$ap_port; store=$A/root; else base=http://127.0.0.1:$dav_port; store=$work/home/alice; fi
    rm -rf "$store/big.bin" "$store/small" "$work/down"
    mkdir -p "$work/down/small"
    [ $peer = apache ] && { mkdir -p "$store/small"; chown www-data:www-data "$store/small"; } || mkdir -p "$store/small"
    measure "$peer big up" curl -sf -u "alice:$password" -T "$work/src/big.bin" "$base/big.bin"
    measure "$peer big down" curl -sf -u "alice:$password" -o "$work/down/big.bin" "$base/big.bin"
    check_same "$work/src/big.bin" "$store/big.bin"
    check_same "$work/src/big.bin" "$work/down/big.bin"
    rm -f "$work/down/big.bin"
    measure "$peer small up" sh -c "cd '$work/src/small' && curl -sf -u 'alice:$password' -T '{$small_list}' '$base/small/'"
    measure "$peer small down" sh -c "cd '$work/down/small' && curl -sf -u 'alice:$password' -o '#1' '$base/small/{$small_list}'"
    for f in "$work"/src/small/*; do check_same "$f" "$store/small/$(basename "$f")"; check_same "$f" "$work/down/small/$(basename "$f")"; done
  done
done

{
  echo "DAV port vs apache2 mod_dav_fs, curl, $big_mib MiB file and $small_files x 4 KiB, best of $runs run(s)"
  printf '%-12s %10s %10s %8s\n' case apache2_s dav_s ratio
  for c in "big up" "big down" "small up" "small down"; do
    a=${best["apache $c"]}
    d=${best["dav $c"]}
    printf '%-12s %10s %10s %8s\n' "$c" "$a" "$d" "$(python3 -c "print(f'{$d / max($a, 0.001):.2f}')")"
  done
} | tee "$out"
