#!/usr/bin/env bash
# The time from the TCP connect to NEWKEYS, the client's (bench/tools/kr-ssh-newkeys) against
# OpenSSH's ssh, both to one private sshd on 127.0.0.1 with one key exchange forced at a time
# (and the same cipher and MAC, aes256-ctr and hmac-sha2-256). ssh runs with no authentication
# method (-o PreferredAuthentications=none -o BatchMode=yes), so it ends right after the
# exchange and its refused login. Two figures of ssh: the whole run of the program (hyperfine),
# and, from its -v lines as they come, the time from "Connecting to" to "SSH2_MSG_NEWKEYS
# received", which is what the client's figure (the median of its connections) measures too.
# The goal: within 1.5x of ssh; the ratio is taken over ssh's connect-to-NEWKEYS time.
# The figures and ratios end up in $OUT (bench-ssh-kex.txt in the build).
#
#   bench/ssh_kex_bench.sh      (RUNS=n, BUILD=..., TMPDIR=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
runs=${RUNS:-30}
out=${OUT:-$build/bench-ssh-kex.txt}
tool="$build/bench/kr-ssh-newkeys"

if [ -z "${KR_BENCH_BUILT:-}" ]; then
  "$root/tools/install-deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target kr-ssh-newkeys >/dev/null
fi
. "$root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-ssh-bench-XXXXXX")
sshd_pid=
cleanup() {
  [ -n "$sshd_pid" ] && end_jobs "$sshd_pid"
  rm -rf "$work"
}
trap cleanup EXIT
ssh-keygen -q -t rsa -b 2048 -N "" -f "$work/host_rsa"
mkdir -p /run/sshd 2>/dev/null || true
sshd_bin=$(command -v sshd || echo /usr/sbin/sshd)

. "$root/tools/tests/lib/free-port.sh"

start_sshd() {
  local kex=$1
  cat >"$work/sshd_config" <<CONF
ListenAddress 127.0.0.1
PidFile none
UsePAM no
HostKey $work/host_rsa
KexAlgorithms $kex
Ciphers aes256-ctr
MACs hmac-sha2-256
LogLevel QUIET
MaxStartups 100:30:200
PerSourceMaxStartups none
CONF
  port=$(free_port)
  "$sshd_bin" -D -e -f "$work/sshd_config" -p "$port" 2>"$work/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && return
    sleep 0.1
  done
  echo "ssh_kex_bench: sshd did not start" >&2
  cat "$work/sshd.log" >&2
  exit 1
}

stop_sshd() {
  end_jobs "$sshd_pid"
  sshd_pid=
}

{
  echo "TCP connect to NEWKEYS against sshd on 127.0.0.1, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, $runs runs"
  for kex in diffie-hellman-group14-sha256 diffie-hellman-group-exchange-sha256 curve25519-sha256@libssh.org ecdh-sha2-nistp256; do
    start_sshd "$kex"
    ours=$("$tool" "$port" "$runs") || { echo "ssh_kex_bench: kr-ssh-newkeys failed" >&2; exit 1; }
    ours_ms=$(sed -E 's/.*median_ms=([0-9.]+).*/\1/' <<<"$ours")
    hyperfine -N -i -r "$runs" -w 2 --export-json "$work/ssh.json" \
      "ssh -p $port -o KexAlgorithms=$kex -c aes256-ctr -m hmac-sha2-256 -o PreferredAuthentications=none -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=QUIET nobody@127.0.0.1 true" \
      >/dev/null 2>&1
    ssh_ms=$(python3 -c "import json,statistics; r=json.load(open('$work/ssh.json'))['results'][0]['times']; print('%.3f' % (statistics.median(r)*1000))")
    ssh_kex_ms=$(python3 - "$port" "$kex" "$runs" <<'PY'
import statistics, subprocess, sys, time
port, kex, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = []
for _ in range(runs):
    p = subprocess.Popen(["ssh", "-v", "-p", port, "-o", "KexAlgorithms=" + kex, "-c", "aes256-ctr", "-m", "hmac-sha2-256",
                          "-o", "PreferredAuthentications=none", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                          "-o", "UserKnownHostsFile=/dev/null", "nobody@127.0.0.1", "true"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    start = None
    for line in p.stderr:
        if b"Connecting to" in line:
            start = time.monotonic()
        elif b"SSH2_MSG_NEWKEYS received" in line and start is not None:
            times.append((time.monotonic() - start) * 1000)
    p.wait()
print("%.3f" % statistics.median(times))
PY
)
    stop_sshd
    awk -v k="$kex" -v o="$ours_ms" -v s="$ssh_ms" -v x="$ssh_kex_ms" 'BEGIN {
      printf "%-38s client %7.2f ms  ssh connect-to-NEWKEYS %7.2f ms (whole run %7.2f ms)  ratio %.3fx  goal <= 1.5x: %s\n",
             k, o, x, s, o / x, (o / x <= 1.5 ? "met" : "MISSED")
    }'
  done
} 2>&1 | tee "$out"
