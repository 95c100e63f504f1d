#!/usr/bin/env bash
# krcli with a side on ftp:// and ftps://: the scripted pyftpdlib server
# (tools/test-peers/ftp-script.py) on a free port of 127.0.0.1, rooted in the test's folder, with
# a password login; once passive, once with /active2, once over explicit FTPS (a certificate of
# the test's own, accepted with /bad-certs2); and vsftpd (when installed) with implicit FTPS
# (/implicit2), TLS required on every connection and require_ssl_reuse; proftpd (MLSD, TLS with
# its demand for session reuse) and pure-ftpd (MLSD, plain and TLS), run from the folder
# tools/test-peers/ftp-servers.sh unpacks them into. Each job made with /userid2= and /password2= syncs
# both ways (a new folder, files both ways, a 300 KB file byte for byte), a second run has
# nothing to do, then changes on both sides go across; the password is in no file the run
# wrote, and in no log line. With /mdtm2=yes (times set and read to the second) against the
# scripted server without MLSD, vsftpd, proftpd and pure-ftpd the second run is quiet too.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=$(readlink -f "$1")
PEERS=$(readlink -f "$(dirname "$0")/../../tools/test-peers")
. "$(dirname "$0")/../../tools/tests/lib/free-port.sh"
T=$(mktemp -d /tmp/kr-ftp-sync.XXXXXX)
SRV_PID=
cleanup() {
  [ -n "$SRV_PID" ] && signal_job "$SRV_PID"
  exec 9>&- 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
export KR_LOOPBACK_ONLY=1
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile"
P="/profile=$T/profile"
PASSWORD=Ftp-Sync-Pw-7719
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$T/key.pem" -out "$T/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 2>/dev/null || { echo "FAIL: no certificate"; exit 1; }

start_script_peer() { # <name> <peer options...>: PORT
  local name=$1
  shift
  exec 9> >(/usr/bin/python3 "$PEERS/ftp-script.py" --root "$T/$name/sroot" --user alice \
    --password "$PASSWORD" "$@" > "$T/$name/peer.log" 2>&1)
  PORT=
  for _ in $(seq 1 100); do
    PORT=$(sed -n 's/^PORT //p' "$T/$name/peer.log")
    [ -n "$PORT" ] && break
    sleep 0.1
  done
  [ -n "$PORT" ] || { START_ERROR="the peer did not start: $(cat "$T/$name/peer.log")"; return 1; }
}

# The servers' passive data ports: the range the system gives binds of port 0, never the ports
# below it, where the servers of the tests (these ones too, free_port) take the ports they are
# told before they start.
read -r DATA_LOW DATA_HIGH < /proc/sys/net/ipv4/ip_local_port_range

start_vsftpd() { # <name>: PORT; vsftpd serves $T/<name>/sroot anonymously, the side writable
  local name=$1 dir=$T/$1
  chown ftp "$dir/sroot/side"
  mkdir -p "$dir/empty"
  PORT=$(free_port)
  cat > "$dir/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$PORT
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
no_anon_password=YES
anon_root=$dir/sroot
secure_chroot_dir=$dir/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
pasv_address=127.0.0.1
pasv_min_port=$DATA_LOW
pasv_max_port=$DATA_HIGH
force_dot_files=YES
use_localtime=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_data_ssl=YES
force_anon_logins_ssl=YES
require_ssl_reuse=YES
implicit_ssl=YES
rsa_cert_file=$T/cert.pem
rsa_private_key_file=$T/key.pem
CONF
  /usr/sbin/vsftpd "$dir/vsftpd.conf" > "$dir/peer.log" 2>&1 &
  SRV_PID=$!
  wait_listen "$name" vsftpd
}

SERVERS=$PEERS/ftp-servers
# wait_listen <name> <program>: true once the server of SRV_PID listens on PORT; false, with what
# it logged in START_ERROR, when it ended (its port was taken meanwhile) or never listened.
wait_listen() {
  server_listens "$SRV_PID" "$PORT" && return 0
  signal_job "$SRV_PID"
  wait "$SRV_PID" 2>/dev/null
  SRV_PID=
  START_ERROR="$2 did not listen on $PORT: $(cat "$T/$1/peer.log")"
  PORT=
  return 1
}

start_proftpd() { # <name> [tls]: PORT; proftpd logs alice in, rooted in $T/<name>/sroot
  local name=$1 dir=$T/$1
  chmod 755 "$T" # proftpd looks up the user's home as that user
  chown ftp "$dir/sroot/side"
  PORT=$(free_port)
  echo "alice:$(openssl passwd -6 "$PASSWORD"):$(id -u ftp):$(id -g ftp)::$dir/sroot:/bin/false" > "$dir/users"
  echo "ftp:x:$(id -g ftp):" > "$dir/groups"
  chmod 600 "$dir/users" "$dir/groups"
  cat > "$dir/proftpd.conf" <<CONF
ServerType standalone
DefaultAddress 127.0.0.1
SocketBindTight on
Port $PORT
UseIPv6 off
User ftp
Group ftp
ModulePath $SERVERS/usr/lib/proftpd
LoadModule mod_tls.c
PidFile $dir/proftpd.pid
ScoreboardFile $dir/proftpd.scoreboard
DelayTable none
WtmpLog off
UseReverseDNS off
AuthOrder mod_auth_file.c
AuthUserFile $dir/users
AuthGroupFile $dir/groups
RequireValidShell off
DefaultRoot ~
AllowOverwrite on
ListOptions -a
TransferLog none
CONF
  if [ "${2:-}" = tls ]; then
    printf 'TLSEngine on\nTLSRequired on\nTLSRSACertificateFile %s\nTLSRSACertificateKeyFile %s\n' \
      "$T/cert.pem" "$T/key.pem" >> "$dir/proftpd.conf"
  fi
  "$SERVERS/usr/sbin/proftpd" -n -q -c "$dir/proftpd.conf" > "$dir/peer.log" 2>&1 &
  SRV_PID=$!
  wait_listen "$name" proftpd
}

start_pureftpd() { # <name> [tls]: PORT; pure-ftpd logs alice in, rooted in $T/<name>/sroot
  local name=$1 dir=$T/$1 tls=()
  chown ftp "$dir/sroot/side"
  PORT=$(free_port)
  echo "alice:$(openssl passwd -6 "$PASSWORD"):$(id -u ftp):$(id -g ftp)::$dir/sroot/./::::::::::::" > "$dir/users"
  "$SERVERS/usr/bin/pure-pw" mkdb "$dir/users.pdb" -f "$dir/users" || { START_ERROR="pure-pw mkdb"; PORT=; return 1; }
  if [ "${2:-}" = tls ]; then
    cat "$T/cert.pem" "$T/key.pem" > "$dir/server.pem"
    tls=(-Y 3 -2 "$dir/server.pem")
  fi
  "$SERVERS/usr/sbin/pure-ftpd" -S "127.0.0.1,$PORT" -l "puredb:$dir/users.pdb" -E -4 -H -A -D -u 1 \
    -P 127.0.0.1 -p "$DATA_LOW:$DATA_HIGH" "${tls[@]}" > "$dir/peer.log" 2>&1 &
  SRV_PID=$!
  wait_listen "$name" pure-ftpd
}

run_mode() { # <name> <scheme> <krcli switches> <server start command and options...>
  local name=$1 scheme=$2 switches=$3
  shift 3
  local L="$T/$name/left" R="$T/$name/sroot"
  mkdir -p "$L/sub" "$R/side"
  # A server told its port starts again on another when it could not have it.
  local attempt
  for attempt in 1 2 3; do "$@" && break; done
  [ -n "$PORT" ] || { fail "$name: $START_ERROR"; return; }

  echo "hello left" > "$L/a.txt"
  head -c 300000 /dev/urandom > "$L/sub/b.bin"
  echo "from right" > "$R/side/r.txt"
  local args=("$P" job-new "$name" "/f1=$L" "/f2=$scheme://127.0.0.1:$PORT/side")
  local sw
  for sw in $switches; do args+=("$sw"); done
  local out
  out=$("$KRCLI" "${args[@]}" 2>&1)
  echo "$out" | grep -q "Job '$name'" || fail "$name: job-new: $out"
  out=$("$KRCLI" "$P" sync "$name" 2>&1) || fail "$name: first sync gave $?: $out"
  echo "$out" | grep -q "Synced OK: 4, Errors: 0" || fail "$name: first sync: $out"
  cmp -s "$L/sub/b.bin" "$R/side/sub/b.bin" || fail "$name: b.bin differs on the server"
  [ "$(cat "$L/r.txt" 2>/dev/null)" = "from right" ] || fail "$name: r.txt did not come to the left"

  out=$("$KRCLI" "$P" sync "$name" 2>&1) || fail "$name: second sync gave $?: $out"
  echo "$out" | grep -q "Changes: 0, Conflicts: 0" || fail "$name: second sync was not quiet: $out"

  echo "changed left" > "$L/a.txt"
  echo "new right" > "$R/side/n.txt"
  rm "$L/r.txt"
  out=$("$KRCLI" "$P" sync "$name" 2>&1) || fail "$name: third sync gave $?: $out"
  echo "$out" | grep -q "Errors: 0" || fail "$name: third sync: $out"
  [ "$(cat "$R/side/a.txt")" = "changed left" ] || fail "$name: the edit did not go right"
  [ "$(cat "$L/n.txt" 2>/dev/null)" = "new right" ] || fail "$name: n.txt did not come left"
  [ -e "$R/side/r.txt" ] && fail "$name: r.txt was not deleted on the server"
  exec 9>&- 2>/dev/null
  if [ -n "$SRV_PID" ]; then
    signal_job "$SRV_PID"
    SRV_PID=
  fi
  wait 2>/dev/null
}

LOGIN="/userid2=alice /password2=$PASSWORD"
run_mode passive ftp "$LOGIN" start_script_peer passive
run_mode active ftp "$LOGIN /active2" start_script_peer active
run_mode explicit ftps "$LOGIN /bad-certs2" start_script_peer explicit --tls "$T/cert.pem" "$T/key.pem"
# With MDTM the side's times are set and read to the second: item information may come from
# SIZE and MDTM, and that of an uploaded file from what the copy made.
run_mode passive-mdtm ftp "$LOGIN /mdtm2=yes" start_script_peer passive-mdtm --no-mlst
grep -q "^CMD $(printf 'SIZE ' | od -An -tx1 | tr -d ' \n')" "$T/passive-mdtm/peer.log" ||
  fail "passive-mdtm: no file was described by SIZE"
if [ -x /usr/sbin/vsftpd ] && id ftp >/dev/null 2>&1; then
  run_mode implicit ftps "/implicit2 /bad-certs2" start_vsftpd implicit
  run_mode implicit-mdtm ftps "/implicit2 /bad-certs2 /mdtm2=yes" start_vsftpd implicit-mdtm
else
  fail "vsftpd is missing (tools/install-deps installs it)"
fi

if [ -x "$SERVERS/usr/sbin/proftpd" ] && [ -x "$SERVERS/usr/sbin/pure-ftpd" ] && id ftp >/dev/null 2>&1; then
  run_mode proftpd-tls ftps "$LOGIN /bad-certs2" start_proftpd proftpd-tls tls
  run_mode proftpd-active ftp "$LOGIN /active2" start_proftpd proftpd-active
  run_mode pureftpd ftp "$LOGIN" start_pureftpd pureftpd
  run_mode pureftpd-tls ftps "$LOGIN /bad-certs2" start_pureftpd pureftpd-tls tls
  run_mode proftpd-mdtm ftp "$LOGIN /mdtm2=yes" start_proftpd proftpd-mdtm
  run_mode pureftpd-mdtm ftp "$LOGIN /mdtm2=yes" start_pureftpd pureftpd-mdtm
else
  fail "proftpd or pure-ftpd is missing (tools/install-deps unpacks them)"
fi

if grep -rl --binary-files=text "$PASSWORD" "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" \
  "$T"/*/left 2>/dev/null; then
  fail "the password is in a file the run wrote"
fi

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
