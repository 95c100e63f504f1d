#!/usr/bin/env bash
# A hostile FTP server's listing that never ends (short LIST lines, pyftpdlib on 127.0.0.1, the
# script of tools/test-peers) listed by `krfstool ls`: the listing must stop at its bound with
# its refusal, and the peak memory of krfstool at that moment is the figure (the bound is 256 MiB
# of what the listing holds; a listing counted by its bytes alone cost 837 MB). The table ends up
# in $OUT (bench-ftp-listing-bound.txt in the build).
#
#   bench/ftp_listing_bound_bench.sh KRFSTOOL   (RUNS=n to change)
set -euo pipefail
shopt -s inherit_errexit

krfstool=$(readlink -f "${1:?the krfstool program}")
build=${BUILD:-$(dirname "$(dirname "$krfstool")")}
source_root=$(cd "$(dirname "$0")/.." && pwd)
out=${OUT:-$build/bench-ftp-listing-bound.txt}
runs=${RUNS:-1}
# The system's python3, where Debian's python3-pyftpdlib is.
python=${PYTHON:-/usr/bin/python3}

"$python" -c 'import pyftpdlib' 2>/dev/null || { echo "ftp_listing_bound_bench: python3-pyftpdlib is missing (tools/install-deps)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "ftp_listing_bound_bench: /usr/bin/time is missing" >&2; exit 1; }

. "$source_root/tools/tests/lib/jobs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr-ftp-bound-XXXXXX")
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && end_jobs "$peer_pid"
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
export KR_PLATFORM_ROOT=$work/root KR_SERVER_PROFILE=$work/server HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$work/root" "$work/server" "$work/home/.config" "$work/served"

# The peer prints "PORT <n>" once it listens and ends when its input closes.
mkfifo "$work/peer-in"
"$python" "$source_root/tools/test-peers/ftp-script.py" --root "$work/served" --endless-listing --no-mlst \
  <"$work/peer-in" >"$work/peer-out" 2>&1 &
peer_pid=$!
exec 9>"$work/peer-in"
for _ in $(seq 1 100); do grep -q '^PORT ' "$work/peer-out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/peer-out" | head -1)
[ -n "$port" ] || { echo "ftp_listing_bound_bench: the peer did not start" >&2; cat "$work/peer-out" >&2; exit 1; }

{
  echo "# krfstool ls of an FTP listing that never ends, stopped at its bound"
  printf '%-6s %12s %12s  %s\n' run seconds peak_MiB outcome
} >"$out"
for run in $(seq 1 "$runs"); do
  start=$(date +%s.%N)
  set +e
  # The shell over one connection, its "ls" of the root, then the end.
  printf 'ls\nquit\n' | /usr/bin/time -f '%M' -o "$work/rss" "$krfstool" "ftp://127.0.0.1:$port/" alice secret \
    >"$work/ls-out" 2>&1
  set -e
  end=$(date +%s.%N)
  peak_kib=$(tail -1 "$work/rss")
  if grep -q 'the most a listing may hold' "$work/ls-out"; then outcome="stopped at the bound"; else outcome="NOT STOPPED: $(tail -1 "$work/ls-out")"; fi
  printf '%-6s %12.1f %12.1f  %s\n' "$run" "$(echo "$end - $start" | bc)" "$(echo "$peak_kib / 1024" | bc -l)" "$outcome" >>"$out"
done
cat "$out"
grep -q 'NOT STOPPED' "$out" && exit 1
exit 0
