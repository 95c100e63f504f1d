#!/usr/bin/env bash
# krcli with a side on sftp:// served by OpenSSH's sshd: a server of the test's own on a free port
# of 127.0.0.1 (its configuration, host key and authorized_keys in the test's folder), logged in
# as the test's own user with an encrypted key file whose passphrase is the side's password. A
# job made with /userid2=, /pk2=, /password2= and the server's pinned fingerprint in /hostkey2=
# syncs both ways (a new folder, files both ways, a 300 KB file byte for byte, a time, a Unix
# mode and a link kept), a second run has nothing to do, then changes on both sides go across.
# A job whose pin is another key's fails with both fingerprints, after one connection. First
# contact says which key it stored; after the server is given a new host key, a job without a pin
# is refused with the stored and the offered fingerprints and how to accept the new one, and
# job-update with that fingerprint in /hostkey2= makes it the stored key. No passphrase and
# nothing of the private key is in any file the runs wrote. Servers whose only host key is an
# Ed25519 or an ECDSA key (P-256, P-384, P-521) are reached, stored and checked the same way.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=$(readlink -f "$1")
. "$(dirname "$0")/../../tools/tests/lib/free-port.sh"
T=$(mktemp -d /tmp/kr-sftp-sshd.XXXXXX)
SSHD_PID=
cleanup() {
  [ -n "$SSHD_PID" ] && signal_job "$SSHD_PID" && wait "$SSHD_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/profile" "$T/left/sub" "$T/sroot/side" "$T/keys"
P="/profile=$T/profile"
PASSPHRASE=Key-Pass-5519
ME=$(id -un)

ssh-keygen -q -t rsa -b 2048 -N "" -C test-host -f "$T/keys/host" || { echo "FAIL: no host key"; exit 1; }
ssh-keygen -q -t rsa -b 2048 -a 4 -N "$PASSPHRASE" -C test-user -f "$T/keys/user" ||
  { echo "FAIL: no user key"; exit 1; }
cp "$T/keys/user.pub" "$T/keys/authorized_keys"
FINGERPRINT=$(ssh-keygen -l -E sha256 -f "$T/keys/host.pub" | awk '{print $2}')
OTHER=$(ssh-keygen -q -t rsa -b 2048 -N "" -f "$T/keys/other" && ssh-keygen -l -E sha256 -f "$T/keys/other.pub" |
  awk '{print $2}')

mkdir -p /run/sshd # the privilege separation folder sshd wants as root
cat > "$T/keys/sshd_config" <<EOF
ListenAddress 127.0.0.1
PidFile none
UsePAM no
StrictModes no
LogLevel VERBOSE
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
HostKey $T/keys/host
AuthorizedKeysFile $T/keys/authorized_keys
EOF

# listens_on PORT: how many times sshd's log told it listens on the port.
listens_on() { grep -c "Server listening on 127.0.0.1 port $1" "$T/sshd.log" 2>/dev/null; }
# sshd_listening PORT BEFORE: true once sshd's log tells it listens on the port, once more than
# BEFORE times, within ten seconds; false when it ended first or took longer, and then it is stopped.
sshd_listening() {
  for _ in $(seq 1 100); do
    [ "$(listens_on "$1")" -gt "$2" ] && return 0
    kill -0 "$SSHD_PID" 2>/dev/null || break
    sleep 0.1
  done
  signal_job "$SSHD_PID"
  wait "$SSHD_PID" 2>/dev/null
  SSHD_PID=
  return 1
}
# start_sshd PORT [CONFIG]: sshd on the port, its log appended to $T/sshd.log; false when it does
# not listen.
start_sshd() {
  local before
  before=$(listens_on "$1")
  /usr/sbin/sshd -D -e -f "${2:-$T/keys/sshd_config}" -p "$1" 2>> "$T/sshd.log" &
  SSHD_PID=$!
  sshd_listening "$1" "${before:-0}"
}
# rekey_sshd PORT: the running sshd reads its configuration, with the new host key, again: on
# SIGHUP it starts itself again, as the same process on the same port. The key a run stored is the
# key of the host and the port, so a changed key is met on that port only; of a stop and a new
# start the port would be free for as long as they take, and here it is free only while sshd
# execs itself again. When another program has it by then, the failure says which.
rekey_sshd() {
  local before
  before=$(listens_on "$1")
  signal_job "$SSHD_PID" HUP
  sshd_listening "$1" "$before" && return 0
  echo "FAIL: sshd did not listen again on port $1, where the changed key is to be met; on the port now:" \
    "$(ss -Hltnp "sport = :$1" 2>/dev/null); sshd's last lines: $(tail -5 "$T/sshd.log")"
  return 1
}
# A free port a moment ago; sshd is tried again on another when it was taken meanwhile.
for _ in 1 2 3 4 5; do
  PORT=$(free_port)
  start_sshd "$PORT" && break
done
[ -n "$SSHD_PID" ] || { echo "FAIL: sshd did not start: $(cat "$T/sshd.log")"; exit 1; }
URL="sftp://127.0.0.1:$PORT$T/sroot/side"
logins() { grep -c "Accepted publickey for $ME" "$T/sshd.log"; }
connections() { grep -c "Connection from 127.0.0.1" "$T/sshd.log"; }

echo "hello left" > "$T/left/a.txt"
head -c 300000 /dev/urandom > "$T/left/sub/b.bin"
echo "run me" > "$T/left/run.sh"
chmod 0751 "$T/left/run.sh"
ln -s a.txt "$T/left/link"
echo "from right" > "$T/sroot/side/r.txt"
touch -d @1600000000 "$T/left/a.txt"

out=$("$KRCLI" "$P" job-new S "/f1=$T/left" "/f2=$URL" "/userid2=$ME" "/pk2=$T/keys/user" \
  "/password2=$PASSPHRASE" "/hostkey2=$FINGERPRINT" 2>&1)
echo "$out" | grep -q "Job 'S': 'file://$T/left' <-> '$URL'" || fail "job-new: $out"
out=$("$KRCLI" "$P" sync S 2>&1) || fail "first sync gave $?: $out"
echo "$out" | grep -q "Synced OK: 6, Errors: 0" || fail "first sync: $out"
echo "$out" | grep -qF "You connected to this SFTP server for the first time, so Korvelan stores its Host Key $FINGERPRINT" ||
  fail "first contact does not say which key it stored: $out"
cmp -s "$T/left/sub/b.bin" "$T/sroot/side/sub/b.bin" || fail "b.bin differs on the server"
[ "$(cat "$T/left/r.txt" 2>/dev/null)" = "from right" ] || fail "r.txt did not come to the left"
[ "$(stat -c %Y "$T/sroot/side/a.txt")" = 1600000000 ] || fail "a.txt's time: $(stat -c %Y "$T/sroot/side/a.txt")"
[ "$(stat -c %a "$T/sroot/side/run.sh")" = 751 ] || fail "run.sh's mode: $(stat -c %a "$T/sroot/side/run.sh")"
[ "$(readlink "$T/sroot/side/link")" = a.txt ] || fail "the link is not a link to a.txt on the server"
[ "$(logins)" -ge 1 ] || fail "sshd let in no key: $(cat "$T/sshd.log")"

out=$("$KRCLI" "$P" sync S 2>&1) || fail "second sync gave $?: $out"
echo "$out" | grep -q "Changes: 0, Conflicts: 0" || fail "second sync was not quiet: $out"

echo "changed left" > "$T/left/a.txt"
echo "new right" > "$T/sroot/side/n.txt"
rm "$T/left/r.txt"
out=$("$KRCLI" "$P" sync S 2>&1) || fail "third sync gave $?: $out"
echo "$out" | grep -q "Synced OK: 3, Errors: 0" || fail "third sync: $out"
[ "$(cat "$T/sroot/side/a.txt")" = "changed left" ] || fail "the edit did not go right"
[ "$(cat "$T/left/n.txt" 2>/dev/null)" = "new right" ] || fail "n.txt did not come left"
[ -e "$T/sroot/side/r.txt" ] && fail "r.txt was not deleted on the server"

# Another key pinned: the job fails with both fingerprints and the switch, and is not retried.
mkdir -p "$T/left2"
"$KRCLI" "$P" job-new W "/f1=$T/left2" "/f2=$URL" "/userid2=$ME" "/pk2=$T/keys/user" \
  "/password2=$PASSPHRASE" "/hostkey2=$OTHER" > /dev/null 2>&1
before=$(connections)
out=$("$KRCLI" "$P" sync W 2>&1) && fail "a sync with another key pinned succeeded: $out"
echo "$out" | grep -qF "the SSH server's host key $FINGERPRINT is not the pinned $OTHER" ||
  fail "the pin's failure: $out"
echo "$out" | grep -qF "/hostkey2=" || fail "the failure names no switch: $out"
[ "$(($(connections) - before))" -eq 1 ] || fail "the pinned job connected $(($(connections) - before)) times"

# The server is given a new host key, on the same port.
ssh-keygen -q -t rsa -b 2048 -N "" -C test-host-2 -f "$T/keys/host2" || fail "no second host key"
NEW=$(ssh-keygen -l -E sha256 -f "$T/keys/host2.pub" | awk '{print $2}')
sed -i "s|^HostKey .*|HostKey $T/keys/host2|" "$T/keys/sshd_config"
rekey_sshd "$PORT" || exit 1
# N is a folder of the same account (user, host and port) that pins no key ("/hostkey2=").
mkdir -p "$T/left3" "$T/sroot/side-n" "$T/sroot/side-m"
"$KRCLI" "$P" job-new N "/f1=$T/left3" "/f2=$URL-n" "/userid2=$ME" "/pk2=$T/keys/user" "/password2=$PASSPHRASE" \
  /hostkey2= > /dev/null 2>&1
out=$("$KRCLI" "$P" sync N 2>&1) && fail "a sync to the re-keyed server without a pin succeeded: $out"
echo "$out" | grep -qF "The host key of this SSH server has changed" || fail "the changed key's refusal: $out"
echo "$out" | grep -qF "The key stored for it is $FINGERPRINT, the server offers $NEW" ||
  fail "the refusal does not name both keys: $out"
echo "$out" | grep -qF "krcli job-update <job> /hostkey2=<fingerprint>" || fail "the refusal does not say how to accept: $out"
# A new job of the same server is refused all the same: the learned key is not forgotten by itself.
"$KRCLI" "$P" job-delete N > /dev/null 2>&1
"$KRCLI" "$P" job-new N "/f1=$T/left3" "/f2=$URL-n" "/userid2=$ME" "/pk2=$T/keys/user" "/password2=$PASSPHRASE" \
  /hostkey2= > /dev/null 2>&1
out=$("$KRCLI" "$P" sync N 2>&1) && fail "a new job to the re-keyed server succeeded: $out"
# The new key given: it replaces the stored one, and the job syncs.
out=$("$KRCLI" "$P" job-update N "/hostkey2=$NEW" 2>&1)
out=$("$KRCLI" "$P" sync N 2>&1) || fail "the sync with the new key pinned gave $?: $out"
echo "$out" | grep -q "Errors: 0" || fail "the sync with the new key pinned: $out"
echo "$out" | grep -qF "The host key $NEW that this side pins replaces the key stored for this SFTP server, $FINGERPRINT" ||
  fail "the replacement is not told: $out"
# S is a folder of the same account: the new pin is its pin too.
out=$("$KRCLI" "$P" sync S 2>&1) || fail "S after the new key was pinned gave $?: $out"
# A job of that account that pins the old key again is refused with both fingerprints.
mkdir -p "$T/left4"
"$KRCLI" "$P" job-update S "/hostkey2=$FINGERPRINT" > /dev/null 2>&1
out=$("$KRCLI" "$P" sync S 2>&1) && fail "a sync with the old key pinned succeeded: $out"
echo "$out" | grep -qF "the SSH server's host key $NEW is not the pinned $FINGERPRINT" || fail "the old pin's refusal: $out"
# Without a pin the key stored now is taken, by a new job too.
"$KRCLI" "$P" job-new M "/f1=$T/left4" "/f2=$URL-m" "/userid2=$ME" "/pk2=$T/keys/user" "/password2=$PASSPHRASE" \
  /hostkey2= > /dev/null 2>&1
out=$("$KRCLI" "$P" sync M 2>&1) || fail "a job without a pin after the replacement gave $?: $out"

# A server whose only host key is an Ed25519 or an ECDSA key: the first contact stores it and
# says which, the sync goes through, a later run meets the stored key, and a new key of the same
# kind is refused naming both.
signal_job "$SSHD_PID" && wait "$SSHD_PID" 2>/dev/null
SSHD_PID=
for kind in "ed25519" "ecdsa 256" "ecdsa 384" "ecdsa 521"; do
  set -- $kind
  name=$1${2:-}
  ssh-keygen -q -t "$1" ${2:+-b "$2"} -N "" -f "$T/keys/host-$name" || { fail "no $name host key"; continue; }
  ssh-keygen -q -t "$1" ${2:+-b "$2"} -N "" -f "$T/keys/host-$name-2" || { fail "no second $name host key"; continue; }
  sed "s|^HostKey .*|HostKey $T/keys/host-$name|" "$T/keys/sshd_config" > "$T/keys/sshd_config-$name"
  KFP=$(ssh-keygen -l -E sha256 -f "$T/keys/host-$name.pub" | awk '{print $2}')
  KNEW=$(ssh-keygen -l -E sha256 -f "$T/keys/host-$name-2.pub" | awk '{print $2}')
  for _ in 1 2 3 4 5; do
    KPORT=$(free_port)
    start_sshd "$KPORT" "$T/keys/sshd_config-$name" && break
  done
  [ -n "$SSHD_PID" ] || { fail "sshd with the $name key did not start: $(tail -5 "$T/sshd.log")"; continue; }
  mkdir -p "$T/left-$name" "$T/sroot/side-$name"
  echo "over $name" > "$T/left-$name/k.txt"
  "$KRCLI" "$P" job-new "K$name" "/f1=$T/left-$name" "/f2=sftp://127.0.0.1:$KPORT$T/sroot/side-$name" \
    "/userid2=$ME" "/pk2=$T/keys/user" "/password2=$PASSPHRASE" > /dev/null 2>&1
  out=$("$KRCLI" "$P" sync "K$name" 2>&1) || fail "the sync with the $name host key gave $?: $out"
  echo "$out" | grep -qF "for the first time, so Korvelan stores its Host Key $KFP" ||
    fail "the first contact with the $name key: $out"
  [ "$(cat "$T/sroot/side-$name/k.txt" 2>/dev/null)" = "over $name" ] || fail "k.txt did not go over $name"
  echo "again $name" > "$T/left-$name/k2.txt"
  out=$("$KRCLI" "$P" sync "K$name" 2>&1) || fail "the second sync with the $name host key gave $?: $out"
  echo "$out" | grep -qF "for the first time" && fail "the stored $name key was not known again: $out"
  sed -i "s|^HostKey .*|HostKey $T/keys/host-$name-2|" "$T/keys/sshd_config-$name"
  rekey_sshd "$KPORT" || { fail "sshd with the new $name key did not start"; continue; }
  out=$("$KRCLI" "$P" sync "K$name" 2>&1) && fail "a new $name key was taken: $out"
  echo "$out" | grep -qF "The key stored for it is $KFP, the server offers $KNEW" ||
    fail "the new $name key's refusal does not name both: $out"
  signal_job "$SSHD_PID" && wait "$SSHD_PID" 2>/dev/null
  SSHD_PID=
done

# The key file is read where it lies: neither its passphrase nor its body is copied anywhere.
KEYLINE=$(sed -n 3p "$T/keys/user")
if grep -rlF --binary-files=text -e "$PASSPHRASE" -e "$KEYLINE" "$T/root" "$T/server" "$T/config" "$T/home" \
  "$T/profile" "$T/left" "$T/left2" "$T/left3" "$T/left4" "$T/sroot" 2>/dev/null; then
  fail "the passphrase or the key is in a file the run wrote"
fi

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
