# The peers of the shell tests, sourced by them: each peer starts on a free loopback port with its
# standard input held open and ends with the test.
#
#   source tools/test-peers/peers.sh
#   trap 'kr_peers_stop; ...' EXIT
#   kr_peer_start port python3 tools/test-peers/tcp-script.py '[["send","hi\n"]]'
#   kr_peer_start port openssl s_server -accept 127.0.0.1:0 -cert c.pem -key k.pem
#   grep -q "Reused session-id" "$KR_PEER_OUT"
#
# kr_peer_start waits for the peer's first "PORT <n>" line (the python peers) or its
# "ACCEPT <address>:<n>" line (openssl s_server), puts the port into the variable named first
# and the file of the peer's output into KR_PEER_OUT; it fails when no port comes within 10
# seconds. kr_peers_stop closes every peer's input, gives it a moment and ends what still runs.

. "$(dirname "${BASH_SOURCE[0]}")/../tests/lib/jobs.sh"

kr_peer_dir=$(mktemp -d "${TMPDIR:-/tmp}/kr-peers-XXXXXX")
kr_peer_pids=()
kr_peer_fds=()
KR_PEER_OUT=""

kr_peer_start() {
  local var=$1 n=${#kr_peer_pids[@]} fd port="" i
  shift
  local fifo="$kr_peer_dir/in$n" out="$kr_peer_dir/out$n"
  mkfifo "$fifo"
  "$@" <"$fifo" >"$out" 2>&1 &
  kr_peer_pids+=($!)
  # Opening the writing end lets the peer open its input; it stays open until kr_peers_stop.
  exec {fd}>"$fifo"
  kr_peer_fds+=("$fd")
  KR_PEER_OUT=$out
  for ((i = 0; i < 200; i++)); do
    port=$(grep -m1 -oE '^(PORT |ACCEPT .*:)[0-9]+' "$out" | grep -oE '[0-9]+$' || true)
    [ -n "$port" ] && break
    sleep 0.05
  done
  printf -v "$var" '%s' "$port"
  [ -n "$port" ]
}

kr_peers_stop() {
  local fd pid
  for fd in "${kr_peer_fds[@]}"; do exec {fd}>&-; done
  kr_peer_fds=()
  sleep 0.2
  # Most peers have ended at the end of their input by now, and their numbers are free.
  for pid in "${kr_peer_pids[@]}"; do
    signal_job "$pid" || true
    wait "$pid" 2>/dev/null || true
  done
  kr_peer_pids=()
  rm -rf "$kr_peer_dir"
}
