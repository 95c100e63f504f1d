#!/usr/bin/env bash
# Transfers to and from a network share: 1,000 files of 64 KiB and one file of 256 MiB uploaded
# to and downloaded from a private smbd on 127.0.0.1 through krfstool's shell (one connection,
# one put or get a file), against smbclient's mput and mget of the same files in the same run,
# timed by hyperfine. The goal is within 1.2x of smbclient. Every copy is checked with diff.
#
# A download through krfstool is synced to the disk before it takes its name, which smbclient's
# mget does not do; a third command, mget followed by a sync of its copies, shows that cost apart.
#
#   bench/smb_bench.sh KRFSTOOL      (RUNS=n, TMPDIR=... to change)
#
# The private smbd runs as root: without root or the samba packages the bench says so and ends.
set -euo pipefail

krfstool=$(readlink -f "${1:?the krfstool program}")
runs=${RUNS:-3}
smbd=/usr/sbin/smbd
if [ "$(id -u)" != 0 ] || [ ! -x "$smbd" ] || ! command -v smbclient >/dev/null || ! command -v hyperfine >/dev/null; then
  echo "smb_bench: skipped, the private smbd needs root, samba, smbclient and hyperfine"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-smb-bench-XXXXXX")
chmod 755 "$work"
smbd_pid=
cleanup() {
  if [ -n "$smbd_pid" ]; then
    kill -TERM "$smbd_pid" 2>/dev/null
    wait "$smbd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the server --------------------------------------------------------------------------------
s=$work/smbd
mkdir -p "$s"/{share,priv,lock,state,cache,pid,ncalrpc} "$work/home/.smb" "$work/home/.config"
chmod 755 "$s/share"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
pw=kr-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat >"$s/smb.conf" <<EOF
[global]
  workgroup = KRTEST
  netbios name = KRBENCH
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = $port
  disable netbios = yes
  multicast dns register = no
  disable spoolss = yes
  load printers = no
  printcap name = /dev/null
  server min protocol = SMB2
  rpc start on demand helpers = no
  private dir = $s/priv
  lock directory = $s/lock
  state directory = $s/state
  cache directory = $s/cache
  pid directory = $s/pid
  ncalrpc dir = $s/ncalrpc
  log file = $s/smbd.log
  passdb backend = tdbsam:$s/priv/passdb.tdb
[data]
  path = $s/share
  read only = no
EOF
# Both clients read the same client settings: SMB2 and later, no NetBIOS.
client_conf=$work/home/.smb/smb.conf
cat >"$client_conf" <<EOF
[global]
  workgroup = KRTEST
  client min protocol = SMB2
  disable netbios = yes
  name resolve order = host
  private dir = $work/home/.smb
  lock directory = $work/home/.smb
  state directory = $work/home/.smb
  cache directory = $work/home/.smb
  log file = $work/home/.smb/client.log
EOF
printf '%s\n%s\n' "$pw" "$pw" | smbpasswd -c "$s/smb.conf" -s -a root >/dev/null
setsid "$smbd" -F --no-process-group -s "$s/smb.conf" -d 0 >"$s/smbd.out" 2>&1 &
smbd_pid=$!
for _ in $(seq 1 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config KR_PLATFORM_ROOT=$work/platform
mkdir -p "$KR_PLATFORM_ROOT"

# ---- the data ------------------------------------------------------------------------------------
mkdir -p "$work/src/many" "$work/src/big" "$work/back"
for i in $(seq -w 1 1000); do head -c 65536 /dev/urandom >"$work/src/many/f$i"; done
head -c 256M /dev/urandom >"$work/src/big/big"
sync

# krfstool's shell script of one case: connect to the share's folder, then a put or a get of each
# file (the folder on the share is made first for the uploads).
script() { # direction set
  local dir=$1 set=$2
  local out=$work/$dir-$set.krfs
  {
    if [ "$dir" = up ]; then echo "md kr-$set"; fi
    echo "cd kr-$set"
    if [ "$dir" = up ]; then echo "lcd $work/src/$set"; else echo "lcd $work/back/kr-$set"; fi
    for f in $(ls "$work/src/$set"); do
      if [ "$dir" = up ]; then echo "put $f"; else echo "get $f"; fi
    done
    echo quit
  } >"$out"
  echo "$out"
}
kr() { "$krfstool" "smb://127.0.0.1:$port/data" root "$pw" <"$1" >/dev/null; }
sc() { smbclient -s "$client_conf" -p "$port" -U "root%$pw" //127.0.0.1/data -c "$1" >/dev/null; }
export -f kr sc
export krfstool work port pw client_conf

results=$work/results.md
: >"$results"
for set in many big; do
  up=$(script up "$set")
  down=$(script down "$set")
  hyperfine --shell bash --runs "$runs" --export-markdown "$work/up-$set.md" \
    --prepare "rm -rf '$s/share/kr-$set' '$s/share/sc-$set'; mkdir '$s/share/sc-$set'; sync" \
    -n "krfstool put ($set)" "kr '$up'" \
    -n "smbclient mput ($set)" "sc 'prompt off; lcd $work/src/$set; cd sc-$set; mput *'"
  cat "$work/up-$set.md" >>"$results"
  # The uploads are the server's copies the downloads read.
  kr "$up"
  mkdir -p "$s/share/sc-$set"
  sc "prompt off; lcd $work/src/$set; cd sc-$set; mput *"
  diff -r "$work/src/$set" "$s/share/kr-$set" && diff -r "$work/src/$set" "$s/share/sc-$set"
  hyperfine --shell bash --runs "$runs" --export-markdown "$work/down-$set.md" \
    --prepare "rm -rf '$work/back/kr-$set' '$work/back/sc-$set'; mkdir -p '$work/back/kr-$set' '$work/back/sc-$set'; sync" \
    -n "krfstool get ($set)" "kr '$down'" \
    -n "smbclient mget ($set)" "sc 'prompt off; lcd $work/back/sc-$set; cd sc-$set; mget *'" \
    -n "smbclient mget, then sync of the copies ($set)" \
    "sc 'prompt off; lcd $work/back/sc-$set; cd sc-$set; mget *' && sync $work/back/sc-$set/* $work/back/sc-$set"
  cat "$work/down-$set.md" >>"$results"
  kr "$down"
  diff -r "$work/src/$set" "$work/back/kr-$set"
  echo "smb_bench: the $set copies checked"
done
echo
echo "smb_bench results (goal: krfstool within 1.2x of smbclient)"
cat "$results"
