#!/usr/bin/env bash
# A copy over a kept file killed at each rename of its run, as krcli runs it: the right side on a
# local folder (krcli killed), on a kr-server (the server killed) and on OpenSSH's SFTP server (its
# sftp-server killed), each process under strace with a SIGKILL injected at its k-th rename, for
# every k the run has. The job keeps replaced files (the default) and resolves conflicts by the
# right side, so a kill between the two renames of the copy, which leaves the name empty on the
# right with the old file in its _saved_, must not come back as a conflict that deletes the new
# file on the left. After every kill the next run ends 0 with no conflict, both sides hold the new
# content, the right's _saved_ the old one, its state folder no temporary of the copy, and the run
# after it has nothing to do.
# Arguments: krcli, kr-server.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=$(readlink -f "$1")
KRSERVER=$(readlink -f "$2")
command -v strace >/dev/null || { echo "SKIP: no strace (tools/install-deps installs it)"; exit 77; }
T=$(mktemp -d /tmp/kr-cut-copy.XXXXXX)
SERVER_PID=
SSHD_PID=
cleanup() {
  stop_server
  [ -n "$SSHD_PID" ] && signal_job "$SSHD_PID" && wait "$SSHD_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
. "$(dirname "$0")/lib/krserver.sh"

export KR_PLATFORM_ROOT=$T/root XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$T/root" "$T/config" "$T/home" "$T/profile"
P="/profile=$T/profile"
# A process under strace cannot run the leak checker.
TRACED_ENV="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# traced WHEN SYSCALLS OUT COMMAND...: COMMAND under strace, killed at the WHEN-th of its SYSCALLS
# (never with 0); the calls it made go to OUT.
traced() {
  local when=$1 calls=$2 out=$3
  shift 3
  local inject=()
  [ "$when" -gt 0 ] && inject=(-e "inject=$calls:signal=SIGKILL:when=$when")
  env "$TRACED_ENV" strace -f -qq --seccomp-bpf -o "$out" -e "trace=$calls" "${inject[@]}" "$@"
}
# The calls of a trace, one per line, without the halves strace splits.
calls_in() { grep -a -c -E "^[0-9]+ +[a-z0-9]+\(" "$1" 2>/dev/null; }

# ---- the servers ---------------------------------------------------------------------------------
S=$T/krserver
mkdir -p "$S/data"
KR_PW=Cut-Copy-Pw-41
FILE_PORT=
# start_server WHEN: kr-server, under strace killed at the WHEN-th rename after its start (none
# with 0); STARTED is the number of renames its start makes (its local socket's).
STARTED=0
start_server() {
  : >"$S/server.log"
  local when=0
  [ "$1" -gt 0 ] && when=$((STARTED + $1))
  KR_SERVER_PROFILE=$S/profile KR_PLATFORM_ROOT=$S/root traced "$when" renameat "$T/server.trace" "$KRSERVER" \
    >"$S/server.log" 2>&1 &
  SERVER_PID=$!
  krserver_started "$S/server.log" "$SERVER_PID" || return 1
  [ "$1" -gt 0 ] || STARTED=$(calls_in "$T/server.trace")
}
# The server is killed below the shell that runs strace (strace then ends with it).
stop_server() {
  [ -n "$SERVER_PID" ] || return 0
  local tracer server
  # The children of a number that is no longer the job's would be another program's.
  if job_running "$SERVER_PID"; then
    for tracer in $(pgrep -P "$SERVER_PID"); do
      for server in $(pgrep -P "$tracer"); do kill -KILL "$server" 2>/dev/null; done
    done
  fi
  wait "$SERVER_PID" 2>/dev/null
  SERVER_PID=
}
for _ in 1 2 3 4 5; do
  krserver_profile "$S" "$KR_PW"
  start_server 0 && break
  stop_server
done
[ -n "$SERVER_PID" ] || { echo "FAIL: kr-server did not start: $(cat "$S/server.log")"; exit 1; }

# sshd of the test's own, logged in with a key; its SFTP subsystem is sftp-server under strace,
# the first session after "$T/inject" names a rename killed at it (each rename of the server is a
# link of the new name, then the unlink of the old one); the run's reconnection goes on unkilled.
SFTP_CALLS=link,linkat,rename,renameat,renameat2
mkdir -p "$T/keys" "$T/sroot/side" /run/sshd
ssh-keygen -q -t rsa -b 2048 -N "" -f "$T/keys/host" || { echo "FAIL: no host key"; exit 1; }
ssh-keygen -q -t rsa -b 2048 -N "" -f "$T/keys/user" || { echo "FAIL: no user key"; exit 1; }
cp "$T/keys/user.pub" "$T/keys/authorized_keys"
cat >"$T/keys/sftp-server" <<EOF
#!/bin/sh
when=\$(cat "$T/inject" 2>/dev/null || echo 0)
if [ "\$when" -gt 0 ]; then
  echo 0 >"$T/inject"
  exec strace -f -qq --seccomp-bpf -o "$T/sftp.trace.\$\$" -e trace=$SFTP_CALLS -e inject=link:signal=SIGKILL:when=\$when /usr/lib/openssh/sftp-server
fi
exec strace -f -qq --seccomp-bpf -o "$T/sftp.trace.\$\$" -e trace=$SFTP_CALLS /usr/lib/openssh/sftp-server
EOF
chmod 755 "$T/keys/sftp-server"
cat >"$T/keys/sshd_config" <<EOF
ListenAddress 127.0.0.1
PidFile none
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp $T/keys/sftp-server
HostKey $T/keys/host
AuthorizedKeysFile $T/keys/authorized_keys
EOF
SSH_PORT=
for _ in 1 2 3 4 5; do
  SSH_PORT=$(free_port)
  /usr/sbin/sshd -D -e -f "$T/keys/sshd_config" -p "$SSH_PORT" 2>>"$T/sshd.log" &
  SSHD_PID=$!
  for _ in $(seq 1 100); do
    grep -q "Server listening on 127.0.0.1 port $SSH_PORT" "$T/sshd.log" && break
    kill -0 "$SSHD_PID" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "Server listening on 127.0.0.1 port $SSH_PORT" "$T/sshd.log" && break
  signal_job "$SSHD_PID"
  wait "$SSHD_PID" 2>/dev/null
  SSHD_PID=
done
[ -n "$SSHD_PID" ] || { echo "FAIL: sshd did not start: $(cat "$T/sshd.log")"; exit 1; }
HOSTKEY=$(ssh-keygen -l -E sha256 -f "$T/keys/host.pub" | awk '{print $2}')

# ---- the rounds ----------------------------------------------------------------------------------
# The right side of each kind: its URL, the folder its files lie in, its switches.
right_url() {
  case $1 in
  local) echo "$T/right-local" ;;
  krtp) echo "krtp://admin:$KR_PW@127.0.0.1:$FILE_PORT/file://$S/data" ;;
  sftp) echo "sftp://127.0.0.1:$SSH_PORT$T/sroot/side" ;;
  esac
}
right_dir() {
  case $1 in
  local) echo "$T/right-local" ;;
  krtp) echo "$S/data" ;;
  sftp) echo "$T/sroot/side" ;;
  esac
}
# A run whose server was killed gives up at once instead of waiting for it to come back.
right_switches() {
  case $1 in
  krtp) echo "/reconnect-secs=1" ;;
  sftp) echo "/reconnect-secs=1 /userid2=$(id -un) /pk2=$T/keys/user /hostkey2=$HOSTKEY" ;;
  esac
}

# run_cut KIND WHEN: one sync of the kind's job with the kill at the WHEN-th rename of the side's
# process (0: no kill); the calls the process made are counted into COUNTED.
COUNTED=0
run_cut() {
  local kind=$1 when=$2
  rm -f "$T"/*.trace "$T"/sftp.trace.*
  case $kind in
  local)
    traced "$when" renameat "$T/krcli.trace" "$KRCLI" "$P" sync "C$kind" >"$T/cut.out" 2>&1
    COUNTED=$(calls_in "$T/krcli.trace")
    ;;
  krtp)
    stop_server
    start_server "$when" || fail "krtp: kr-server did not start under strace" "$(cat "$S/server.log")"
    "$KRCLI" "$P" sync "C$kind" >"$T/cut.out" 2>&1
    stop_server
    COUNTED=$(($(calls_in "$T/server.trace") - STARTED))
    start_server 0 || fail "krtp: kr-server did not start again" "$(cat "$S/server.log")"
    ;;
  sftp)
    echo "$when" >"$T/inject"
    "$KRCLI" "$P" sync "C$kind" >"$T/cut.out" 2>&1
    echo 0 >"$T/inject"
    COUNTED=0
    for f in "$T"/sftp.trace.*; do
      [ -f "$f" ] && COUNTED=$((COUNTED + $(grep -a -c -E "^[0-9]+ +link\(" "$f")))
    done
    ;;
  esac
}

# The copy temporaries of a state folder: 32 hexadecimal digits and a suffix. A job log's upload
# that a kill cut is not among them: the next log written there takes its names again (a run
# with nothing to do writes none).
temps_in() {
  find "$1/_krdata_" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{32}(\.[^/]*)?' \
    ! -name '*.log' 2>/dev/null
}

for kind in local krtp sftp; do
  L=$T/left-$kind
  R=$(right_dir "$kind")
  mkdir -p "$L" "$R"
  for i in $(seq 1 6); do echo "file $i of $kind" >"$L/f$i.txt"; done
  out=$("$KRCLI" "$P" job-new "C$kind" "/f1=$L" "/f2=$(right_url "$kind")" /autoresolve=right \
    $(right_switches "$kind") 2>&1)
  grep -q "Job 'C$kind'" <<<"$out" || { fail "$kind: job-new" "$out"; continue; }
  out=$("$KRCLI" "$P" sync "C$kind" 2>&1) || { fail "$kind: the first sync gave $?" "$out"; continue; }
  # A run without a kill tells how many renames a round's run makes on the side.
  version=1
  old="file 1 of $kind"
  renames=0
  for when in $(seq 0 40); do
    [ "$when" -gt 0 ] && [ "$when" -gt "$renames" ] && break
    version=$((version + 1))
    new="version $version of f1 in $kind, longer than the one before it $(printf '%*s' "$version" '')"
    printf '%s\n' "$new" >"$L/f1.txt"
    touch -d "@$((1600000000 + version * 100))" "$L/f1.txt"
    run_cut "$kind" "$when"
    [ "$when" -eq 0 ] && renames=$COUNTED
    what="$kind, killed at rename $when of $renames"
    out=$("$KRCLI" "$P" sync "C$kind" 2>&1)
    rc=$?
    if [ "$rc" -ne 0 ] || grep -q "Conflict:" <<<"$out"; then
      fail "$what: the next run gave $rc" "$(cat "$T/cut.out"; echo ---; echo "$out")"
    fi
    [ "$(cat "$L/f1.txt" 2>/dev/null)" = "$new" ] || fail "$what: the left lost the new file"
    [ "$(cat "$R/f1.txt" 2>/dev/null)" = "$new" ] || fail "$what: the right does not hold the new file" "$out"
    [ "$(cat "$R/_krdata_/_saved_/f1.txt" 2>/dev/null)" = "$old" ] ||
      fail "$what: the right's _saved_ does not hold the old file" "$(ls -la "$R/_krdata_/_saved_" 2>&1)"
    for i in $(seq 2 6); do
      [ "$(cat "$R/f$i.txt" 2>/dev/null)" = "file $i of $kind" ] || fail "$what: f$i.txt is not as it was"
    done
    left=$(temps_in "$R")
    [ -z "$left" ] || fail "$what: copy temporaries stay in the state folder" "$left"
    out=$("$KRCLI" "$P" sync "C$kind" 2>&1)
    grep -q "Analysis summary: Changes: 0, Conflicts: 0" <<<"$out" || fail "$what: the run after it was not quiet" "$out"
    old=$new
  done
  [ "$renames" -ge 4 ] || fail "$kind: a run renamed only $renames times on the side"
  echo "$kind: $renames renames, each killed once"
done

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
