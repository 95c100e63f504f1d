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
. "$(dirname "$0")/../tools/private-smbd"
if ! private_smbd_usable || ! command -v hyperfine >/dev/null; then
  echo "smb_bench: skipped, the private smbd needs root, samba, smbclient and hyperfine"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kr-smb-bench-XXXXXX")
chmod 755 "$work"
cleanup() {
  private_smbd_stop
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the server: both clients read the same client settings ------------------------------------
mkdir -p "$work/home/.config"
private_smbd_start "$work/smbd" "$work/home"
s=$work/smbd
port=$SMB_PORT
pw=$SMB_PASSWORD
client_conf=$SMB_CLIENT_CONF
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
