# The fake job server for krcli's shell tests, sourced by them. Everything lives under the
# test's own folder and $KR_PLATFORM_ROOT: the test CA, the server's certificate for 127.0.0.1,
# the CA installed as the trusted root set "TEST" with the policy that names it, and the fake
# (tools/test-peers/job_server.py) over HTTPS on a free loopback port.
#
#   js_start FOLDER     starts it; sets JS_URL, JS_PID, JS_ANSWERS (the answers file) and
#                       JS_OUT (what it recorded)
#   js_answers JSON     the answers from now on
#   js_policy NAME VALUE / js_policy_dword NAME N / js_policies_clear
#                       the machine policies of the program
#   js_requests PATH    how many requests of that path the fake has had
#   js_field PATH NAME  the form value NAME of the last request of PATH
#   js_stop
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/tests/lib/jobs.sh"
JS_PEERS=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/test-peers" && pwd)
JS_POLICIES="$KR_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE/Software/Policies/Nerin Systems/Korvelan"

js_policies_clear() {
  mkdir -p "$JS_POLICIES"
  printf '# Korvelan registry values: <type>:<name>=<data>, one value a line\nsz:SSLCustomRootCANames="TEST\n' \
    >"$JS_POLICIES/.values"
  chmod 644 "$JS_POLICIES/.values"
}

# A text value; its "%", "=" and control characters as the registry's files escape them.
js_policy() {
  local v=$2
  v=${v//%/%25}
  v=${v//=/%3D}
  v=${v//$'\n'/%0A}
  printf 'sz:%s="%s\n' "$1" "$v" >>"$JS_POLICIES/.values"
}

js_policy_dword() {
  printf 'dword:%s=0x%08X\n' "$1" "$2" >>"$JS_POLICIES/.values"
}

js_start() {
  local d=$1
  mkdir -p "$d"
  "$JS_PEERS/test-ca.sh" init "$d/ca" >/dev/null || return 1
  "$JS_PEERS/test-ca.sh" issue "$d/ca" server --ip 127.0.0.1 >/dev/null || return 1
  local sets=$KR_PLATFORM_ROOT/etc/korvelan/ca-sets
  mkdir -p "$sets"
  chmod 755 "$KR_PLATFORM_ROOT/etc" "$KR_PLATFORM_ROOT/etc/korvelan" "$sets"
  cp "$d/ca/trust.pem" "$sets/TEST.pem"
  chmod 644 "$sets/TEST.pem"
  js_policies_clear
  JS_ANSWERS=$d/answers.json
  JS_OUT=$d/job-server.out
  echo '{}' >"$JS_ANSWERS"
  mkfifo "$d/job-server.in"
  python3 "$JS_PEERS/job_server.py" --answers "$JS_ANSWERS" --cert "$d/ca/server.chain.pem" \
    --key "$d/ca/server.key" <"$d/job-server.in" >"$JS_OUT" 2>&1 &
  JS_PID=$!
  # Holding the fake's input open keeps it running; closing it ends the fake.
  exec 9>"$d/job-server.in"
  local port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$JS_OUT")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$JS_OUT"; return 1; }
  JS_URL=https://127.0.0.1:$port
}

js_answers() {
  printf '%s' "$1" >"$JS_ANSWERS"
}

# A job CC2 that the fake job server asks to run and then to stop, held in its pre-analyse
# program until the test writes a line to $1/gate.fifo; $1/held appears once the run is held.
# Its folders are $1/stl (one file, never to be synced) and $1/str. $2: the runner's password.
js_answers_held_run_then_stop() {
  local t=$1 pw=$2
  mkdir -p "$t/stl" "$t/str"
  echo "never synced" >"$t/stl/d.txt"
  mkfifo "$t/gate.fifo"
  printf '#!/bin/bash\n: >"%s/held"\nread -t 30 x <>"%s/gate.fifo"\nexit 0\n' "$t" "$t" >"$t/pre.sh"
  chmod +x "$t/pre.sh"
  js_answers "$(python3 - "$t" "$pw" <<'PY'
import json, sys
t, pw = sys.argv[1], sys.argv[2]
print(json.dumps({"auth": {"user": "runner-9", "password": pw}, "paths": {
    "/api/new-user": "jobrunnerid=runner-9&password=" + pw,
    "/api/get-jobs": "-- jobs\njob CC2:srv-2 /dir=ltor /f1=%s/stl /f2=%s/str /pre-analyze-action=%s/pre.sh\n"
                     % (t, t, t),
    "/api/get-run-req": ["run CC2\n", "stop CC2\n"],
    "/api/new-job-run": "job_run_id=run-2",
    "/api/update-job-run": "ok", "/api/update-lof": "ok", "/api/finish-job-run": "ok"}}))
PY
)"
}

js_requests() {
  grep -c "^REQUEST $1 " "$JS_OUT"
}

js_field() {
  grep "^REQUEST $1 " "$JS_OUT" | tail -1 | python3 -c '
import sys, urllib.parse
parts = sys.stdin.read().split()
body = bytes.fromhex(parts[4]) if len(parts) > 4 and parts[4] != "-" else b""
form = dict(urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True))
print(form.get(sys.argv[1], "").encode("latin-1").decode("utf-8", "replace"))' "$2"
}

js_stop() {
  exec 9>&-
  [ -n "${JS_PID:-}" ] && { signal_job "$JS_PID"; wait "$JS_PID" 2>/dev/null; }
  JS_PID=""
}
