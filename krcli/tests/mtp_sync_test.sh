#!/usr/bin/env bash
# krcli with a side on mtp://: the simulated portable device (a folder named by
# KR_MTP_SIMULATED, which the portable-devices layer serves in place of libmtp) with the storage
# Card. A job made with job-new /f2=mtp://My_Phone/Card/side syncs both ways (a new folder,
# files both ways, a 300 KB file byte for byte), then changes on both sides go across, an edit
# replaces a file on the device without leaving a temporary name behind; krfstool lists, reads
# and writes the device. Without the variable no device is attached (libmtp finds none) and the
# connect fails with the not-available text; without libmtp it says so; a wm:// side is an
# unknown file system.
set -u
KRCLI=$(readlink -f "$1")
KRFSTOOL=$(readlink -f "$2")
T=$(mktemp -d /tmp/kr-mtp-sync.XXXXXX)
trap 'rm -rf "$T"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
export KR_LOOPBACK_ONLY=1
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile"
P="/profile=$T/profile"

DEV=$T/devices
R=$DEV/phone/Card/side
L=$T/left
mkdir -p "$R" "$L/sub"
printf 'phone\tMy Phone\tblock=100000\n' > "$DEV/devices"
export KR_MTP_SIMULATED=$DEV

echo "hello left" > "$L/a.txt"
head -c 300000 /dev/urandom > "$L/sub/b.bin"
echo "from right" > "$R/r.txt"
out=$("$KRCLI" "$P" job-new M "/f1=$L" "/f2=mtp://My_Phone/Card/side" 2>&1)
echo "$out" | grep -q "Job 'M'" || fail "job-new: $out"
out=$("$KRCLI" "$P" sync M 2>&1) || fail "first sync gave $?: $out"
echo "$out" | grep -q "Synced OK: 4, Errors: 0" || fail "first sync: $out"
cmp -s "$L/sub/b.bin" "$R/sub/b.bin" || fail "b.bin differs on the device"
[ "$(cat "$L/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"

out=$("$KRCLI" "$P" sync M 2>&1) || fail "second sync gave $?: $out"
echo "$out" | grep -q "Changes: 0, Conflicts: 0" || fail "second sync was not quiet: $out"

echo "changed left" > "$L/a.txt"
echo "new right" > "$R/n.txt"
rm "$L/r.txt"
out=$("$KRCLI" "$P" sync M 2>&1) || fail "third sync gave $?: $out"
echo "$out" | grep -q "Errors: 0" || fail "third sync: $out"
[ "$(cat "$R/a.txt")" = "changed left" ] || fail "the edit did not go to the device"
[ "$(cat "$L/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
[ -e "$R/r.txt" ] && fail "r.txt was not deleted on the device"
find "$R" -name '*._krtmp' | grep -q . && fail "a temporary name was left on the device: $(find "$R" -name '*._krtmp')"

# krfstool over the device: a shell listing, a get and a put.
out=$(printf 'ls\nquit\n' | "$KRFSTOOL" "mtp://My_Phone/Card/side" 2>&1) || fail "krfstool ls gave $?: $out"
echo "$out" | grep -q "a.txt" || fail "krfstool ls: $out"
out=$("$KRFSTOOL" get "mtp://My_Phone/Card/side/a.txt" "$T/got.txt" 2>&1) || fail "krfstool get gave $?: $out"
[ "$(cat "$T/got.txt" 2>/dev/null)" = "changed left" ] || fail "krfstool get: $out"
echo "put by the tool" > "$T/up.txt"
out=$("$KRFSTOOL" put "$T/up.txt" "mtp://My_Phone/Card/side" 2>&1) || fail "krfstool put gave $?: $out"
[ "$(cat "$R/up.txt" 2>/dev/null)" = "put by the tool" ] || fail "krfstool put: $out"

# No device attached: libmtp finds none.
unset KR_MTP_SIMULATED
out=$(printf 'quit\n' | "$KRFSTOOL" "mtp://My_Phone/Card" 2>&1)
echo "$out" | grep -q "Device 'My_Phone' is not available" || fail "no device: $out"
# libmtp is opened only for a device: without a usable one (an empty file in its place) the
# program runs, and the connect says what is missing.
mkdir -p "$T/nolibmtp"
: > "$T/nolibmtp/libmtp.so.9"
out=$(printf 'quit\n' | LD_LIBRARY_PATH=$T/nolibmtp "$KRFSTOOL" "mtp://My_Phone/Card" 2>&1)
echo "$out" | grep -q "MTP devices cannot be reached: libmtp.so.9 cannot be loaded: .*file too short" ||
  fail "no libmtp: $out"
out=$(printf 'quit\n' | "$KRFSTOOL" "wm://Pocket_PC/Storage" 2>&1)
echo "$out" | grep -qi "Unknown file system" || fail "wm://: $out"

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
