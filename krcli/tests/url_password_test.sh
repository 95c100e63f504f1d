#!/usr/bin/env bash
# A password written into a side's URL logs in, on every scheme: one job a scheme, made with
# "/f2=<scheme>://<user>:<password>@127.0.0.1:<port>/..." and nothing else, against the tests'
# private peers on free ports of 127.0.0.1: smb (a test smbd of its own, when run as root with
# the samba packages), sftp (python3-asyncssh), ftp (pyftpdlib), http (apache2's WebDAV with a
# Basic login), krtp (kr-server with a home user) and s3 (the cloud harness's S3 fake, which
# checks every signature). The passwords hold "@", "/", "+" and ":", written as percent-escapes,
# and so does one user. Each job syncs a file each way; its echo shows the URL with its user and
# without its password; the account store holds one account for each job under the key of the
# URL's scheme, user, host and port, and no password of any job is in the clear in any file the
# runs wrote.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=$(readlink -f "$1")
KRSERVER=$(readlink -f "$2")
PEERS=$(readlink -f "$(dirname "$0")/../../tools/test-peers")
. "$(dirname "$0")/../../tools/private-smbd"
T=$(mktemp -d /tmp/kr-url-password.XXXXXX)
chmod 755 "$T"
PIDS=()
SMBD_STARTED=
cleanup() {
  exec 7>&- 8>&- 9>&- 2>/dev/null
  for p in "${PIDS[@]}"; do signal_job "$p"; done
  [ -n "$SMBD_STARTED" ] && private_smbd_stop
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/../../tools/tests/lib/krserver.sh"
# wait_line FILE PATTERN: FILE has a line matching PATTERN within ten seconds.
wait_line() {
  for _ in $(seq 1 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
export KR_LOOPBACK_ONLY=1
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile"
P="/profile=$T/profile"
SECRETS=()

# url_job NAME URL SHOWN KEY SERVER-FOLDER: the job NAME between $T/left-NAME and URL syncs a
# file each way; its echo shows SHOWN (the URL without its password), and the account store
# holds KEY. SERVER-FOLDER is where the side's files lie on the server.
url_job() {
  local name=$1 url=$2 shown=$3 key=$4 far=$5 out rc
  mkdir -p "$T/left-$name"
  echo "left of $name" > "$T/left-$name/from-left.txt"
  echo "right of $name" > "$far/from-right.txt"
  out=$("$KRCLI" "$P" job-new "$name" "/f1=$T/left-$name" "/f2=$url" 2>&1)
  grep -qF "Job '$name': 'file://$T/left-$name' <-> '$shown'" <<<"$out" || fail "$name: job-new: $out"
  out=$("$KRCLI" "$P" sync "$name" 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail "$name: the sync gave $rc: $out"
  grep -q "Errors: 0" <<<"$out" || fail "$name: the sync: $out"
  [ "$(cat "$far/from-left.txt" 2>/dev/null)" = "left of $name" ] || fail "$name: from-left.txt did not arrive"
  [ "$(cat "$T/left-$name/from-right.txt" 2>/dev/null)" = "right of $name" ] ||
    fail "$name: from-right.txt did not come left"
  EXPECTED_KEYS+=("$key")
}
EXPECTED_KEYS=()

# ---- smb: the test smbd, when it can run here --------------------------------------------------
if private_smbd_usable; then
  private_smbd_start "$T/smbd" "$T/home" || { echo "FAIL: the test smbd did not start"; exit 1; }
  SMBD_STARTED=1
  mkdir -p "$SMB_SHARE/side"
  SECRETS+=("$SMB_PASSWORD")
  url_job Smb "smb://root:$SMB_PASSWORD@127.0.0.1:$SMB_PORT/data/side" \
    "smb://root@127.0.0.1:$SMB_PORT/data/side" "smb://root" "$SMB_SHARE/side"
else
  echo "SKIP smb: the test smbd needs root and the samba packages (tools/install-deps)"
fi

# ---- sftp: asyncssh with a password login; the password holds "@" and "/" -------------------------
SFTP_PW='Sftp@Pw/6402'
SECRETS+=("$SFTP_PW")
mkdir -p "$T/sftp/side"
openssl genrsa -traditional -out "$T/host.pem" 2048 2>/dev/null || { echo "FAIL: no host key"; exit 1; }
exec 7> >(/usr/bin/python3 "$PEERS/asyncssh-server.py" --host-key "$T/host.pem" --password "$SFTP_PW" \
  --methods password --sftp-root "$T/sftp" --idle 600 > "$T/sftp.log" 2>&1)
wait_line "$T/sftp.log" '^PORT ' || { echo "FAIL: the SSH peer did not start: $(cat "$T/sftp.log")"; exit 1; }
PORT=$(sed -n 's/^PORT //p' "$T/sftp.log")
url_job Sftp "sftp://alice:Sftp%40Pw%2F6402@127.0.0.1:$PORT/side" "sftp://alice@127.0.0.1:$PORT/side" \
  "sftp://alice@127.0.0.1:$PORT" "$T/sftp/side"
grep -q "^AUTH password alice ok" "$T/sftp.log" || fail "sftp: alice did not log in: $(grep AUTH "$T/sftp.log")"

# ---- ftp: pyftpdlib with a password login; the user holds "@" ---------------------------------------
FTP_PW='Ftp:Pw+7719'
SECRETS+=("$FTP_PW")
mkdir -p "$T/ftp/sroot/side"
exec 8> >(/usr/bin/python3 "$PEERS/ftp-script.py" --root "$T/ftp/sroot" --user "ann@example.test" \
  --password "$FTP_PW" > "$T/ftp.log" 2>&1)
wait_line "$T/ftp.log" '^PORT ' || { echo "FAIL: the FTP peer did not start: $(cat "$T/ftp.log")"; exit 1; }
PORT=$(sed -n 's/^PORT //p' "$T/ftp.log")
url_job Ftp "ftp://ann%40example.test:Ftp%3APw%2B7719@127.0.0.1:$PORT/side" \
  "ftp://ann%40example.test@127.0.0.1:$PORT/side" "ftp://ann@example.test@127.0.0.1:$PORT" "$T/ftp/sroot/side"

# ---- http: apache2's WebDAV with a Basic login -------------------------------------------------------
DAV_PW='Dav/Pw@5203'
SECRETS+=("$DAV_PW")
A=$T/apache
mkdir -p "$A/lock" "$A/sroot/side"
chown -R www-data:www-data "$A/lock" "$A/sroot"
M=/usr/lib/apache2/modules
DAV_PORT=$(free_port)
echo "alice:$(openssl passwd -apr1 "$DAV_PW")" > "$A/users"
cat > "$A/apache2.conf" <<CONF
ServerRoot $A
PidFile $A/apache2.pid
Listen 127.0.0.1:$DAV_PORT
ServerName 127.0.0.1
User www-data
Group www-data
ErrorLog $A/error.log
LogLevel warn
LoadModule mpm_prefork_module $M/mod_mpm_prefork.so
LoadModule authz_core_module $M/mod_authz_core.so
LoadModule authn_core_module $M/mod_authn_core.so
LoadModule authn_file_module $M/mod_authn_file.so
LoadModule authz_user_module $M/mod_authz_user.so
LoadModule auth_basic_module $M/mod_auth_basic.so
LoadModule dav_module $M/mod_dav.so
LoadModule dav_fs_module $M/mod_dav_fs.so
DavLockDB $A/lock/DavLock
DocumentRoot $A/sroot
<Directory $A/sroot>
  Dav On
  Options None
  AllowOverride None
  AuthType Basic
  AuthName dav
  AuthUserFile $A/users
  Require valid-user
</Directory>
CONF
# Told its port, apache2 ends when another program took it meanwhile: then it gets another.
listening=
for attempt in 1 2 3; do
  if [ "$attempt" -gt 1 ]; then
    old=$DAV_PORT DAV_PORT=$(free_port)
    sed -i "s/127\.0\.0\.1:$old\b/127.0.0.1:$DAV_PORT/" "$A/apache2.conf"
  fi
  # Several processes, as a real server, so that a connection the client keeps open does not
  # hold its next one back for the keep-alive time; in a process group of its own, which its
  # stop signals whole.
  setsid /usr/sbin/apache2 -DFOREGROUND -f "$A/apache2.conf" > "$A/peer.log" 2>&1 &
  PIDS+=($!)
  server_listens "$!" "$DAV_PORT" && { listening=1; break; }
  signal_job "$!"
done
[ -n "$listening" ] || fail "apache2 did not listen on $DAV_PORT: $(cat "$A/peer.log" "$A/error.log" 2>/dev/null)"
echo "right of Dav" > "$A/sroot/side/from-right.txt"
chown www-data:www-data "$A/sroot/side/from-right.txt"
# url_job writes the server's file as this user; apache2 reads it all the same.
url_job Dav "http://alice:Dav%2FPw%405203@127.0.0.1:$DAV_PORT/side" "http://alice@127.0.0.1:$DAV_PORT/side" \
  "http://alice@127.0.0.1:$DAV_PORT" "$A/sroot/side"

# ---- krtp: kr-server with a home user -------------------------------------------------------------
KRTP_PW='Krtp@Pw/29'
SECRETS+=("$KRTP_PW")
S=$T/krserver
mkdir -p "$S/profile" "$S/root" "$S/homes/alice"
settings() {
  FILE_PORT=$(free_port)
  KRSERVER_PORTS=("$(free_port)" "$FILE_PORT" "$(free_port)")
  printf '<ServerSettings>\nVersion = 1\nKrtpManagePort = %s\nKrtpFilePort = %s\nWebUiPort = %s\nConsoleLevel = 2\n</ServerSettings>\n' \
    "${KRSERVER_PORTS[@]}" > "$S/profile/settings.tix"
}
printf '<AccountList>\nnAccounts = 1\n<Account> UserID = "alice" PasswordClear = "%s" HomeFolder = "%s" </Account>\n</AccountList>\n' \
  "$KRTP_PW" "$S/homes/alice" > "$S/profile/users.tix"
chmod 600 "$S/profile/users.tix"
krserver_start settings "$S/server.log" env KR_SERVER_PROFILE="$S/profile" KR_PLATFORM_ROOT="$S/root" "$KRSERVER" ||
  { echo "FAIL: kr-server did not start: $(cat "$S/server.log")"; exit 1; }
PIDS+=("$KRSERVER_PID")
url_job Krtp "krtp://alice:Krtp%40Pw%2F29@127.0.0.1:$FILE_PORT/qhome://S0/alice" \
  "krtp://alice@127.0.0.1:$FILE_PORT/qhome://S0/alice" "krtp://alice@127.0.0.1:$FILE_PORT" "$S/homes/alice"
# The job log the run left in the home's state folder is for its owner alone.
logs=$(find "$S/homes/alice/_krdata_" -maxdepth 1 -type f -name '*.log')
[ -n "$logs" ] || fail "Krtp: no job log in the home's state folder"
for log in $logs; do
  [ "$(stat -c %a "$log")" = 600 ] || fail "Krtp: the job log $log has mode $(stat -c %a "$log")"
done

# ---- s3: the S3 fake, which refuses a request whose signature is not made with its key pair ---------
S3_KEY=AKIDURLPW
S3_SECRET='Url/Secret+5517'
SECRETS+=("$S3_SECRET")
exec 9> >(/usr/bin/python3 "$PEERS/cloudfake.py" --key "$S3_KEY" --secret "$S3_SECRET" --bucket bk > "$T/s3.log" 2>&1)
wait_line "$T/s3.log" '^PORT ' || { echo "FAIL: the S3 fake did not start: $(cat "$T/s3.log")"; exit 1; }
PORT=$(sed -n 's/^PORT //p' "$T/s3.log")
mkdir -p "$T/s3-far"
printf 'PUT bk side/from-right.txt %s\n' "$(printf 'right of S3\n' | od -An -v -tx1 | tr -d ' \n')" >&9
# The fake keeps its objects in memory: the left file's arrival is read from its listing.
S3_URL="s3://$S3_KEY:Url%2FSecret%2B5517@127.0.0.1:$PORT/bk/side"
mkdir -p "$T/left-S3"
echo "left of S3" > "$T/left-S3/from-left.txt"
out=$("$KRCLI" "$P" job-new S3 "/f1=$T/left-S3" "/f2=$S3_URL" 2>&1)
grep -qF "Job 'S3': 'file://$T/left-S3' <-> 's3://$S3_KEY@127.0.0.1:$PORT/bk/side'" <<<"$out" || fail "S3: job-new: $out"
out=$("$KRCLI" "$P" sync S3 2>&1) || fail "S3: the sync gave $?: $out"
grep -q "Errors: 0" <<<"$out" || fail "S3: the sync: $out"
[ "$(cat "$T/left-S3/from-right.txt" 2>/dev/null)" = "right of S3" ] || fail "S3: from-right.txt did not come left"
echo LIST >&9
wait_line "$T/s3.log" '^END$'
grep -q "^OBJECT bk side/from-left.txt 11 " "$T/s3.log" || fail "S3: from-left.txt is not in the store: $(grep OBJECT "$T/s3.log")"
grep -q SIGFAIL "$T/s3.log" && fail "S3: a signature was refused: $(grep SIGFAIL "$T/s3.log" | head -3)"
EXPECTED_KEYS+=("s3://$S3_KEY@127.0.0.1:$PORT")

# ---- the account store ----------------------------------------------------------------------------
# Every account key of the store, one a line (the Tic record's "[k:<length>:<bytes>").
keys=$(python3 - "$T/profile/accounts-bookmarks.tic" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
for m in re.finditer(rb"\[k:(\d+):", data):
    print(data[m.end():m.end() + int(m.group(1))].decode("utf-8"))
PY
)
for key in "${EXPECTED_KEYS[@]}"; do
  [ "$(grep -cxF "$key" <<<"$keys")" -eq 1 ] || fail "the account store does not hold the key $key once: $keys"
done
# Beside the jobs' accounts only their local folders' one.
[ "$(grep -cv '^file://' <<<"$keys")" -eq "${#EXPECTED_KEYS[@]}" ] ||
  fail "the account store holds other accounts than one a job: $keys"

# ---- no password in the clear ---------------------------------------------------------------------
for secret in "${SECRETS[@]}"; do
  if grep -rlF --binary-files=text -e "$secret" "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" \
    "$T"/left-* 2>/dev/null; then
    fail "a password of the URLs is in a file the runs wrote"
  fi
done

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
