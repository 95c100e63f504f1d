#!/usr/bin/env bash
# Scripted krfstool sessions in a private profile: the shell fed through standard input and, for
# the interactive prompt, through tmux; the one-shot commands with their output and exit codes; a
# tree replicated and compared; timeshift checked with stat; file://, onefile:// and a home of
# the server's accounts (users.tix) on home://; the local file commands, the
# developer commands (the TLS ones against openssl s_server with the test CA) and a sequence file.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
tool="$(readlink -f "$1")"
peers="$(readlink -f "$(dirname "$0")/../../tools/test-peers")"
# shellcheck source=../../tools/test-peers/peers.sh
source "$peers/peers.sh"
. "$(dirname "$0")/../../tools/tests/lib/krserver.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/kr-fstool-XXXXXX")"
KRSERVER_PID=""
cleanup() {
  if [ -n "$KRSERVER_PID" ]; then signal_job "$KRSERVER_PID"; wait "$KRSERVER_PID" 2>/dev/null; fi
  kr_peers_stop
  if [ -n "${tmuxsock:-}" ]; then tmux -S "$tmuxsock" kill-server 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" KR_PLATFORM_ROOT="$work/root" HOME="$work/home"
# wget's pause between its attempts and the session-reuse command's between its reconnects are
# cut short: the local stubs answer at once.
export KR_WGET_RETRY_PAUSE_MS=50 KR_TEST_TLS_REUSE_PAUSE_MS=50
mkdir -p "$XDG_CONFIG_HOME" "$KR_PLATFORM_ROOT" "$HOME"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
# run <expected-rc> <grep-pattern> args... (standard input from $input when set)
out=""
run() {
  local want="$1" pattern="$2"; shift 2
  if [ -n "${input+x}" ]; then out="$(printf '%b' "$input" | "$tool" "$@" 2>&1)"; else out="$("$tool" "$@" 2>&1 </dev/null)"; fi
  local rc=$?
  [ "$rc" -eq "$want" ] || fail "krfstool $* gave $rc, expected $want; output: $out"
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$out"; then fail "krfstool $*: no '$pattern' in: $out"; fi
}
no() { if grep -qE -- "$1" <<<"$out"; then fail "'$1' shown in: $out"; fi; }

# --- how to use it: every spelling of help prints the usage and ends with 0, touching nothing;
# every command of the README's krfstool lines and every switch is in it, and the shell's help
# prints the same text.
readme="$(dirname "$0")/../../README.md"
for word in /help --help -h help; do
  run 0 "^Usage: krfstool <url> " "$word"
  usage="$out"
  for c in $(sed -n 's/^    krfstool \([^ ]*\).*/\1/p' "$readme" | grep -v '://') put copy md mv rm rmd /certpin= /hostkey= quit ls; do
    case "$c" in *=) form="^ +$c" ;; *) form="^ +$c([ <]|\$)" ;; esac
    grep -qE -- "$form" <<<"$usage" || fail "krfstool $word: no '$c' in: $usage"
  done
done
written="$(find "$XDG_CONFIG_HOME" "$KR_PLATFORM_ROOT" -mindepth 1)"
[ -z "$written" ] || fail "krfstool /help wrote: $written"
input="help\nquit\n"; run 0 "" "file://$work"
[[ "$out" == *"$usage"* ]] || fail "the shell's help differs from krfstool /help: $out"

src="$work/src"; dst="$work/dst"
mkdir -p "$src/sub/deep" "$dst"
printf 'alpha' >"$src/a.txt"; printf 'bravo-bravo' >"$src/sub/b.txt"; printf 'c' >"$src/sub/deep/c.txt"
touch -d '2020-05-01 10:00:00 UTC' "$src/a.txt" "$src/sub/b.txt" "$src/sub/deep/c.txt"

# --- the shell over standard input -------------------------------------------------------------
input="ls\npwd\nmd newdir\ncd newdir\npwd\ncd ..\nput $src/a.txt\nLS\nhelp\ninfo\nrm a.txt\nrmd newdir\nquit\n"
run 0 "Connected OK: " "file://$src"
for p in "Listing of: 'file://$src'" "Total: 1 dirs, 1 files" "Remote dir created: /newdir" "CD to: /newdir" \
         "Total: 2 dirs, 1 files" "Remote file deleted: /a.txt" "Remote dir deleted: /newdir" "Exit krfstool" \
         "^  quit - Exit program" "mlist - List changes from monitoring" "Is8.3:0, CopyMod:"; do
  grep -qF -- "${p#^}" <<<"$out" || fail "shell: no '$p' in: $out"
done
[ "$(grep -c -- ' - ' <<<"$out")" -ge 20 ] || fail "help printed fewer than 20 lines"
printf 'alpha' >"$src/a.txt"

# rmrf takes a tree; cd to a file is refused (-3); mstop with nothing watched is done.
mkdir -p "$src/tree/t1"; printf 'x' >"$src/tree/t1/x"
input="rmrf tree\ncd a.txt\n"; run 253 "not folder: /a.txt" "file://$src"
grep -qF "Remote dir recurse deleted: /tree" <<<"$out" || fail "rmrf: $out"
[ ! -e "$src/tree" ] || fail "rmrf left the tree"
input="mstop\n"; run 0 "Monitoring OFF" "file://$src"

# An unknown word in the third line ends the script with -3 (253) after its message.
input="pwd\nls\nfrobnicate now\nls\n"
run 253 "Error in line 3: command 'frobnicate now'" "file://$src"
grep -qF "Unknown command 'frobnicate', type 'help' for commands list" <<<"$out" || fail "unknown word: $out"
[ "$(grep -c '^Listing of' <<<"$out")" -eq 1 ] || fail "the script went on after the failing line: $out"
# ls with an argument is wrong use; mv with one argument is wrong use too.
input="ls x\n"; run 253 "LS must have no arguments" "file://$src"
input="mv a.txt\npwd\n"; run 253 "Two arguments: 'mv <src> <dst>' required" "file://$src"
# The local folder is watched between mstart and mstop, and mlist hands out what came meanwhile.
input="mstart\nmlist\nmstop\n"; run 0 "Monitoring ON" "file://$src"
grep -qE "^Changes: [0-9]+$" <<<"$out" && grep -qF "Monitoring OFF" <<<"$out" || fail "mstart, mlist, mstop: $out"
# A store that cannot be watched: a failed monitor start or listing ends the script with its id.
input="mstart\n"; run 17 "Monitoring err: " "onefile://$(printf '%s' "$work/watch.one" | tr '/' '|')"
input="mlist\n"; run 19 "Monitoring err: " "onefile://$(printf '%s' "$work/watch.one" | tr '/' '|')"
# After a failed open every command that needs a connection is refused with its id.
input="open nosuch://x\nls\n"; run 15 "Connect failed: Unknown file system: nosuch://x" 
input="close\nls\n"; run 1 "Disconnected. Use 'open' to connect, 'quit' to exit." "file://$src"
# End of input ends the program with the last command's result.
input="pwd\n"; run 0 "Got <EOF>, must go now." "file://$src"
# A first connection that fails ends a script with its code.
input="ls\n"; run 255 "Connect failed: " "nosuch://host/x"
# A connection whose file system gives no description of its own names the root it reached.
input="quit\n"; run 0 "^Connected OK: home://S0$" "home://S0"
input="open home://S0\nquit\n"; run 0 "^Connected OK: home://S0$" "file://$src"
# Passwords never show: not in the start-up connect, not in the echo, not in open.
input="open nosuch://bob:hunter2@host/x bob hunter2\n"
run 15 "Connect failed: Unknown file system: nosuch://bob:\\*\\*\\*@host/x" "file://$src"
no "hunter2"
grep -qF "open nosuch://bob:***@host/x bob ***" <<<"$out" || fail "open line not masked: $out"
input="ls\n"; run 255 "Connecting to 'nosuch://alice:\\*\\*\\*@host/x'" "nosuch://alice:s3cret@host/x"
no "s3cret"
# With no argument the shell is ready and disconnected.
input="pld\nlcd $work\npld\n"; run 0 "Ready. Type 'help' and press Enter for the list of commands." 
grep -qF "Current local dir: '$work'" <<<"$out" || fail "lcd: $out"

# --- the one-file container through the shell ----------------------------------------------------
box="$(printf '%s' "$work/box.one" | tr '/' '|')"
input="md docs\nput $src/a.txt\nls\nlcd $src\nmd sub\nput sub/b.txt\ncd sub\nls\nquit\n"
run 0 "Total: 1 dirs, 1 files" "onefile://$box"
grep -qF "Uploading local file '$src/sub/b.txt' to 'onefile://" <<<"$out" && grep -qF "Total: 0 dirs, 1 files" <<<"$out" ||
  fail "put of a relative path names the remote file in the current folder: $out"
zcat "$work/box.one" | grep -q "docs" || fail "the container read back with zcat lacks the tree"
input="get a.txt\nquit\n"
(cd "$work/home" && run 0 "Downloaded file." "onefile://$box")
[ "$(cat "$work/home/a.txt")" = "alpha" ] || fail "get from the container"

# --- a home of the server's accounts (users.tix) through the shell and the one-shot commands ------
export KR_SERVER_PROFILE="$work/server"
mkdir -p "$KR_SERVER_PROFILE" "$work/homes/alice"
printf '<AccountList> nAccounts = 1 <Account> UserID = "alice" HomeFolder = "%s" </Account> </AccountList>\n' \
  "$work/homes/alice" >"$KR_SERVER_PROFILE/users.tix"
input="md docs\nput $src/a.txt\nls\nmv a.txt docs/moved.txt\ncd docs\nls\nquit\n"
run 0 "Total: 0 dirs, 1 files" "home://S0/alice"
[ "$(cat "$work/homes/alice/docs/moved.txt" 2>/dev/null)" = "alpha" ] || fail "home://: the file did not arrive in the home's folder: $out"
input="cd ..\nls\n"
run 253 "Remote dir is|CD to|bad folder|not folder" "home://S0/alice"
[ -e "$work/homes/a.txt" ] && fail "home://: a path left the home"
unset input
run 0 "Done in " get "home://S0/alice/docs/moved.txt" "$work/from-home.txt"
[ "$(cat "$work/from-home.txt")" = "alpha" ] || fail "get from home://"

# --- one-shot commands ----------------------------------------------------------------------------
run 1 "USAGE: krfstool get" get
run 0 "Downloading: file://$src/a.txt => $dst/a.txt" get "file://$src/a.txt" "$dst"
[ "$(cat "$dst/a.txt")" = "alpha" ] || fail "get"
run 0 "Done in " get "file://$src/a.txt" "$dst/renamed.txt"
run 1 "Do not have file system for nosuch://bob:\\*\\*\\*@h/x/y" get "nosuch://bob:pw1234@h/x/y" "$dst"
no "pw1234"
run 1 "Do not have file system for 'nosuch://bob:\\*\\*\\*@h/x/y'" copy "nosuch://bob:pw1234@h/x/y" "file://$dst"
no "pw1234"
run 1 "Cannot GetInfo src: " get "file://$src/none.txt" "$dst/renamed.txt"
[ "$(cat "$dst/renamed.txt")" = "alpha" ] || fail "a failed get changed the existing file"
run 0 "Uploading: $src/sub/b.txt => " put "$src/sub/b.txt" "file://$dst"
[ "$(cat "$dst/b.txt")" = "bravo-bravo" ] || fail "put"
run 1 "File '$work/missing' not found" put "$work/missing" "file://$dst"
run 0 "Copying: " copy "file://$src/sub/deep/c.txt" "file://$dst"
[ -f "$dst/c.txt" ] || fail "copy"
run 0 "Folder created: 'file://$dst/made'" md "file://$dst/made/"
run 0 "Moving " mv "file://$dst/c.txt" "$dst/made/c2.txt"
[ -f "$dst/made/c2.txt" ] && [ ! -e "$dst/c.txt" ] || fail "mv"
run 0 "Removing file " rm "file://$dst/made/c2.txt"
run 0 "Removing directory " rmd "file://$dst/made"
[ ! -e "$dst/made" ] || fail "rmd"
# wget against the HTTP stub: into a folder under the URL's name, to a name, to /dev/null; a
# download that keeps failing is tried ten times and leaves an existing file as it was.
kr_peer_start httpport python3 "$peers/http-stub.py" || fail "the HTTP stub did not start"
run 0 "Succeeded to write file: $dst/bytes" wget "http://127.0.0.1:$httpport/bytes?n=40" "$dst"
[ "$(cat "$dst/bytes")" = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn" ] || fail "wget into a folder"
printf 'keep me' >"$dst/kept.txt"
run 0 "Downloading: http://127.0.0.1:$httpport/bytes\\?n=3 => $dst/kept.txt" wget "http://127.0.0.1:$httpport/bytes?n=3" "$dst/kept.txt"
[ "$(cat "$dst/kept.txt")" = "abc" ] || fail "wget over an existing file"
run 0 "^Done in " wget "http://127.0.0.1:$httpport/bytes?n=3" /DEV/NULL
no "Succeeded to write"
run 0 "Downloading: http://bob:\\*\\*\\*@127.0.0.1:$httpport/bytes" wget "http://bob:wgetpw99@127.0.0.1:$httpport/bytes?n=3" /dev/null
no "wgetpw99"
# A pipe at the target is written into, not replaced by a file.
mkfifo "$work/pipe"
timeout 20 cat "$work/pipe" >"$work/piped" &
reader=$!
run 0 "Succeeded to write file: $work/pipe" wget "http://127.0.0.1:$httpport/bytes?n=5" "$work/pipe"
[ -p "$work/pipe" ] || fail "wget replaced a pipe by a file"
wait "$reader" 2>/dev/null || true
[ "$(cat "$work/piped")" = "abcde" ] || fail "wget did not write into the pipe"
run 1 "Bad download location $work/nowhere/x" wget "http://127.0.0.1:$httpport/bytes?n=3" "$work/nowhere/x"
[ ! -e "$work/nowhere" ] || fail "wget made a folder"
printf 'keep me' >"$dst/kept.txt"
run 1 "Cannot download, after 10 retries: " wget "http://127.0.0.1:$httpport/short?n=1000" "$dst/kept.txt"
[ "$(grep -c '^Retry\.\.\.$' <<<"$out")" -eq 9 ] || fail "wget did not retry nine times: $out"
[ "$(cat "$dst/kept.txt")" = "keep me" ] || fail "a failed wget changed the existing file"
[ -z "$(find "$dst" -name '.kept.txt*')" ] || fail "a failed wget left a temporary file"
run 1 "Failed to parse URL: http://127.0.0.1:-1/x" wget "http://127.0.0.1:-1/x" "$dst"
# With /attended after a one-shot command's words the command runs and the accounts are saved.
run 0 "Write accounts to $XDG_CONFIG_HOME/korvelan/accounts-bookmarks.tic: OK" get "file://$src/a.txt" "$dst/att.txt" /attended
[ -f "$dst/att.txt" ] || fail "/attended: the command did not run"

# --- replicate, compare, timeshift ----------------------------------------------------------------
run 0 "All done" replicate "file://$src" "file://$dst"
for f in a.txt sub/b.txt sub/deep/c.txt; do
  cmp -s "$src/$f" "$dst/src/$f" || fail "replicate: $f differs"
  [ "$(stat -c %Y "$src/$f")" = "$(stat -c %Y "$dst/src/$f")" ] || fail "replicate: $f lost its time"
done
run 0 "^SAME: both items are files of 5 B \\(5 bytes\\), modified [0-9-]+ [0-9:]+$" compare "file://$src/a.txt" "file://$dst/src/a.txt"
touch -r "$src" "$dst/src"
run 0 "^SAME: both items are folders, modified .* \\(their contents are not compared\\)$" compare "file://$src" "file://$dst/src"
run 1 "FAILED: Target folder already exists" replicate "file://$src" "file://$dst"
run 0 "WARNING: Will remove existing target folder" replicate "file://$src" "file://$dst" --remove-target
run 0 "" replicate "file://$src" "file://$dst" --remove-target --SILENT
[ -z "$out" ] || fail "a silent replicate printed: $out"
# The README's line: a shift between two local folders, whose copies keep the times, moves every
# copy's time; the destination is made when it is missing; creation times are said to be left.
run 0 "^Destination folder created: file://$work/shifted/deeper$" replicate "file://$src" "file://$work/shifted/deeper" --time-shift=+2
grep -qF "Modification times were shifted by +2 hours; creation times cannot be set here and are left" <<<"$out" ||
  fail "replicate with a shift did not say what it did with the times: $out"
for f in a.txt sub/b.txt sub/deep/c.txt; do
  [ "$(stat -c %Y "$work/shifted/deeper/src/$f")" -eq $(($(stat -c %Y "$src/$f") + 7200)) ] ||
    fail "replicate --time-shift=+2 left $f at $(stat -c %y "$work/shifted/deeper/src/$f")"
done
run 1 "^MISMATCH: Modification time, first item " compare "file://$src/a.txt" "file://$work/shifted/deeper/src/a.txt"
run 0 "Modification times were shifted by -3 hours" replicate "file://$src" "file://$work/shifted" --time-shift=-3
[ "$(stat -c %Y "$work/shifted/src/a.txt")" -eq $(($(stat -c %Y "$src/a.txt") - 3 * 3600)) ] || fail "a negative shift"
run 1 "FAILED: empty time shift value" replicate "file://$src" "file://$dst" --time-shift=
run 1 "FAILED: bad time shift value$" replicate "file://$src" "file://$dst" --time-shift=-
run 1 "FAILED: bad time shift value 'x'" replicate "file://$src" "file://$dst" --time-shift=x
run 1 "FAILED: Unrecognized option '--frob'" replicate "file://$src" "file://$dst" --frob
printf 'changed' >"$dst/src/a.txt"
run 1 "MISMATCH: Size, first item: 5 B \(5 bytes\), second item: 7 B \(7 bytes\)" compare "file://$src/a.txt" "file://$dst/src/a.txt"
run 1 "MISMATCH: First item = file, second item = folder" compare "file://$src/a.txt" "file://$dst/src"
before="$(stat -c %Y "$dst/src/sub/b.txt")"
run 0 "Will shift all times by -8 hours" timeshift "$dst/src" compensate +0300 -0500
[ "$(stat -c %Y "$dst/src/sub/b.txt")" -eq $((before - 8 * 3600)) ] || fail "timeshift did not move b.txt by -8 hours"
grep -qF "creation times cannot be set here and are left" <<<"$out" || fail "timeshift did not say creation times are left"
run 0 "No time shift compensation is necessary" timeshift "$dst/src" compensate +0300 +0300
run 1 "FAILED: Bad timeshift value" timeshift "$dst/src" +2
run 1 "FAILED: Bad dest-offset -0530, should look like" timeshift "$dst/src" compensate +0100 -0530
run 0 "" timeshift "$dst/src/a.txt" 2 --silent
[ -z "$out" ] || fail "silent timeshift printed: $out"

# --- local file commands and developer commands ---------------------------------------------------
run 0 "" /write-file-by-size "$work/w.bin" 300
[ "$(stat -c %s "$work/w.bin")" = 300 ] && [ "$(head -c 3 "$work/w.bin")" = "tuv" ] || fail "/write-file-by-size"
run 255 "File error: " /write-file-by-size "$work/w.bin"
touch -d '2021-01-01 00:00:00 UTC' "$work/w.bin"
run 0 "" /change-file-not-time "$work/w.bin"
[ "$(head -c 1 "$work/w.bin")" = "u" ] && [ "$(stat -c %Y "$work/w.bin")" = "$(date -d '2021-01-01 00:00:00 UTC' +%s)" ] || fail "/change-file-not-time"
: >"$work/empty"
run 255 "File error: " /change-file-not-time "$work/empty"
mkdir -p "$work/gen"
run 0 "" /test-gen-files "$work/gen" 3
[ -f "$work/gen/ts-000003.txt" ] || fail "/test-gen-files"
run 0 "" /test-gen-bad-times "$work/gen"
[ "$(stat -c %Y "$work/gen/ts-001.txt")" = 4294967295 ] && [ "$(stat -c %Y "$work/gen/ts-002.txt")" = 86399 ] || fail "/test-gen-bad-times"
(cd "$work/gen" && run 0 "" /test-create-file 'a&#1071;b.txt')
[ -f "$work/gen/aЯb.txt" ] || fail "/test-create-file"
run 0 "File Write OK" /test-write-file "$work/tw.txt" 0 hello
grep -qF "Expected: /test-write-file" <<<"$out" || fail "/test-write-file with offset 0"
run 0 "0 of 1 done" /test-create-files-batch "$work/batch" 1
[ "$(stat -c %s "$work/batch/file-0")" = 358400 ] || fail "/test-create-files-batch"
run 255 "Unknown test!" /TEST-GET "http://127.0.0.1/"
run 0 "^Received: cdef$" /test-get "http://127.0.0.1:$httpport/range?from=2&to=5&total=10" "bytes=2-5"
grep -q "REQUEST GET /range" "$KR_PEER_OUT" || fail "/test-get did not reach the stub"
run 0 "^Received: $" /test-head "http://127.0.0.1:$httpport/bytes?n=30"
run 255 "^Get error: server: Quota gone$" /test-get "http://127.0.0.1:$httpport/status?code=500&reason=Quota%20gone&x-ner-err=10"
run 255 "^Get error: Not Found by server$" /test-get "http://127.0.0.1:$httpport/none"
run 255 "Unknown test!" /test-write-file "$work/x" 0
run 0 "23: User=root" /test-windows-users
# "/test-add-user" against a kr-server of its own on 127.0.0.1: refused without credentials, then
# the new user is added through the Manage port and can log in on the file port.
server_tool="$(readlink -f "$2")"
kprofile="$work/kserver"
mkdir -p "$kprofile"
khome="$work/homes/home-user"; mkdir -p "$khome"
printf '<AccountList>\nnAccounts = 2\n<Account> UserID = "boss-admin" PasswordClear = "Boss-Pw-8812" IsAdmin = Yes </Account>\n<Account> UserID = "home-user" PasswordClear = "Home-Pw-5521" HomeFolder = "%s" </Account>\n</AccountList>\n' \
  "$khome" >"$kprofile/users.tix"
chmod 600 "$kprofile/users.tix"
settings() {
  mport=$(free_port) fport=$(free_port)
  KRSERVER_PORTS=("$mport" "$fport")
  printf '<ServerSettings>\nVersion = 1\nKrtpManagePort = %s\nKrtpFilePort = %s\nConsoleLevel = 2\nWebUiServer = No\n</ServerSettings>\n' \
    "$mport" "$fport" >"$kprofile/settings.tix"
}
krserver_start settings "$work/kserver.out" env KR_SERVER_PROFILE="$kprofile" "$server_tool" ||
  fail "kr-server did not start: $(cat "$work/kserver.out")"
KR_SERVER_PROFILE="$kprofile" run 255 "^Manage error: set KR_TEST_ADMIN_USER" /test-add-user
KR_SERVER_PROFILE="$kprofile" KR_TEST_ADMIN_USER=boss-admin KR_TEST_ADMIN_PASSWORD=Boss-Pw-8812 \
  KR_TEST_NEW_USER=fresh-user KR_TEST_NEW_PASSWORD=Fresh-Pw-2207 run 0 "" /test-add-user
[ -z "$out" ] || fail "/test-add-user printed: $out"
KR_SERVER_PROFILE="$kprofile" KR_TEST_ADMIN_USER=boss-admin KR_TEST_ADMIN_PASSWORD=wrong-one \
  KR_TEST_NEW_USER=other-user KR_TEST_NEW_PASSWORD=Other-Pw-1 run 255 "^Manage error: " /test-add-user
# In a file-port session a login that holds gets 400 (a plain GET is no verb), a refused one 401.
login=$(curl -s -o /dev/null -w '%{http_code}' --digest -H "x-ner-session: s-1" -u fresh-user:Fresh-Pw-2207 "http://127.0.0.1:$fport/x")
[ "$login" = 400 ] || fail "the added user cannot log in on the file port: $login"
login=$(curl -s -o /dev/null -w '%{http_code}' --digest -H "x-ner-session: s-1" -u fresh-user:not-it "http://127.0.0.1:$fport/x")
[ "$login" = 401 ] || fail "a wrong password of the added user: $login"
grep -q '"other-user"' "$kprofile/users.tix" && fail "a refused administrator added a user"
# put and get over krtp:// in the administrator's session on a folder of the test; the password
# in the URL is never printed.
kput="$work/kput"; kget="$work/kget"; mkdir -p "$kput" "$kget"
head -c 100000 /dev/urandom >"$work/k.bin"
kurl="krtp://boss-admin:Boss-Pw-8812@127.0.0.1:$fport/file://$kput"
run 0 "^Uploading: $work/k.bin => " put "$work/k.bin" "$kurl"
no "Boss-Pw-8812"
cmp -s "$work/k.bin" "$kput/k.bin" || fail "put over krtp: the server's copy differs"
run 0 "^Downloading: " get "$kurl/k.bin" "$kget"
no "Boss-Pw-8812"
cmp -s "$work/k.bin" "$kget/k.bin" || fail "get over krtp: the local copy differs"
run 1 "Cannot Connect: " get "krtp://boss-admin:wrong@127.0.0.1:$fport/file://$kput/k.bin" "$kget"
# The shell over krtp:// in a home user's session: the home lists (names and sizes), takes a file
# and gives it back; the administrator's shell lists the same file in the computer's root.
hget="$work/hget"; mkdir -p "$hget"
input="ls\nput $work/k.bin\nls\ninfo\nlcd $hget\nget k.bin\nquit\n"
run 0 "Connected OK: " "krtp://127.0.0.1:$fport/qhome://S0/home-user" home-user Home-Pw-5521
no "Home-Pw-5521"
for p in "Total: 0 dirs, 0 files" "Total: 0 dirs, 1 files" "100000" "Exit krfstool"; do
  grep -qF -- "$p" <<<"$out" || fail "the home shell over krtp: no '$p' in: $out"
done
cmp -s "$work/k.bin" "$khome/k.bin" || fail "put in the home over krtp: the home's copy differs: $out"
cmp -s "$work/k.bin" "$hget/k.bin" || fail "get from the home over krtp: the local copy differs"
input="ls\ninfo\nquit\n"
run 0 "Connected OK: " "krtp://127.0.0.1:$fport/file://$kput" boss-admin Boss-Pw-8812
no "Boss-Pw-8812"
grep -qF "Total: 0 dirs, 1 files" <<<"$out" && grep -qF "100000" <<<"$out" || fail "the administrator's shell over krtp: $out"
unset input
signal_job "$KRSERVER_PID"; wait "$KRSERVER_PID" 2>/dev/null; KRSERVER_PID=""

# --- the system's trust store: a server whose root is in it verifies without a pin ----------------
# The store is a private folder of roots under their hashed names, which SSL_CERT_DIR names as
# for every program that uses OpenSSL; the bundle file it names is missing. Nothing is said of a
# store that loads, and a root that is not in it is refused.
sysca="$work/sysca"
{ bash "$peers/test-ca.sh" init "$sysca" && bash "$peers/test-ca.sh" issue "$sysca" server --dns localhost --ip 127.0.0.1; } \
  >/dev/null || fail "the test CA of the system store"
mkdir -p "$work/store" "$work/nostore"
cp "$sysca/root.pem" "$work/store/"
openssl rehash "$work/store" 2>/dev/null || c_rehash "$work/store" >/dev/null
kr_peer_start sysport openssl s_server -accept 127.0.0.1:0 -cert "$sysca/server.pem" -key "$sysca/server.key" \
  -cert_chain "$sysca/intermediate.pem" || fail "openssl s_server did not start"
SSL_CERT_FILE="$work/no-bundle.crt" SSL_CERT_DIR="$work/store" KR_SSL_TEST_HOSTS="localhost:$sysport" \
  run 0 "^Checking localhost:$sysport +TLS1" /test-ssl-common
no "SSL: |Cannot load|trusted root"
SSL_CERT_FILE="$work/no-bundle.crt" SSL_CERT_DIR="$work/nostore" KR_SSL_TEST_HOSTS="localhost:$sysport" \
  run 1 "FAILED: " /test-ssl-common

# --- the TLS commands against openssl s_server with the test CA ---------------------------------
# The client trusts the CA through the root set "TEST" that the policy SSLCustomRootCANames names,
# and policies come only from a hive that root owns.
if [ "$(id -u)" -ne 0 ]; then
  echo "the TLS commands are not run: their trusted root set comes from a policy, which needs root"
else
  ca="$work/ca"
  { bash "$peers/test-ca.sh" init "$ca" && bash "$peers/test-ca.sh" issue "$ca" server --dns localhost --ip 127.0.0.1; } \
    || fail "the test CA"
  mkdir -p "$KR_PLATFORM_ROOT/etc/korvelan/ca-sets"
  cp "$ca/trust.pem" "$KR_PLATFORM_ROOT/etc/korvelan/ca-sets/TEST.pem"
  policies="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Policies/Nerin Systems/Korvelan"
  mkdir -p "$policies"
  printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:SSLCustomRootCANames="TEST\n' \
    >"$policies/.values"
  serve() { kr_peer_start "$1" openssl s_server -accept 127.0.0.1:0 -cert "$ca/server.pem" -key "$ca/server.key" \
              -cert_chain "$ca/intermediate.pem" "${@:2}" || fail "openssl s_server did not start"; }
  # The refused connections go to a port bound without a listener: no server of a test beside
  # this one can take it meanwhile and answer.
  kr_peer_start refused python3 -c 'import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
print("PORT %d" % s.getsockname()[1], flush=True)
sys.stdin.read()' || fail "no port was held for the refused connections"

  serve common
  KR_SSL_TEST_HOSTS="localhost:$common, 127.0.0.1:$common" run 0 "Testing SSL connectivity with common servers" \
    /test-ssl-common
  grep -qE "^Checking localhost:$common +TLS1.3 TLS_AES_256_GCM_SHA384$" <<<"$out" || fail "/test-ssl-common: $out"
  grep -qE "^Checking 127.0.0.1:$common +TLS1.3 " <<<"$out" || fail "/test-ssl-common by address: $out"
  KR_SSL_TEST_HOSTS="localhost:$common,127.0.0.1:$refused,localhost:$common" \
    run 1 "FAILED: \[establishing connection 127.0.0.1:$refused\]: Connection refused" /test-ssl-common
  [ "$(grep -c '^Checking' <<<"$out")" -eq 2 ] || fail "/test-ssl-common goes on after a failure: $out"

  run 0 "USAGE: krfstool /test-cipher-probe <server>:<port> <protocol-list>" /test-cipher-probe
  grep -qF "Known protocols: ssl3, tls1, tls1_1, tls1_2" <<<"$out" || fail "/test-cipher-probe usage: $out"
  serve probe -tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384
  run 0 "Connected to target; default protocol: TLS1.2 ECDHE-ECDSA-AES256-GCM-SHA384" \
    /test-cipher-probe "localhost:$probe" tls1_2
  grep -qF "Testing ECDHE-ECDSA-AES128-GCM-SHA256 + " <<<"$out" || fail "/test-cipher-probe: $out"
  grep -qF "Testing ECDHE-ECDSA-AES256-SHA - " <<<"$out" || fail "/test-cipher-probe refusal: $out"
  supported=$(sed -n "/^Ciphers supported by localhost:$probe (protocol vector 'tls1_2'):\$/,\$p" <<<"$out" | grep -v '^Ciphers' | grep . | sort | tr '\n' ' ')
  [ "$supported" = "ECDHE-ECDSA-AES128-GCM-SHA256 ECDHE-ECDSA-AES256-GCM-SHA384 " ] \
    || fail "/test-cipher-probe found '$supported': $out"
  run 0 "Ciphers supported by localhost:$probe \(protocol vector 'none'\)" /test-cipher-probe "localhost:$probe" none
  grep -q "^Testing .* + " <<<"$out" && fail "/test-cipher-probe with every protocol off: $out"

  run 0 "USAGE: krfstool /test-ssl-session-reuse <server>:<port>" /test-ssl-session-reuse
  run 1 "Failed to parse server:port" /test-ssl-session-reuse ""
  run 1 "Can't connect to target: \[establishing connection 127.0.0.1:$refused\]: Connection refused" \
    /test-ssl-session-reuse "127.0.0.1:$refused"
  serve reuse
  reuse_out=$KR_PEER_OUT
  run 0 "Connected to localhost: TLS1.3 TLS_AES_256_GCM_SHA384" /test-ssl-session-reuse "localhost:$reuse"
  [ "$(grep -c "^Reconnecting: localhost: TLS1.3 " <<<"$out")" -eq 10 ] || fail "/test-ssl-session-reuse: $out"
  # The server notes the last resumption after the command may have ended.
  end=$((SECONDS + 60))
  while [ "$(grep -c "Reused session-id" "$reuse_out")" -lt 10 ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
  [ "$(grep -c "Reused session-id" "$reuse_out")" -eq 10 ] || fail "the server resumed $(grep -c "Reused session-id" "$reuse_out") of 10 sessions"
fi

# --- a sequence file ------------------------------------------------------------------------------
mkdir -p "$work/seqfs"
cat >"$work/seq.txt" <<SEQ
# a comment

GenFiles $work/g 10 2 seed7
Connect file://$work/seqfs
MakeFolder /d
Upload /d/g0 $work/g-0
ListDir /d names
GetInfo "/d/g0"
~DeleteFile /missing
CopyFile /d/g0 /d/g1
MoveFile /d/g1 /d/g2 generic
Download /d/g2 $work/back 10
Sleep 1
Disconnect
SEQ
run 0 "SUCCESSFUL: ~DeleteFile" /test-fs-sequence "$work/seq.txt"
grep -qF "Op: [IGNORE RESULT] DeleteFile param1=/missing" <<<"$out" || fail "sequence echo: $out"
grep -qF "folder=0 file=1 attrs=" <<<"$out" || fail "sequence GetInfo: $out"
cmp -s "$work/g-0" "$work/back" || fail "sequence: the downloaded copy differs"
printf 'ListDir /\n' >"$work/seq2.txt"
run 3 "FAILED: NULL file sys \(eErr=0\); seq2.txt at line 1" /test-fs-sequence "$work/seq2.txt"
printf 'Connect file://%s\nfrobnicate\n' "$work/seqfs" >"$work/seq3.txt"
run 3 "unrecognized operation 'frobnicate'" /test-fs-sequence "$work/seq3.txt"
run 1 "FAILED: sequence file '$work/none.txt' doesn't exist" /test-fs-sequence "$work/none.txt"

# --- the interactive prompt in tmux ---------------------------------------------------------------
if command -v tmux >/dev/null; then
  tmuxsock="$work/tmux.sock"
  tmux -S "$tmuxsock" new-session -d -x 200 -y 50 "env XDG_CONFIG_HOME=$XDG_CONFIG_HOME KR_PLATFORM_ROOT=$KR_PLATFORM_ROOT ASAN_OPTIONS=detect_leaks=0 $tool file://$src; echo rc=\$? >$work/tmux.rc; sleep 30"
  shown=""
  for _ in $(seq 1 100); do shown="$(tmux -S "$tmuxsock" capture-pane -p)"; grep -q "^>" <<<"$shown" && break; sleep 0.1; done
  tmux -S "$tmuxsock" send-keys "frob" Enter "ls" Enter
  for _ in $(seq 1 100); do shown="$(tmux -S "$tmuxsock" capture-pane -p)"; grep -q "Total: " <<<"$shown" && break; sleep 0.1; done
  grep -qF "Unknown command 'frob'" <<<"$shown" || fail "tmux: the interactive shell did not report the unknown word: $shown"
  grep -q "Total: 1 dirs, 1 files" <<<"$shown" || fail "tmux: the interactive shell stopped after a failure: $shown"
  grep -q "Error in line" <<<"$shown" && fail "tmux: an interactive shell must not stop: $shown"
  tmux -S "$tmuxsock" send-keys "quit" Enter
  for _ in $(seq 1 100); do [ -s "$work/tmux.rc" ] && break; sleep 0.1; done
  [ "$(cat "$work/tmux.rc" 2>/dev/null)" = "rc=0" ] || fail "tmux: quit did not end with 0"
fi

if [ "$fails" -ne 0 ]; then echo "$fails failure(s)"; exit 1; fi
echo "all krfstool sessions passed"
