#!/usr/bin/env bash
# Secrets never stand in the clear in anything the programs write. Jobs are made, run and listed
# with passwords in their folders' URLs (a local folder, a network share on 127.0.0.1 that is not
# there) and in switches (a side's password, one read from standard input, the proxy's and the
# mail server's), a job list that holds a URL's password in the clear is read and written again,
# krfstool is given a URL with a password, and while krcli runs its arguments are read from
# /proc. Then every file below the test's folder (the profile with its logs, job list, accounts
# and mirror folders, both sides with their _krdata_, the server folder, the platform's root,
# the programs' output) is searched for every password, in UTF-8 and in UTF-16.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
KRCLI=${1:?the krcli program}
KRFSTOOL=${2:?the krfstool program}
KRCLI=$(cd "$(dirname "$KRCLI")" && pwd)/$(basename "$KRCLI")
KRFSTOOL=$(cd "$(dirname "$KRFSTOOL")" && pwd)/$(basename "$KRFSTOOL")
T=$(mktemp -d /tmp/krcli-secrets-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do signal_job "$p"; done; [ -n "${KEEP:-}" ] || { chmod -R u+rwx "$T" 2>/dev/null; rm -rf "$T"; }' EXIT
chmod 755 "$T"
export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
unset NOLOADTIC NOSAVETIC
mkdir -p "$T/root" "$T/profile" "$T/config" "$T/home" "$T/out"
P="/profile=$T/profile"
fails=0
n=0

fail() {
  echo "FAIL $1"
  [ -n "${2:-}" ] && printf '%s\n' "$2" | tail -25 | sed 's/^/    /'
  fails=$((fails + 1))
}

# run NAME PROGRAM ARGS...: the program's output (standard input $IN) is kept under out/.
run() {
  local name=$1
  shift
  n=$((n + 1))
  LAST=$(printf '%s' "${IN:-}" | "$@" 2>&1)
  printf '%s\n' "$LAST" >"$T/out/$n.txt"
  echo "ran  $name"
}

# The passwords; none may be found anywhere afterwards.
SECRETS=(UrlLocalPw41 UrlSharePw42 UrlListPw43 UrlToolPw44 SwitchPw51 StdinPw52 ProxyPw53 SmtpPw54 ArgvPw55)

mkdir -p "$T/l1" "$T/r1" "$T/l2" "$T/r2" "$T/l3" "$T/l4" "$T/r4"
echo "one" >"$T/l1/a.txt"
echo "two" >"$T/l2/b.txt"

# A local job whose sides carry passwords given as switches, one of them from standard input.
IN=$'StdinPw52\n' run "job-new with password switches" "$KRCLI" "$P" /proxy-passwd=ProxyPw53 \
  /smtp-passwd=SmtpPw54 job-new Local "/f1=$T/l1" "/f2=$T/r1" /password1=SwitchPw51 /password2=-
run "sync of the local job" "$KRCLI" "$P" sync Local
[ -f "$T/r1/a.txt" ] && ls "$T/r1/_krdata_"/*.log >/dev/null 2>&1 ||
  fail "the local job synchronised and left its log in _krdata_" "$LAST"
# A side whose URL holds the password: the local file system refuses a user part, and the error
# names the URL without it.
run "job-new with a password in a local URL" "$KRCLI" "$P" job-new LocalUrl "/f1=$T/l2" \
  "/f2=file://bob:UrlLocalPw41@$T/r2"
run "sync of the job with a password in a local URL" "$KRCLI" "$P" sync LocalUrl
grep -qF "file://bob@$T/r2" <<<"$LAST" || grep -qF "bob@$T/r2" <<<"$LAST" ||
  fail "the failure names the side's URL without its password" "$LAST"
# A network share that is not there.
run "job-new with a password in a share's URL" "$KRCLI" "$P" job-new Share "/f1=$T/l3" \
  "/f2=smb://bob:UrlSharePw42@127.0.0.1/share/dir"
grep -qF "'smb://bob@127.0.0.1/share/dir'" <<<"$LAST" || fail "the new job's echo shows its URL without the password" "$LAST"
run "sync of the job on a share" "$KRCLI" "$P" sync Share
run "job-list" "$KRCLI" "$P" job-list

# A job list that an older program (or a hand) left with a URL's password in the clear.
LIST=$T/list.tix
printf '<KorvelanSettings>\n</KorvelanSettings>\n' >"$LIST"
run "job-new in a named list" "$KRCLI" "$P" "/jobs-file=$LIST" job-new Listed "/f1=$T/l4" "/f2=$T/r4"
sed -i "s|file://$T/r4|file://bob:UrlListPw43@$T/r4|g" "$LIST"
grep -qF UrlListPw43 "$LIST" || fail "the named list the test starts from" "$(cat "$LIST")"
run "a load of the named list" "$KRCLI" "$P" "/jobs-file=$LIST" job-list

# krfstool given a URL with a password.
run "krfstool with a password in a URL" "$KRFSTOOL" get "nosuch://bob:UrlToolPw44@127.0.0.1/x/y" "$T/out"
grep -qF "nosuch://bob:***@127.0.0.1/x/y" <<<"$LAST" || fail "krfstool shows the URL masked" "$LAST"

# While krcli runs, its arguments hold no secret: it waits for a password on standard input
# after it has written its start to the log.
FIFO=$T/stdin
mkfifo "$FIFO"
"$KRCLI" "$P" job-update Local /password1=ArgvPw55 /password2=- "/f2=smb://bob:ArgvPw55@127.0.0.1/x" \
  <"$FIFO" >"$T/out/argv.txt" 2>&1 &
pid=$!
pids+=("$pid")
exec 9>"$FIFO"
started=""
for _ in $(seq 1 600); do
  if grep -qs "Command Line:" "$T/profile"/krcli-*-"$pid".log; then
    started=yes
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [ -n "$started" ]; then
  args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
  if grep -qF ArgvPw55 <<<"$args"; then
    fail "the secret stays in /proc/<pid>/cmdline" "$args"
  elif ! grep -qF "/password1=********" <<<"$args" || ! grep -qF "smb://bob:********@127.0.0.1/x" <<<"$args"; then
    fail "the arguments were not overwritten in place" "$args"
  else
    echo "ok   /proc/<pid>/cmdline shows no secret"
  fi
else
  fail "krcli never wrote its start to the log" "$(cat "$T/out/argv.txt")"
fi
echo "StdinPw52" >&9
exec 9>&-
wait "$pid"

# Every file written, searched for every password.
leaks=$(python3 - "$T" "${SECRETS[@]}" <<'EOF'
import os, sys
root, secrets = sys.argv[1], sys.argv[2:]
forms = [(s, s.encode()) for s in secrets] + [(s + " (UTF-16)", s.encode("utf-16-le")) for s in secrets]
for folder, dirs, files in os.walk(root):
    for name in files:
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        for label, form in forms:
            if form in data:
                print(f"{label} in {path}")
EOF
)
if [ -z "$leaks" ]; then
  echo "ok   no password in the clear in any file the programs wrote"
else
  fail "passwords in the clear" "$leaks"
fi
# The scan looked where the programs wrote: the profile's logs, mirror folders and stores.
ls "$T/profile"/krcli-*.log >/dev/null 2>&1 && [ -d "$T/profile/_mirrors_" ] && [ -f "$T/profile/accounts-bookmarks.tic" ] &&
  [ -f "$T/list.bak" ] || fail "the files the scan is about" "$(ls -la "$T/profile" "$T")"

if [ "$fails" -eq 0 ]; then
  echo "all secret checks passed"
  exit 0
fi
echo "$fails secret check(s) failed"
exit 1
