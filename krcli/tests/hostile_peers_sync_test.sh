#!/usr/bin/env bash
# krcli sync with a side on a hostile server, each a test peer on a free port of 127.0.0.1: SFTP
# (python3-asyncssh, tools/test-peers/asyncssh-server.py) and FTP (pyftpdlib,
# tools/test-peers/ftp-script.py) servers that list a file at 10 GB and send its 5 bytes, cut a
# RETR short, or list a name that would leave its folder. The sync counts the error or fails
# with the refusal's text; no file comes to the local side, under any name, nor a temporary.
set -u
KRCLI=$(readlink -f "$1")
PEERS=$(readlink -f "$(dirname "$0")/../../tools/test-peers")
T=$(mktemp -d /tmp/kr-hostile-sync.XXXXXX)
cleanup() {
  exec 9>&- 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
export KR_LOOPBACK_ONLY=1
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home"
PASSWORD=Hostile-Sync-Pw-5
openssl genrsa -traditional -out "$T/host.pem" 2048 2>/dev/null || { echo "FAIL: no host key"; exit 1; }

start_peer() { # <case> <program> <options...>: PORT
  local name=$1 program=$2
  shift 2
  exec 9>&-
  wait 2>/dev/null
  exec 9> >(/usr/bin/python3 "$PEERS/$program" "$@" > "$T/$name/peer.log" 2>&1)
  PORT=
  for _ in $(seq 1 100); do
    PORT=$(sed -n 's/^PORT //p' "$T/$name/peer.log")
    [ -n "$PORT" ] && break
    sleep 0.1
  done
  [ -n "$PORT" ] || fail "$name: the peer did not start: $(cat "$T/$name/peer.log")"
}

# <case> <scheme> <expected text> <peer options...>: a sync from the hostile side.
hostile() {
  local name=$1 scheme=$2 expected=$3
  shift 3
  mkdir -p "$T/$name/sroot/side" "$T/$name/left" "$T/$name/profile"
  printf 'hello' > "$T/$name/sroot/side/good"
  if [ "$scheme" = sftp ]; then
    start_peer "$name" asyncssh-server.py --host-key "$T/host.pem" --password "$PASSWORD" --methods password \
      --sftp-root "$T/$name/sroot" --idle 600 "$@"
  else
    start_peer "$name" ftp-script.py --root "$T/$name/sroot" --user alice --password "$PASSWORD" "$@"
  fi
  [ -n "$PORT" ] || return
  local P="/profile=$T/$name/profile" out
  "$KRCLI" "$P" job-new H "/f1=$T/$name/left" "/f2=$scheme://127.0.0.1:$PORT/side" /userid2=alice \
    "/password2=$PASSWORD" > /dev/null 2>&1
  out=$("$KRCLI" "$P" sync H 2>&1)
  echo "$out" | grep -qF -- "$expected" || fail "$name: no \"$expected\" in: $out"
  if echo "$out" | grep -q "Synced OK: [0-9]*, Errors: 0"; then fail "$name: the sync had no error: $out"; fi
  local written
  written=$(find "$T/$name/left" -mindepth 1 ! -path "$T/$name/left/_krdata_*")
  [ -z "$written" ] || fail "$name: the local side holds: $written"
  if find "$T" -name up | grep -q .; then fail "$name: a file named up was written"; fi
}

hostile sftp-size sftp 'received 5 of 10737418240 bytes' --lie-size good=10737418240
hostile sftp-name sftp 'Refused item name "../up" from the file system' --listed-name 2e2e2f7570
hostile ftp-size ftp 'received 5 of 10737418240 bytes' --lie-size good=10737418240
hostile ftp-cut ftp 'received 2 of ' --retr-cut 2
mkdir -p "$T/ftp-name"
printf 'type=file;size=5;modify=20190305000000; good\r\ntype=file;size=1;modify=20190305000000; ../up\r\n' \
  > "$T/ftp-name/mlsd.txt"
hostile ftp-name ftp 'Refused item name "../up" from the file system' --mlsd-file "$T/ftp-name/mlsd.txt" \
  --listing-of side

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
