#!/usr/bin/env bash
# krfstool replicate from hostile servers, each a test peer on a free port of 127.0.0.1: SFTP
# (python3-asyncssh, tools/test-peers/asyncssh-server.py) and FTP (pyftpdlib,
# tools/test-peers/ftp-script.py) servers whose listings hold a name that would leave its folder,
# that list a file at 10 GB and send its 5 bytes, and an FTP data connection that ends early.
# Each replicate fails with the refusal's text, never says "All done", and writes no file: not
# under the hostile name, not under the final name of the short file, no temporary.
set -u
KRFSTOOL=$(readlink -f "$1")
PEERS=$(readlink -f "$(dirname "$0")/../../tools/test-peers")
T=$(mktemp -d /tmp/kr-hostile-peers.XXXXXX)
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
PASSWORD=Hostile-Pw-3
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

# <case> <scheme> <folder> <expected text> <peer options...>: a replicate of the folder that
# must fail.
refused() {
  local name=$1 scheme=$2 folder=$3 expected=$4
  shift 4
  mkdir -p "$T/$name/sroot/side" "$T/$name/dst"
  printf 'hello' > "$T/$name/sroot/side/good"
  if [ "$scheme" = sftp ]; then
    start_peer "$name" asyncssh-server.py --host-key "$T/host.pem" --password "$PASSWORD" --methods password \
      --sftp-root "$T/$name/sroot" --idle 600 "$@"
  else
    start_peer "$name" ftp-script.py --root "$T/$name/sroot" --user alice --password "$PASSWORD" "$@"
  fi
  [ -n "$PORT" ] || return
  local out rc=0
  out=$("$KRFSTOOL" replicate "$scheme://alice:$PASSWORD@127.0.0.1:$PORT$folder" "file://$T/$name/dst" 2>&1) || rc=$?
  [ $rc -ne 0 ] || fail "$name: replicate exited 0: $out"
  echo "$out" | grep -qF -- "$expected" || fail "$name: no \"$expected\" in: $out"
  if echo "$out" | grep -q "All done"; then fail "$name: replicate said All done: $out"; fi
  local written
  written=$(find "$T/$name/dst" -type f)
  [ -z "$written" ] || fail "$name: files were written: $written"
  if find "$T" -name up | grep -q .; then fail "$name: a file named up was written"; fi
}

refused sftp-name sftp /side 'Refused item name "../up" from the file system' --listed-name 2e2e2f7570
refused sftp-size sftp /side 'received 5 of 10737418240 bytes' --lie-size good=10737418240
mkdir -p "$T/ftp-name"
printf 'type=file;size=5;modify=20190305000000; good\r\ntype=file;size=1;modify=20190305000000; ../up\r\n' \
  > "$T/ftp-name/mlsd.txt"
refused ftp-name ftp /side 'Refused item name "../up" from the file system' --mlsd-file "$T/ftp-name/mlsd.txt" --listing-of side
refused ftp-size ftp /side 'received 5 of 10737418240 bytes' --lie-size good=10737418240
refused ftp-cut ftp /side 'received 2 of 5 bytes' --retr-cut 2

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
