#!/usr/bin/env bash
# The README's "Backing up to another computer", step by step, on this computer alone: the
# programs installed into a staging folder, the accounts, the server in the console, its web UI,
# a krtp job of the administrator, a krtps backup of a home user with the printed fingerprint
# pinned, and WebDAV switched on. Where the README names the machine's own folders and ports, the
# test uses a temporary folder and free ports on 127.0.0.1. Argument: the build folder.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
BUILD=$(readlink -f "$1")
T=$(mktemp -d /tmp/kr-readme.XXXXXX)
KRSERVER_PID=
cleanup() {
  [ -n "$KRSERVER_PID" ] && signal_job "$KRSERVER_PID" KILL
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$T/console.out" ] && { echo "--- console:"; tail -40 "$T/console.out"; }
  exit 1
}
. "$(dirname "$0")/../../tools/tests/lib/krserver.sh"

# 1. Install, into a staging folder, and use what was installed.
DESTDIR=$T/stage cmake --install "$BUILD" --prefix /usr/local >"$T/install.out" 2>&1 || {
  cat "$T/install.out"
  fail "cmake --install failed"
}
for f in bin/kr-server bin/krcli bin/krfstool bin/korvelan bin/krexplorer bin/runpad bin/kr-runner bin/ner-fonts.conf \
  share/korvelan/nerres/korvelan share/korvelan/html-templates lib/systemd/system/korvelan-server.service; do
  [ -e "$T/stage/usr/local/$f" ] || fail "the installation holds no $f"
done
grep -qx 'ExecStart=/usr/local/bin/kr-server /service' "$T/stage/usr/local/lib/systemd/system/korvelan-server.service" ||
  fail "the installed unit does not start /usr/local/bin/kr-server /service"
export PATH=$T/stage/usr/local/bin:$PATH
# The server's profile and the machine's folders of both computers, below the test's folder.
export KR_SERVER_PROFILE=$T/server KR_PLATFORM_ROOT=$T/platform
mkdir -p "$KR_SERVER_PROFILE" "$KR_PLATFORM_ROOT" "$T/srv/backup" "$T/me/Documents/sub" "$T/me/config"
KRCLI=$T/stage/usr/local/bin/krcli
# Every step is bounded: a step that hangs fails the test instead of holding it.
krcli() { timeout 600 env HOME="$T/me" XDG_CONFIG_HOME="$T/me/config" "$KRCLI" "$@"; }

kr-server --help >"$T/help.out" || fail "kr-server --help failed"
grep -q 'nomed:<user_id>' "$T/help.out" || fail "the usage does not tell of nomed:"
[ -z "$(ls -A "$KR_SERVER_PROFILE")" ] || fail "kr-server --help wrote into the profile: $(ls -A "$KR_SERVER_PROFILE")"

# 2. The accounts, passwords from standard input.
printf 'Admin-Pass-31\n' | kr-server /set-admin=nomed:admin1: >"$T/a.out" 2>&1 || fail "set-admin: $(cat "$T/a.out")"
grep -q 'Updated Admin admin1' "$T/a.out" || fail "set-admin said: $(cat "$T/a.out")"
printf 'Alice-Pass-32\n' | kr-server /set-user=nomed:alice: /home="$T/srv/backup/alice" >"$T/u.out" 2>&1 ||
  fail "set-user: $(cat "$T/u.out")"
[ -d "$T/srv/backup/alice" ] || fail "the home folder was not made"

# 3. Ports in settings.tix (free ones here), then the console.
S=$KR_SERVER_PROFILE/settings.tix
[ -f "$S" ] || fail "no settings.tix after the account commands"
# Each start of the server is told new ports: one it had before may have gone to another program
# while it was stopped.
new_ports() {
  FILE=$(free_port) MANAGE=$(free_port) WEB=$(free_port) DAV=$(free_port)
  KRSERVER_PORTS=("$FILE" "$MANAGE" "$WEB")
  grep -q '^DavServer = Yes' "$S" && KRSERVER_PORTS+=("$DAV")
  sed -i "s/^KrtpFilePort = .*/KrtpFilePort = $FILE/; s/^KrtpManagePort = .*/KrtpManagePort = $MANAGE/;
          s/^WebUiPort = .*/WebUiPort = $WEB/; s/^DavPort = .*/DavPort = $DAV/" "$S"
}
start_server() {
  krserver_start new_ports "$T/console.out" kr-server /console || fail "kr-server did not start"
}
stop_server() {
  signal_job "$KRSERVER_PID" INT
  for _ in $(seq 1 240); do
    job_running "$KRSERVER_PID" || break
    sleep 0.5
  done
  job_running "$KRSERVER_PID" && fail "the console mode did not end within two minutes of Ctrl-C"
  local rc=0
  wait "$KRSERVER_PID" || rc=$?
  KRSERVER_PID=
  [ "$rc" = 0 ] || fail "the console mode ended with $rc"
}
start_server
PIN=$(sed -n 's/.*=== SSL: certificate .* SHA-256 fingerprint \([0-9A-F:]*\) ===.*/\1/p' "$T/console.out" | head -1)
[ -n "$PIN" ] || fail "no fingerprint line"

# 4. The web UI asks for a login and lets the administrator in.
code=$(curl -s -L -o /dev/null -w '%{http_code}' --max-time 30 "http://127.0.0.1:$WEB/")
[ "$code" = 401 ] || fail "the web UI answered $code without a login"
code=$(curl -s -L -o /dev/null -w '%{http_code}' --max-time 30 --digest -u admin1:Admin-Pass-31 "http://127.0.0.1:$WEB/")
[ "$code" = 200 ] || fail "the web UI answered $code to the administrator"

# 5. The administrator's krtp job into a folder of the server, made by the job.
echo "from the laptop" >"$T/me/Documents/a.txt"
echo "deeper" >"$T/me/Documents/sub/b.txt"
printf 'Admin-Pass-31\n' | krcli job-new Docs /f1="$T/me/Documents" \
  /f2="krtp://127.0.0.1:$FILE/file://$T/srv/backup/docs" /userid2=admin1 /password2=- /create-if-not-found=yes \
  >"$T/j1.out" 2>&1 || true
grep -q "Job 'Docs': " "$T/j1.out" || fail "job-new Docs: $(cat "$T/j1.out")"
krcli sync Docs >"$T/s1.out" 2>&1
grep -q 'Errors: 0' "$T/s1.out" || fail "sync Docs: $(tail -20 "$T/s1.out")"
cmp -s "$T/me/Documents/sub/b.txt" "$T/srv/backup/docs/sub/b.txt" || fail "the administrator's job copied nothing"

# 6. The home user's backup over krtps, the printed fingerprint pinned.
printf 'Alice-Pass-32\n' | krcli job-new Mine /f1="$T/me/Documents" \
  /f2="krtps://127.0.0.1:$FILE/qhome://S0/alice/docs" /userid2=alice /password2=- /dir=ltor \
  /certpin2="$PIN" /create-if-not-found=yes >"$T/j2.out" 2>&1 || true
grep -q "Job 'Mine': " "$T/j2.out" || fail "job-new Mine: $(cat "$T/j2.out")"
krcli sync Mine >"$T/s2.out" 2>&1
grep -q 'Errors: 0' "$T/s2.out" || fail "sync Mine: $(tail -20 "$T/s2.out")"
cmp -s "$T/me/Documents/a.txt" "$T/srv/backup/alice/docs/a.txt" || fail "the home user's backup copied nothing"
# A backup goes one way: what appears on the server stays there.
echo "server only" >"$T/srv/backup/alice/docs/late.txt"
krcli sync Mine >"$T/s3.out" 2>&1
grep -q 'Errors: 0' "$T/s3.out" || fail "sync Mine again: $(tail -20 "$T/s3.out")"
[ ! -e "$T/me/Documents/late.txt" ] || fail "a backup brought a file back"
# The form of the home's top names what to write.
printf 'Alice-Pass-32\n' | krcli job-new Top /f1="$T/me/Documents" /f2="krtp://127.0.0.1:$FILE/qhome://S0" \
  /userid2=alice /password2=- >/dev/null 2>&1 || true
krcli sync Top >"$T/s4.out" 2>&1
grep -q 'qhome://S0/<home>/<folder>, the homes being alice' "$T/s4.out" || fail "the top's refusal: $(tail -5 "$T/s4.out")"

# A home user who names a folder of the server by its path is told the form of his home's.
printf 'Alice-Pass-32\n' | krcli job-new Path /f1="$T/me/Documents" \
  /f2="krtp://127.0.0.1:$FILE/file://$T/srv/backup/alice/docs" /userid2=alice /password2=- >/dev/null 2>&1 || true
krcli sync Path >"$T/s5.out" 2>&1
grep -qF "Only Home File System can connect to Home Folder, not file://$T/srv/backup/alice/docs: name a folder of the home as qhome://S0/alice/<folder>" "$T/s5.out" ||
  fail "the path's refusal: $(tail -5 "$T/s5.out")"
# The connection's line says what the server told, and no empty version.
! grep -qF "ServerVer=[]" "$T"/s*.out || fail "an empty server version: $(grep -hF 'ServerVer=' "$T"/s*.out | head -3)"
grep -qF "Connected to ServerId " "$T/s1.out" || fail "no connection line in sync Docs: $(tail -20 "$T/s1.out")"

# 7. WebDAV on: the home user's home is the root of his tree.
stop_server
sed -i 's/^DavServer = .*/DavServer = Yes/' "$S"
start_server
got=$(curl -s --max-time 30 --digest -u alice:Alice-Pass-32 "http://127.0.0.1:$DAV/docs/a.txt")
[ "$got" = "from the laptop" ] || fail "WebDAV gave '$got'"
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 --digest -u alice:Alice-Pass-32 -X PROPFIND \
  -H 'Depth: 1' "http://127.0.0.1:$DAV/docs/")
[ "$code" = 207 ] || fail "PROPFIND answered $code"
stop_server
echo "the README's backup to another computer: installed, accounts, console, web UI, krtp, krtps, WebDAV"
