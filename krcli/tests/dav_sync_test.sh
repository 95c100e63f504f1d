#!/usr/bin/env bash
# krcli with a side on https:// WebDAV: Debian's apache2 with mod_dav_fs and mod_ssl on a free
# port of 127.0.0.1 (not 443, so every MOVE and COPY names the port), a certificate of the
# test's own (accepted with /bad-certs2) and a Basic login. The job is made with /userid2= and
# /password2=- (the password on standard input); it syncs both ways (a new folder, files both
# ways, a 300 KB file byte for byte), a second run has nothing to do, then changes on both sides
# go across; the password is in no file the run wrote, and in no log line.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=$(readlink -f "$1")
. "$(dirname "$0")/../../tools/tests/lib/free-port.sh"
T=$(mktemp -d /tmp/kr-dav-sync.XXXXXX)
chmod 755 "$T"
AP_PID=
cleanup() {
  [ -n "$AP_PID" ] && signal_job "$AP_PID"
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [ ! -x /usr/sbin/apache2 ] || [ ! -e /usr/lib/apache2/modules/mod_dav_fs.so ] || ! id www-data >/dev/null 2>&1; then
  echo "FAIL: apache2 with mod_dav_fs is missing (tools/install-deps installs it)"
  exit 1
fi

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
export KR_LOOPBACK_ONLY=1
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile"
P="/profile=$T/profile"
PASSWORD=Dav-Sync-Pw-5203
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$T/key.pem" -out "$T/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 2>/dev/null || { echo "FAIL: no certificate"; exit 1; }
chmod 644 "$T/key.pem"

A=$T/apache
R=$A/sroot
L=$T/left
mkdir -p "$A/lock" "$R/side" "$L/sub"
chown -R www-data:www-data "$A/lock" "$R"
M=/usr/lib/apache2/modules
PORT=$(free_port)
PLAIN=$(free_port)
# alice for the job; the self-test's default account for /test-sync.
{ echo "alice:$(openssl passwd -apr1 "$PASSWORD")"; echo "userid:$(openssl passwd -apr1 mint7leaf)"; } > "$A/users"
mkdir -p "$R/selftest"
chown www-data:www-data "$R/selftest"
cat > "$A/apache2.conf" <<CONF
ServerRoot $A
PidFile $A/apache2.pid
Listen 127.0.0.1:$PORT
Listen 127.0.0.1:$PLAIN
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
LoadModule socache_shmcb_module $M/mod_socache_shmcb.so
LoadModule ssl_module $M/mod_ssl.so
LoadModule dav_module $M/mod_dav.so
LoadModule dav_fs_module $M/mod_dav_fs.so
SSLSessionCache shmcb:$A/ssl_scache(512000)
<VirtualHost 127.0.0.1:$PORT>
  SSLEngine on
  SSLCertificateFile $T/cert.pem
  SSLCertificateKeyFile $T/key.pem
</VirtualHost>
DavLockDB $A/lock/DavLock
DocumentRoot $R
<Directory $R>
  Dav On
  Options None
  AllowOverride None
  AuthType Basic
  AuthName dav
  AuthUserFile $A/users
  Require valid-user
</Directory>
CONF
# Told its ports, apache2 ends when another program took one meanwhile: then it gets others.
listening=
for attempt in 1 2 3; do
  if [ "$attempt" -gt 1 ]; then
    old=$PORT PORT=$(free_port)
    old_plain=$PLAIN PLAIN=$(free_port)
    sed -i -e "s/127\.0\.0\.1:$old\b/127.0.0.1:$PORT/" -e "s/127\.0\.0\.1:$old_plain\b/127.0.0.1:$PLAIN/" "$A/apache2.conf"
  fi
  # Several processes, as a real server, so that a connection the client keeps open does not
  # hold its next one back for the keep-alive time; in a process group of its own, which its
  # stop signals whole.
  setsid /usr/sbin/apache2 -DFOREGROUND -f "$A/apache2.conf" > "$A/peer.log" 2>&1 &
  AP_PID=$!
  server_listens "$AP_PID" "$PORT" "$PLAIN" && { listening=1; break; }
  signal_job "$AP_PID"
  wait "$AP_PID" 2>/dev/null
  AP_PID=
done
[ -n "$listening" ] || { echo "FAIL: apache2 did not listen: $(cat "$A/peer.log" "$A/error.log" 2>/dev/null)"; exit 1; }

echo "hello left" > "$L/a.txt"
head -c 300000 /dev/urandom > "$L/sub/b.bin"
echo "from right" > "$R/side/r.txt"
chown www-data:www-data "$R/side/r.txt"
out=$(echo "$PASSWORD" | "$KRCLI" "$P" job-new W "/f1=$L" "/f2=https://127.0.0.1:$PORT/side" /userid2=alice \
  /password2=- /bad-certs2 2>&1)
echo "$out" | grep -q "Job 'W'" || fail "job-new: $out"
out=$("$KRCLI" "$P" sync W 2>&1) || fail "first sync gave $?: $out"
echo "$out" | grep -q "Synced OK: 4, Errors: 0" || fail "first sync: $out"
cmp -s "$L/sub/b.bin" "$R/side/sub/b.bin" || fail "b.bin differs on the server"
[ "$(cat "$L/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"

out=$("$KRCLI" "$P" sync W 2>&1) || fail "second sync gave $?: $out"
echo "$out" | grep -q "Changes: 0, Conflicts: 0" || fail "second sync was not quiet: $out"

sleep 1
echo "changed left" > "$L/a.txt"
echo "new right" > "$R/side/n.txt"
chown www-data:www-data "$R/side/n.txt"
rm "$L/r.txt"
out=$("$KRCLI" "$P" sync W 2>&1) || fail "third sync gave $?: $out"
echo "$out" | grep -q "Errors: 0" || fail "third sync: $out"
[ "$(cat "$R/side/a.txt")" = "changed left" ] || fail "the edit did not go right"
[ "$(cat "$L/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
[ -e "$R/side/r.txt" ] && fail "r.txt was not deleted on the server"

# The self-test: the URL is a machine setting (here the test's own registry), the account the
# built-in default; its own job syncs the file it makes into the folder.
KEY="$T/root/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
mkdir -p "$KEY"
printf '# test\nsz:TestSyncUrl="http:%%2F%%2F127.0.0.1:%s%%2Fselftest\n' "$PLAIN" > "$KEY/.values"
out=$("$KRCLI" /test-sync 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "/test-sync gave $rc: $out"
[ "$(cat "$R/selftest/test-sync.txt" 2>/dev/null)" = "Korvelan self-test" ] || fail "/test-sync synced nothing: $out"
folder=$(sed -n 's/^Self-test passed; its folder is //p' <<<"$out")
if [ -n "$folder" ]; then
  grep -rl --binary-files=text mint7leaf "$folder" && fail "the self-test's password is in a file it wrote"
  rm -rf "$folder"
fi

if grep -rl --binary-files=text "$PASSWORD" "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" "$L" \
  "$R" 2>/dev/null; then
  fail "the password is in a file the run wrote"
fi

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
