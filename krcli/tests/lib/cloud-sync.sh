# Sourced by the krcli script tests that sync a folder with a cloud service's fake. It gives them
# the run's temporary tree with its cleanup, the failure counter, the test CA as the system's
# trust, the fake on file descriptor 9 with its ports read from its log, the fake's listings and
# the installation's registry values; each test keeps only its own checks.

PEERS=$(readlink -f "$(dirname "${BASH_SOURCE[0]}")/../../../tools/test-peers")
PEER_IN=
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
hex() { od -An -v -tx1 | tr -d ' \n'; }

cs_cleanup() {
  [ -n "$PEER_IN" ] && exec 9>&-
  wait 2>/dev/null
  [ -n "${KEEP:-}" ] && echo "kept $T" || rm -rf "$T"
}

# cs_init NAME DIR...: the tree /tmp/kr-NAME-sync.* removed at exit (kept with KEEP=1), the
# programs' root, profiles and home inside it, and the folders named (under $T) made.
cs_init() {
  T=$(mktemp -d "/tmp/kr-$1-sync.XXXXXX")
  trap cs_cleanup EXIT
  shift
  export KR_PLATFORM_ROOT=$T/root KR_SERVER_PROFILE=$T/server XDG_CONFIG_HOME=$T/config HOME=$T/home
  mkdir -p "$T/root" "$T/server" "$T/config" "$T/home" "$T/left/sub"
  local dir
  for dir; do mkdir -p "$T/$dir"; done
  HIVE="$T/root/registry/HKEY_LOCAL_MACHINE/Software/Nerin Systems/Korvelan"
}

# cs_test_ca NAME ISSUE-ARGS...: a test CA in $T/ca with the certificate NAME, the CA the
# system's trust.
cs_test_ca() {
  "$PEERS/test-ca.sh" init "$T/ca" >/dev/null || { echo "FAIL: test CA"; exit 1; }
  "$PEERS/test-ca.sh" issue "$T/ca" "$@" >/dev/null || { echo "FAIL: certificate"; exit 1; }
  mkdir -p "$T/root/etc/ssl/certs"
  cp "$T/ca/trust.pem" "$T/root/etc/ssl/certs/ca-certificates.crt"
  # The programs trust the test CA alone: their system store is this one.
  export SSL_CERT_FILE="$T/root/etc/ssl/certs/ca-certificates.crt" SSL_CERT_DIR="$T/root/etc/ssl/certs"
}

# cs_peer_value WORD: what the fake's log says after "WORD " (its ports).
cs_peer_value() { sed -n "s/^$1 //p" "$T/peer.log"; }

# cs_start_fake "WORD..." COMMAND...: the fake reads its commands from descriptor 9 and writes
# $T/peer.log; it has started when its log has a line for every WORD. PORT is set from it.
cs_start_fake() {
  local words=$1 word up
  shift
  exec 9> >("$@" > "$T/peer.log" 2>&1)
  PEER_IN=1
  for _ in $(seq 1 100); do
    up=1
    for word in $words; do [ -n "$(cs_peer_value "$word")" ] || up=; done
    [ -n "$up" ] && break
    sleep 0.1
  done
  [ -n "$up" ] || { echo "FAIL: the fake did not start: $(cat "$T/peer.log")"; exit 1; }
  PORT=$(cs_peer_value PORT)
}

# cs_listing AWK-RULES: the fake's answer to LIST, the lines up to its "END" run through the rules.
cs_listing() {
  local before
  before=$(grep -c '^END$' "$T/peer.log")
  echo LIST >&9
  for _ in $(seq 1 100); do
    [ "$(grep -c '^END$' "$T/peer.log")" -gt "$before" ] && break
    sleep 0.05
  done
  awk -v n="$before" '/^END$/ { if (seen++ == n) exit } seen != n { next } '"$1" "$T/peer.log"
}

# cs_command LINE: a command of the fake, waited for (its answer is one more "OK"); false when
# no answer came.
cs_command() {
  local before
  before=$(grep -c '^OK$' "$T/peer.log")
  echo "$1" >&9
  for _ in $(seq 1 100); do
    [ "$(grep -c '^OK$' "$T/peer.log")" -gt "$before" ] && return 0
    sleep 0.05
  done
  return 1
}

# cs_registry [LINE...]: the installation's registry values, one a line from the arguments or
# from standard input.
cs_registry() {
  mkdir -p "$HIVE"
  {
    echo '# Korvelan registry values: <type>:<name>=<data>, one value a line'
    if [ $# -gt 0 ]; then printf '%s\n' "$@"; else cat; fi
  } >"$HIVE/.values"
}

# cs_oauth_key OUTPUT: the account key of the /k1= line that /oauth printed.
cs_oauth_key() { echo "$1" | tr -d '\r' | sed -n 's|^/k1="\(.*\)" (or /k2 for right side)$|\1|p'; }

# A stand-in browser that fetches the last argument with Python, trusting the test CA.
cs_python_browser() {
  cat > "$T/browser.py" <<PY
#!/usr/bin/python3
import ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile="$T/ca/trust.pem")
urllib.request.build_opener(urllib.request.HTTPSHandler(context=ctx)).open(sys.argv[-1], timeout=20).read()
PY
  chmod +x "$T/browser.py"
}

# cs_curl_browser CURL-ARGS...: a stand-in browser that lets curl follow the last argument's
# redirects in the background, the page in $T/browser.page.
cs_curl_browser() {
  cat > "$T/browser.sh" <<EOB
#!/bin/sh
for u; do last="\$u"; done
/usr/bin/curl -s -L $* --noproxy '*' "\$last" > "$T/browser.page" 2>&1 &
EOB
  chmod +x "$T/browser.sh"
}

# cs_sync JOB WHAT: a sync of JOB that must end well with no error; its output in $out.
cs_sync() {
  out=$("$KRCLI" "$P" sync "$1" 2>&1) || fail "$2 gave $?: $out"
  echo "$out" | grep -q "Errors: 0" || fail "$2: $out"
}

# cs_sync_quiet JOB: the second sync of JOB, which has nothing to do.
cs_sync_quiet() {
  out=$("$KRCLI" "$P" sync "$1" 2>&1) || fail "second sync gave $?: $out"
  echo "$out" | grep -q "Changes: 0, Conflicts: 0" || fail "second sync was not quiet: $out"
}

# cs_fstool_session URL KEY: a krfstool shell on the side lists, makes a folder, uploads,
# downloads the side's a.txt (which must hold "changed left") and deletes what it uploaded.
cs_fstool_session() {
  mkdir -p "$T/down"
  printf 'tool file\n' > "$T/tool.txt"
  out=$(printf 'ls\nmd made\nput %s\nlcd %s\nget a.txt\nrm tool.txt\nls\nquit\n' "$T/tool.txt" "$T/down" |
    "$FSTOOL" "$1" "$2" 2>&1)
  local want
  for want in "Connected OK: " "Remote dir created: /made" "Uploaded." "Downloaded file." \
    "Remote file deleted: /tool.txt" "Exit krfstool"; do
    grep -qF -- "$want" <<<"$out" || fail "krfstool: no '$want' in: $out"
  done
  [ "$(cat "$T/down/a.txt" 2>/dev/null)" = "changed left" ] || fail "krfstool: a.txt came down different"
}

# cs_secret_check MESSAGE GREP-ARGS...: a failure when a file under the folders given holds one
# of the patterns (the files are named).
cs_secret_check() {
  local message=$1
  shift
  if grep -rl --binary-files=text "$@" 2>/dev/null; then fail "$message"; fi
}

# The last line: "PASS" or the number of failures, and the exit status.
cs_end() {
  [ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
  exit $((failures > 0))
}
