#!/usr/bin/env bash
# krfstool over https:// WebDAV against Debian's apache2 (mod_dav_fs, mod_ssl, a Basic login) on
# a free port of 127.0.0.1: a shell session fed through standard input (ls, info, md, put, mv,
# get, rm, rmd) and the one-shot commands (put, get, md, mv, rm, rmd) with their exit codes, every
# copy checked byte for byte. The server's certificate comes from the test CA, trusted through
# the root set a policy names. The password shows in no output and in no file the runs wrote.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
tool="$(readlink -f "$1")"
peers="$(readlink -f "$(dirname "$0")/../../tools/test-peers")"
. "$(dirname "$0")/../../tools/tests/lib/free-port.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/kr-fstool-dav-XXXXXX")"
chmod 755 "$work"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do signal_job "$p"; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" KR_PLATFORM_ROOT="$work/root" HOME="$work/home" KR_LOOPBACK_ONLY=1
mkdir -p "$XDG_CONFIG_HOME" "$KR_PLATFORM_ROOT" "$HOME"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
out=""
run() { # <expected-rc> <grep-pattern> args... (standard input from $input when set)
  local want="$1" pattern="$2"; shift 2
  if [ -n "${input+x}" ]; then out="$(printf '%b' "$input" | "$tool" "$@" 2>&1)"; else out="$("$tool" "$@" 2>&1 </dev/null)"; fi
  local rc=$?
  [ "$rc" -eq "$want" ] || fail "krfstool $* gave $rc, expected $want; output: $out"
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$out"; then fail "krfstool $*: no '$pattern' in: $out"; fi
  if grep -qF -- "$PASSWORD" <<<"$out"; then fail "krfstool $*: the password shows: $out"; fi
}

M=/usr/lib/apache2/modules
if [ ! -x /usr/sbin/apache2 ] || [ ! -e $M/mod_dav_fs.so ] || [ ! -e $M/mod_ssl.so ] || ! id www-data >/dev/null 2>&1; then
  echo "FAIL: apache2 with mod_dav_fs and mod_ssl is missing (tools/install-deps installs it)"
  exit 1
fi
PASSWORD=Fstool-Dav-Pw-7731

ca="$work/ca"
{ bash "$peers/test-ca.sh" init "$ca" && bash "$peers/test-ca.sh" issue "$ca" server --ip 127.0.0.1; } >/dev/null \
  || { echo "FAIL: the test CA"; exit 1; }
chmod 644 "$ca/server.key"
mkdir -p "$KR_PLATFORM_ROOT/etc/korvelan/ca-sets"
cp "$ca/trust.pem" "$KR_PLATFORM_ROOT/etc/korvelan/ca-sets/TEST.pem"
policies="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Policies/Nerin Systems/Korvelan"
mkdir -p "$policies"
printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:SSLCustomRootCANames="TEST\n' \
  >"$policies/.values"

A=$work/apache
R=$A/sroot
side=$R/side
mkdir -p "$A/lock" "$side"
chown -R www-data:www-data "$A/lock" "$R"
PORT=$(free_port)
echo "alice:$(openssl passwd -apr1 "$PASSWORD")" >"$A/users"
cat >"$A/apache2.conf" <<CONF
ServerRoot $A
PidFile $A/apache2.pid
Listen 127.0.0.1:$PORT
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
  SSLCertificateFile $ca/server.pem
  SSLCertificateKeyFile $ca/server.key
  SSLCertificateChainFile $ca/intermediate.pem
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
# Told its port, apache2 ends when another program took it meanwhile: then it gets another.
listening=
for attempt in 1 2 3; do
  if [ "$attempt" -gt 1 ]; then
    old=$PORT PORT=$(free_port)
    sed -i "s/127\.0\.0\.1:$old\b/127.0.0.1:$PORT/" "$A/apache2.conf"
  fi
  /usr/sbin/apache2 -X -DFOREGROUND -f "$A/apache2.conf" >"$A/peer.log" 2>&1 &
  pids+=($!)
  server_listens "$!" "$PORT" && { listening=1; break; }
  signal_job "$!"
done
[ -n "$listening" ] || { echo "FAIL: apache2 did not listen: $(cat "$A/peer.log" "$A/error.log" 2>/dev/null)"; exit 1; }

loc="$work/local"
url="https://alice:$PASSWORD@127.0.0.1:$PORT/side" shell=("https://127.0.0.1:$PORT/side" alice "$PASSWORD")
mkdir -p "$loc/down"
printf 'alpha' >"$loc/a.txt"
head -c 300000 /dev/urandom >"$loc/big.bin"
printf 'on the server' >"$side/s.txt"
chown www-data:www-data "$side/s.txt"

# The shell: a folder, uploads, a listing, a rename, downloads, deletions.
input="ls\ninfo\nmd docs\nput $loc/a.txt\nput $loc/big.bin\nmv a.txt docs/moved.txt\ncd docs\nls\ncd ..\nls\nlcd $loc/down\nget s.txt\nget big.bin\nrm big.bin\nquit\n"
run 0 "Connected OK: " "${shell[@]}"
for p in "Total: 0 dirs, 1 files" "Remote dir created: /docs" "Total: 1 dirs, 2 files" \
         "Remote file deleted: /big.bin" "Exit krfstool"; do
  grep -qF -- "$p" <<<"$out" || fail "shell: no '$p' in: $out"
done
[ "$(cat "$side/docs/moved.txt" 2>/dev/null)" = "alpha" ] || fail "shell: put and mv: $out"
[ ! -e "$side/a.txt" ] || fail "shell: mv left the source"
[ "$(cat "$loc/down/s.txt" 2>/dev/null)" = "on the server" ] || fail "shell: get: $out"
cmp -s "$loc/big.bin" "$loc/down/big.bin" || fail "shell: the 300 KB file came back different"
[ ! -e "$side/big.bin" ] || fail "shell: rm left the file"
# A failing command ends the script with the command's number (rm 7, rmd 8).
input="rm nosuch.txt\nls\n"; run 7 "Cannot delete file '/nosuch.txt'" "${shell[@]}"
grep -q "^Listing of" <<<"$out" && fail "shell: the script went on after a failing line"
input="rmd docs\n"; run 8 "Cannot delete dir '/docs'" "${shell[@]}"
[ -f "$side/docs/moved.txt" ] || fail "shell: rmd of a folder that held a file took the file"
input="rm docs/moved.txt\nrmd docs\n"; run 0 "Remote dir deleted: /docs" "${shell[@]}"
[ ! -e "$side/docs" ] || fail "shell: rmd left the folder"
# A wrong password: the server's refusal ends the script with the listing's number (ls 1), and
# the password shows no more than the right one.
wrong=Wrong-Dav-Pw-1
out="$(printf 'ls\nquit\n' | timeout 120 "$tool" "https://127.0.0.1:$PORT/side" alice "$wrong" 2>&1)"; rc=$?
[ "$rc" -eq 1 ] || fail "a wrong password gave $rc, expected 1: $out"
grep -qF "Incorrect Basic auth UserID or Password" <<<"$out" || fail "a wrong password: no refusal in: $out"
grep -q "^Total: " <<<"$out" && fail "a wrong password listed the folder: $out"
grep -qF -- "$wrong" <<<"$out" && fail "the wrong password shows: $out"
unset input

# The one-shot commands, with the user and password in the URLs (the move's target too).
run 0 "Uploading: $loc/big.bin => " put "$loc/big.bin" "$url"
cmp -s "$loc/big.bin" "$side/big.bin" || fail "one-shot put: the 300 KB file differs on the server"
run 0 "Folder created: " md "$url/made/"
[ -d "$side/made" ] || fail "one-shot md"
run 0 "Moving " mv "$url/big.bin" "$url/made/b.bin"
[ -f "$side/made/b.bin" ] && [ ! -e "$side/big.bin" ] || fail "one-shot mv"
run 0 "Done in " get "$url/made/b.bin" "$loc/got.bin"
cmp -s "$loc/big.bin" "$loc/got.bin" || fail "one-shot get: the copy differs"
run 1 "Cannot GetInfo src: " get "$url/none.txt" "$loc/got.bin"
cmp -s "$loc/big.bin" "$loc/got.bin" || fail "a failed get changed the existing file"
run 0 "Removing file " rm "$url/made/b.bin"
run 0 "Removing directory " rmd "$url/made"
[ "$(ls -A "$side")" = "s.txt" ] || fail "the side holds more than s.txt: $(ls -A "$side")"

# The password is in no file krfstool wrote (profile, settings, logs, downloads).
leaks=$(grep -rlF -- "$PASSWORD" "$XDG_CONFIG_HOME" "$KR_PLATFORM_ROOT" "$HOME" "$loc" 2>/dev/null)
[ -z "$leaks" ] || fail "the password is in: $leaks"

[ "$fails" -eq 0 ] && echo "PASS" || echo "$fails failure(s)"
exit $((fails > 0))
