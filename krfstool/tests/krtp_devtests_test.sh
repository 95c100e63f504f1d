#!/usr/bin/env bash
# krfstool's developer commands against a kr-server of their own on 127.0.0.1 (an
# administrator's session in a folder of the test, and a home session) and against the mediator
# stand-in: what each command made on the server side is compared byte for byte, the download
# stopped after 4 MiB must still end with the whole file, and every missing setting is named.
set -u
. "$(dirname "$0")/../../tools/tests/lib/jobs.sh"
tool="$(readlink -f "$1")"
server_tool="$(readlink -f "$2")"
peers="$(readlink -f "$(dirname "$0")/../../tools/test-peers")"
# shellcheck source=../../tools/test-peers/peers.sh
source "$peers/peers.sh"
. "$(dirname "$0")/../../tools/tests/lib/krserver.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/kr-fstool-krtp-XXXXXX")"
KRSERVER_PID=""
cleanup() {
  if [ -n "$KRSERVER_PID" ]; then signal_job "$KRSERVER_PID"; wait "$KRSERVER_PID" 2>/dev/null; fi
  kr_peers_stop
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" KR_PLATFORM_ROOT="$work/root" HOME="$work/home"
mkdir -p "$XDG_CONFIG_HOME" "$KR_PLATFORM_ROOT" "$HOME"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
out=""
# run <expected-rc> <grep-pattern or empty> args...
run() {
  local want="$1" pattern="$2"; shift 2
  out="$("$tool" "$@" 2>&1 </dev/null)"
  local rc=$?
  [ "$rc" -eq "$want" ] || fail "krfstool $* gave $rc, expected $want; output: $out"
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$out"; then fail "krfstool $*: no '$pattern' in: $out"; fi
}

# --- the server: an administrator and a home user -------------------------------------------------
kprofile="$work/kserver"; served="$work/served"; home="$work/homes/hana"
mkdir -p "$kprofile" "$served" "$home"
cat >"$kprofile/users.tix" <<USERS
<AccountList>
nAccounts = 2
<Account> UserID = "dev-admin" PasswordClear = "Dev-Admin-Pw-31" IsAdmin = Yes </Account>
<Account> UserID = "hana" PasswordClear = "Hana-Pw-5510" HomeFolder = "$home" </Account>
</AccountList>
USERS
chmod 600 "$kprofile/users.tix"
settings() {
  mport=$(free_port) fport=$(free_port)
  KRSERVER_PORTS=("$mport" "$fport")
  printf '<ServerSettings>\nVersion = 1\nKrtpManagePort = %s\nKrtpFilePort = %s\nConsoleLevel = 4\nWebUiServer = No\n</ServerSettings>\n' \
    "$mport" "$fport" >"$kprofile/settings.tix"
}
krserver_start settings "$work/kserver.out" env KR_SERVER_PROFILE="$kprofile" "$server_tool" ||
  fail "kr-server did not start: $(cat "$work/kserver.out")"

admin=(KR_TEST_KRTP_SERVER="127.0.0.1:$fport" KR_TEST_KRTP_USER=dev-admin KR_TEST_KRTP_PASSWORD=Dev-Admin-Pw-31
       KR_TEST_KRTP_FOLDER="/file://$served")
krun() { local want=$1 pattern=$2; shift 2; out="$(env "${admin[@]}" "$@" "$tool" "${cmd[@]}" 2>&1 </dev/null)"; local rc=$?
  [ "$rc" -eq "$want" ] || fail "${cmd[*]} ($*) gave $rc, expected $want; output: $out"
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$out"; then fail "${cmd[*]} ($*): no '$pattern' in: $out"; fi; }

# --- missing settings: each one named, nothing sent -----------------------------------------------
# command, its failure code, the settings it needs beyond the server's three
while read -r word code extra; do
  cmd=("$word")
  for setting in KR_TEST_KRTP_SERVER KR_TEST_KRTP_USER KR_TEST_KRTP_PASSWORD $extra; do
    krun "$code" "the setting $setting is not set" "$setting="
  done
done <<'TABLE'
/test-fs-open-write 255
/test-fs-list 1
/test-krtp-upload 1 KR_TEST_LOCAL_FOLDER
/test-krtp-download 1 KR_TEST_LOCAL_FOLDER
TABLE
[ -z "$(ls -A "$served")" ] || fail "a command with a missing setting made something: $(ls -A "$served")"
cmd=(/test-krtp-sharing)
for setting in KR_TEST_SHARING_USER KR_TEST_SHARING_PASSWORD KR_TEST_SHARING_TO_USER KR_TEST_SHARING_COMPUTER; do
  out="$(env KR_TEST_SHARING_USER=sharer KR_TEST_SHARING_PASSWORD=Share-Pw-77 KR_TEST_SHARING_TO_USER=friend \
         KR_TEST_SHARING_COMPUTER=pc7 "$setting=" "$tool" /test-krtp-sharing 2>&1 </dev/null)"
  rc=$?
  [ "$rc" -eq 1 ] && grep -qF "The sharing test needs the setting $setting is not set" <<<"$out" ||
    fail "/test-krtp-sharing without $setting gave $rc: $out"
done

# --- open, write, close ---------------------------------------------------------------------------
cmd=(/test-fs-open-write)
krun 0 "^\|UM\| Connected!$"
grep -qx "|UM| >>> main()" <<<"$out" && grep -qx "|UM| <<< main()" <<<"$out" || fail "open-write lines: $out"
printf 'test\0' | cmp -s - "$served/testtest.txt" || fail "open-write: the server's file is not 'test' and a zero byte"
# Open mode 5 creates a new file only: a second run leaves the first file and fails.
krun 255 "^\|UM\| Failed to open file : "
printf 'test\0' | cmp -s - "$served/testtest.txt" || fail "a refused open changed the file"
krun 255 "^\|UM\| Failed to connect: " KR_TEST_KRTP_PASSWORD=not-the-password
# In a home session the file lands in the home and nowhere else.
krun 0 "^\|UM\| <<< main\(\)$" KR_TEST_KRTP_USER=hana KR_TEST_KRTP_PASSWORD=Hana-Pw-5510 KR_TEST_KRTP_FOLDER=/qhome://S0/hana
printf 'test\0' | cmp -s - "$home/testtest.txt" || fail "open-write in a home session"

# --- list twice -----------------------------------------------------------------------------------
cmd=(/test-fs-list)
# The server's access log has a line for every request it answered.
served_requests() { cat "$kprofile"/kaccess* 2>/dev/null | tr -d "\r"; }
lists() { served_requests | grep -c " u=dev-admin .* ListDir 200$"; }
before=$(lists)
start=$(date +%s)
krun 0 "" KR_TEST_KRTP_LIST_PAUSE=1
[ -z "$out" ] || fail "/test-fs-list printed: $out"
[ $(( $(date +%s) - start )) -ge 1 ] || fail "/test-fs-list did not pause between its listings"
[ $(( $(lists) - before )) -eq 2 ] || fail "the server saw $(( $(lists) - before )) listings of the folder, not 2"
krun 1 "" KR_TEST_KRTP_LIST_PAUSE=1 KR_TEST_KRTP_FOLDER="/file://$work/nowhere"
krun 1 "KR_TEST_KRTP_LIST_PAUSE" KR_TEST_KRTP_LIST_PAUSE=soon

# --- upload twice, then a download stopped after 4 MiB and done again --------------------------------
local_dir="$work/local"
mkdir -p "$local_dir/dir A" "$served/dir B" "$served/dir A"
head -c 3000000 /dev/urandom >"$local_dir/dir A/dbg_x86_1.exe"
cmd=(/test-krtp-upload)
krun 0 "^\|UM\| <<< main\(\)$" KR_TEST_LOCAL_FOLDER="$local_dir"
cmp -s "$local_dir/dir A/dbg_x86_1.exe" "$served/dir B/dbg_x86_1.exe" || fail "upload: the server's copy differs"
[ -z "$(find "$served/dir B" -name '.krtmp-*')" ] || fail "upload left a temporary on the server"
krun 1 "" KR_TEST_LOCAL_FOLDER="$work/none"

# 9 MiB on the server: the first copy stops past 4 MiB, the second brings the whole file, over
# the local file that was there.
head -c 9437184 /dev/urandom >"$served/dir A/dbg_x86_1.exe"
printf 'old local bytes' >"$local_dir/dir A/dbg_x86_1.exe"
before=$(served_requests | grep -c 'dir%20A/dbg_x86_1.exe OpenLockedFile')
cmd=(/test-krtp-download)
krun 0 "" KR_TEST_LOCAL_FOLDER="$local_dir"
[ -z "$out" ] || fail "/test-krtp-download printed: $out"
cmp -s "$served/dir A/dbg_x86_1.exe" "$local_dir/dir A/dbg_x86_1.exe" || fail "download: the local copy differs"
[ $(( $(served_requests | grep -c 'dir%20A/dbg_x86_1.exe OpenLockedFile') - before )) -ge 2 ] || fail "the download was not stopped and done again"
[ -z "$(find "$local_dir/dir A" -name '.*')" ] || fail "download left a temporary: $(ls -A "$local_dir/dir A")"
# Both copies failing (no such server file) give 9 and leave the local file as it was.
mv "$served/dir A/dbg_x86_1.exe" "$work/expected.bin"
krun 9 "" KR_TEST_LOCAL_FOLDER="$local_dir"
cmp -s "$work/expected.bin" "$local_dir/dir A/dbg_x86_1.exe" || fail "a failed download changed the local file"
# --- krtps: the server's own certificate is refused with the fingerprint it printed at start;
# --- /certpin= with that fingerprint trusts it, in the shell and in a one-shot command -----------
fp=$(sed -n 's/^.*=== SSL: certificate .* SHA-256 fingerprint \([0-9A-F:]*\) ===.*$/\1/p' "$work/kserver.out" | head -1)
[ -n "$fp" ] || fail "the server printed no certificate fingerprint: $(head -20 "$work/kserver.out")"
printf 'over krtps\n' >"$home/pinned.txt"
tls="krtps://127.0.0.1:$fport/qhome://S0/hana"
out="$(printf 'ls\n' | "$tool" "$tls" hana Hana-Pw-5510 2>&1)"
grep -qF "the server's certificate has the SHA-256 fingerprint $fp: " <<<"$out" ||
  fail "the refusal does not show the server's fingerprint $fp: $out"
grep -qF "krfstool /certpin=<fingerprint> <url>" <<<"$out" || fail "the refusal does not say how to pin: $out"
out="$(printf 'ls\n' | "$tool" "/certpin=$fp" "$tls" hana Hana-Pw-5510 2>&1)"
grep -qF "pinned.txt" <<<"$out" || fail "the shell with /certpin= did not list the home: $out"
run 0 "Done in " get "krtps://hana:Hana-Pw-5510@127.0.0.1:$fport/qhome://S0/hana/pinned.txt" "$work/got.txt" "/certpin=$fp"
[ "$(cat "$work/got.txt" 2>/dev/null)" = "over krtps" ] || fail "get with /certpin= brought: $(cat "$work/got.txt" 2>/dev/null)"
other="00${fp:2}"
[ "$other" = "$fp" ] && other="11${fp:2}"
out="$(printf 'ls\n' | "$tool" "/certpin=$other" "$tls" hana Hana-Pw-5510 2>&1)"
grep -qF "Server certificate SHA-256 $fp does not match the pinned $other" <<<"$out" || fail "another pin: $out"

signal_job "$KRSERVER_PID"; wait "$KRSERVER_PID" 2>/dev/null; KRSERVER_PID=""

# --- sharing against the mediator stand-in ---------------------------------------------------------
ca="$work/ca"
{ bash "$peers/test-ca.sh" init "$ca" && bash "$peers/test-ca.sh" issue "$ca" server --dns localhost --ip 127.0.0.1; } \
  >/dev/null || fail "the test CA"
cat "$ca/server.pem" "$ca/intermediate.pem" >"$ca/chain.pem"
hash=$(printf '%s' 'sharer:Pelgrove Lanterns:Share-Pw-77' | md5sum | cut -d' ' -f1)
printf '{"accounts": {"sharer": {"hash": "%s"}}}' "$hash" >"$work/mediator.json"
kr_peer_start mport python3 "$peers/mediator.py" --cert "$ca/chain.pem" --key "$ca/server.key" --state "$work/mediator.json" \
  || fail "the mediator did not start"
mout=$KR_PEER_OUT
settings="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
mkdir -p "$settings"
printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:KrMediatorHost="127.0.0.1\ndword:KrMediatorPort=0x%08X\nsz:KrMediatorCaFile="%s\n' \
  "$mport" "$ca/trust.pem" >>"$settings/.values"
out="$(env KR_TEST_SHARING_USER=sharer KR_TEST_SHARING_PASSWORD=Share-Pw-77 KR_TEST_SHARING_TO_USER=friend \
       KR_TEST_SHARING_COMPUTER=pc7 "$tool" /test-krtp-sharing 2>&1 </dev/null)"
rc=$?
[ "$rc" -eq 0 ] && [ -z "$out" ] || fail "/test-krtp-sharing gave $rc: $out"
sleep 0.3
# The three requests in order, each signed in as the sharing account; the record as it was sent.
[ "$(grep -oE '^REQUEST [A-Za-z-]+ /[a-z-]+ [a-z-]+' "$mout" | awk '{print $3, $4}' | tr '\n' ' ')" = \
  "/add-shared sharer /get-shared sharer /delete-shared sharer " ] || fail "the mediator's requests: $(cat "$mout")"
sent() { sed -n "/^REQUEST .* \/$1 /,/^END\$/p" "$mout"; }
for h in "fr-comp: pc7" "fr-folder: file:///c:/mfg" "to-folder: mf" "read-only: 1" "force-create: 0"; do
  grep -qxF "HEADER $h" <<<"$(sent add-shared)" || fail "add-shared lacks '$h': $(sent add-shared)"
done
for h in "fr-comp: pc7" "fr-folder: file:///c:/mfg" "to-user: friend" "to-folder: mf"; do
  grep -qxF "HEADER $h" <<<"$(sent delete-shared)" || fail "delete-shared lacks '$h': $(sent delete-shared)"
done
grep -q "Share-Pw-77" "$mout" && fail "the sharing password reached the mediator in the clear"

if [ "$fails" -ne 0 ]; then echo "$fails failure(s)"; exit 1; fi
echo "all krtp developer commands passed"
