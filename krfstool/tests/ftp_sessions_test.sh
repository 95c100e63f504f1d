#!/usr/bin/env bash
# krfstool over ftp:// and ftps:// against proftpd (run from the folder
# tools/test-peers/ftp-servers.sh unpacks it into) on a free port of 127.0.0.1 with a password
# login: a shell session fed through standard input (ls, info, put, get, mv, md, rmd, rm) and the
# one-shot commands (put, get, md, mv, rm, rmd) with their exit codes. Over ftps:// the server's
# certificate comes from the test CA, trusted through the root set a policy names, so the data
# connections resume the control connection's session as proftpd demands. The password shows in
# no output.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
tool="$(readlink -f "$1")"
peers="$(readlink -f "$(dirname "$0")/../../tools/test-peers")"
servers="$peers/ftp-servers"
. "$(dirname "$0")/../../tools/tests/lib/free-port.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/kr-fstool-ftp-XXXXXX")"
chmod 755 "$work" # proftpd looks up the user's home as that user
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

if [ ! -x "$servers/usr/sbin/proftpd" ] || ! id ftp >/dev/null 2>&1; then
  echo "FAIL: proftpd is missing (tools/install-deps unpacks it)"
  exit 1
fi
PASSWORD=Fstool-Ftp-Pw-42

# The test CA's server certificate, trusted by the client through the policy's root set.
ca="$work/ca"
{ bash "$peers/test-ca.sh" init "$ca" && bash "$peers/test-ca.sh" issue "$ca" server --ip 127.0.0.1; } >/dev/null \
  || { echo "FAIL: the test CA"; exit 1; }
mkdir -p "$KR_PLATFORM_ROOT/etc/korvelan/ca-sets"
cp "$ca/trust.pem" "$KR_PLATFORM_ROOT/etc/korvelan/ca-sets/TEST.pem"
policies="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Policies/Nerin Systems/Korvelan"
mkdir -p "$policies"
printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:SSLCustomRootCANames="TEST\n' \
  >"$policies/.values"

start_proftpd() { # <name> [tls]: PORT; serves $work/<name>/sroot, alice's home, its side writable
  local dir=$work/$1
  mkdir -p "$dir/sroot/side"
  chown ftp "$dir/sroot/side"
  PORT=0
  echo "alice:$(openssl passwd -6 "$PASSWORD"):$(id -u ftp):$(id -g ftp)::$dir/sroot:/bin/false" >"$dir/users"
  echo "ftp:x:$(id -g ftp):" >"$dir/groups"
  chmod 600 "$dir/users" "$dir/groups"
  cat >"$dir/proftpd.conf" <<CONF
ServerType standalone
DefaultAddress 127.0.0.1
SocketBindTight on
Port $PORT
UseIPv6 off
User ftp
Group ftp
ModulePath $servers/usr/lib/proftpd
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
    printf 'TLSEngine on\nTLSRequired on\nTLSRSACertificateFile %s\nTLSRSACertificateKeyFile %s\nTLSCertificateChainFile %s\n' \
      "$ca/server.pem" "$ca/server.key" "$ca/intermediate.pem" >>"$dir/proftpd.conf"
  fi
  # Told its port, proftpd ends when another program took it meanwhile: then it gets another.
  local attempt
  for attempt in 1 2 3; do
    PORT=$(free_port)
    sed -i "s/^Port .*/Port $PORT/" "$dir/proftpd.conf"
    "$servers/usr/sbin/proftpd" -n -q -c "$dir/proftpd.conf" >"$dir/peer.log" 2>&1 &
    pids+=($!)
    server_listens "$!" "$PORT" && return 0
    signal_job "$!"
  done
  fail "$1: proftpd did not listen on $PORT: $(cat "$dir/peer.log")"
  return 1
}

session() { # <name> <scheme> [tls]
  local name=$1 scheme=$2
  start_proftpd "$name" "${3:-}" || return
  local side="$work/$name/sroot/side" loc="$work/$name/local"
  local url="$scheme://alice:$PASSWORD@127.0.0.1:$PORT/side" shell=("$scheme://127.0.0.1:$PORT/side" alice "$PASSWORD")
  mkdir -p "$loc/down"
  printf 'alpha' >"$loc/a.txt"
  head -c 200000 /dev/urandom >"$loc/big.bin"
  printf 'on the server' >"$side/s.txt"

  # The shell: a folder, uploads, a listing, a rename, a download, deletions.
  input="ls\ninfo\nmd docs\nput $loc/a.txt\nput $loc/big.bin\nmv a.txt docs/moved.txt\ncd docs\nls\ncd ..\nls\nlcd $loc/down\nget s.txt\nget big.bin\nrm big.bin\nquit\n"
  run 0 "Connected OK: " "${shell[@]}"
  local p
  for p in "Total: 0 dirs, 1 files" "Remote dir created: /docs" "Total: 1 dirs, 2 files" \
           "Remote file deleted: /big.bin" "Exit krfstool"; do
    grep -qF -- "$p" <<<"$out" || fail "$name shell: no '$p' in: $out"
  done
  [ "$(cat "$side/docs/moved.txt" 2>/dev/null)" = "alpha" ] || fail "$name shell: put and mv: $out"
  [ "$(cat "$loc/down/s.txt" 2>/dev/null)" = "on the server" ] || fail "$name shell: get: $out"
  cmp -s "$loc/big.bin" "$loc/down/big.bin" || fail "$name shell: the 200 KB file came back different"
  [ ! -e "$side/big.bin" ] || fail "$name shell: rm left the file"
  # A failing command ends the script with the command's number (rm 7, rmd 8) and the server's text.
  input="rm nosuch.txt\nls\n"; run 7 "Cannot delete file '/nosuch.txt': Server says: " "${shell[@]}"
  grep -q "^Listing of" <<<"$out" && fail "$name shell: the script went on after a failing line"
  input="rmd docs\n"; run 8 "Cannot delete dir '/docs': Server says: " "${shell[@]}"
  [ -d "$side/docs" ] || fail "$name shell: rmd removed a folder that held a file"
  input="rm docs/moved.txt\nrmd docs\n"; run 0 "Remote dir deleted: /docs" "${shell[@]}"
  [ ! -e "$side/docs" ] || fail "$name shell: rmd left the folder"
  unset input

  # The one-shot commands, with the user and password in the URLs (the move's target too).
  run 0 "Uploading: $loc/a.txt => " put "$loc/a.txt" "$url"
  [ "$(cat "$side/a.txt" 2>/dev/null)" = "alpha" ] || fail "$name: one-shot put"
  run 0 "Folder created: " md "$url/made/"
  [ -d "$side/made" ] || fail "$name: one-shot md"
  run 0 "Moving " mv "$url/a.txt" "$url/made/b.txt"
  [ -f "$side/made/b.txt" ] && [ ! -e "$side/a.txt" ] || fail "$name: one-shot mv"
  run 0 "Done in " get "$url/made/b.txt" "$loc/got.txt"
  [ "$(cat "$loc/got.txt" 2>/dev/null)" = "alpha" ] || fail "$name: one-shot get"
  run 1 "Cannot GetInfo src: " get "$url/none.txt" "$loc/got.txt"
  [ "$(cat "$loc/got.txt")" = "alpha" ] || fail "$name: a failed get changed the existing file"
  run 0 "Removing file " rm "$url/made/b.txt"
  run 0 "Removing directory " rmd "$url/made"
  [ "$(ls -A "$side")" = "s.txt" ] || fail "$name: the side holds more than s.txt: $(ls -A "$side")"
}

session plain ftp
session tls ftps tls

[ "$fails" -eq 0 ] && echo "PASS" || echo "$fails failure(s)"
exit $((fails > 0))
