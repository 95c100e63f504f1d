#!/usr/bin/env bash
# tools/install-deps on a machine that has nothing yet, with the package tools, sudo, npm and the
# FTP servers' unpacker stood in for by recorders: "build" (make demo) asks apt for the build's
# packages only and leaves the tests' peers alone, "gui" (make demo-gui) adds the scenes' X server,
# tools and fonts; without an argument (make test) the servers, the npm peers and the FTP servers
# come too; any other argument is refused before anything runs.
set -u
SRC=$(cd "$(dirname "$0")/.." && pwd)
T=$(mktemp -d /tmp/kr-install-deps.XXXXXX)
trap 'rm -rf "$T"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A copy of the script beside test peers of its own, so that the unpacker it runs is a recorder.
mkdir -p "$T/tools/test-peers/node_modules" "$T/bin"
cp "$SRC/install-deps" "$T/tools/install-deps"
echo '{"dependencies": {"a-peer": "1.0.0"}}' >"$T/tools/test-peers/package.json"
printf '#!/bin/sh\necho ftp-servers >>"%s/log"\n' "$T" >"$T/tools/test-peers/ftp-servers.sh"
# Nothing is installed; the user is not root, so every change goes through sudo, which records.
printf '#!/bin/sh\nexit 1\n' >"$T/bin/dpkg-query"
printf '#!/bin/sh\necho 1000\n' >"$T/bin/id"
printf '#!/bin/sh\necho "sudo $*" >>"%s/log"\n' "$T" >"$T/bin/sudo"
printf '#!/bin/sh\necho "npm $*" >>"%s/log"\n' "$T" >"$T/bin/npm"
printf '#!/bin/sh\nexit 0\n' >"$T/bin/node"
chmod +x "$T/bin/"* "$T/tools/test-peers/ftp-servers.sh"

run() { # <args...>: the log of one run, its exit code last
  rm -f "$T/log"
  PATH="$T/bin:$PATH" "$T/tools/install-deps" "$@" >"$T/out" 2>&1
  echo "rc=$?" >>"$T/log"
  cat "$T/log"
}

installs() { grep '^sudo apt-get install' <<<"$1" | tr ' ' '\n'; }

log=$(run build)
grep -q '^rc=0$' <<<"$log" || fail "build: $log $(cat "$T/out")"
wanted=$(installs "$log")
for p in g++ cmake ninja-build libgtest-dev libssl-dev libcurl4-openssl-dev libsmbclient-dev libmtp-dev; do
  grep -qx -- "$p" <<<"$wanted" || fail "build does not install $p: $log"
done
for p in vsftpd apache2 samba openssh-server python3-asyncssh chromium awscli nodejs npm libbenchmark-dev; do
  grep -qx -- "$p" <<<"$wanted" && fail "build installs the test peer $p"
done
grep -q '^npm ' <<<"$log" && fail "build runs npm: $log"
grep -q '^ftp-servers$' <<<"$log" && fail "build unpacks the FTP servers: $log"

log=$(run)
grep -q '^rc=0$' <<<"$log" || fail "the whole list: $log $(cat "$T/out")"
wanted=$(installs "$log")
for p in g++ libsmbclient-dev vsftpd apache2 samba openssh-server python3-asyncssh libbenchmark-dev; do
  grep -qx -- "$p" <<<"$wanted" || fail "the whole list does not install $p: $log"
done
grep -q '^npm ci' <<<"$log" || fail "the whole list does not install the npm peers: $log"
grep -q '^ftp-servers$' <<<"$log" || fail "the whole list does not unpack the FTP servers: $log"

log=$(run tests)
grep -q '^rc=2$' <<<"$log" || fail "an unknown argument: $log"
grep -q '^sudo' <<<"$log" && fail "an unknown argument still installed: $log"
grep -qF "usage: tools/install-deps [build|gui]" "$T/out" || fail "an unknown argument: $(cat "$T/out")"

# "gui" (make demo-gui): the build's packages and what the scenes run on, no test peer.
log=$(run gui)
grep -q '^rc=0$' <<<"$log" || fail "gui: $log $(cat "$T/out")"
wanted=$(installs "$log")
for p in g++ libcairo2-dev xvfb xdotool imagemagick trayer fonts-droid-fallback; do
  grep -qx -- "$p" <<<"$wanted" || fail "gui does not install $p: $log"
done
for p in vsftpd apache2 samba openssh-server chromium nodejs; do
  grep -qx -- "$p" <<<"$wanted" && fail "gui installs the test peer $p"
done
grep -q '^npm ' <<<"$log" && fail "gui runs npm: $log"

[ $failures -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
exit $((failures > 0))
