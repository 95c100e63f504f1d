# Sourced by the test scripts that tell a server its port before it starts. free_port prints a
# port of 127.0.0.1 that could be bound just now, from 10000 up to the bottom of the range the
# system gives outgoing connections and binds of port 0: in that range any client socket or FTP
# data port of a test beside this one may take the port between the pick and the server's bind,
# below it only another test's server can, which picks its port the same way at random.
free_port() {
  local python=python3
  command -v "$python" >/dev/null 2>&1 || python=/usr/bin/python3
  "$python" -c '
import random, socket, sys
with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
    low = int(f.read().split()[0])
ports = range(10000, low) if low > 11024 else range(0)
for port in random.sample(ports, min(200, len(ports))) + [0]:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        print(s.getsockname()[1])
        break
    except OSError:
        continue
    finally:
        s.close()
'
}

# server_listens PID PORT...: true once every port accepts a connection on 127.0.0.1 while the
# process PID runs and, where ss may name the processes, is the one that listens on them, within
# a minute; false as soon as the process ends: a server whose port another program took
# meanwhile ends at its bind, and the caller starts it again on new ports or fails with its log.
server_listens() {
  local pid=$1 end=$((SECONDS + 60)) port all
  shift
  while :; do
    kill -0 "$pid" 2>/dev/null || return 1
    all=1
    for port; do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && port_held_by "$pid" "$port" || { all=; break; }
    done
    [ -n "$all" ] && kill -0 "$pid" 2>/dev/null && return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# port_held_by PID PORT: false when ss names the processes that listen on the port and PID is not
# one of them (another test's server had it first); true when it is, or ss cannot tell.
port_held_by() {
  local users
  users=$(ss -Hltnp "sport = :$2" 2>/dev/null) || return 0
  grep -q 'users:' <<<"$users" || return 0
  grep -q "pid=$1," <<<"$users"
}
