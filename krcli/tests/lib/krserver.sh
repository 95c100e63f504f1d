# Sourced by the krcli script tests that run a kr-server of their own: free ports of 127.0.0.1 and
# the wait for the server's start, the failure counter with the tail of what failed, and the
# server's profile with one administrator account; each test starts the server its own way.

failures=0
fail() {
  echo "FAIL: $1"
  [ -n "${2:-}" ] && printf '%s\n' "$2" | tail -25 | sed 's/^/    /'
  failures=$((failures + 1))
}
. "$(dirname "${BASH_SOURCE[0]}")/../../../tools/tests/lib/krserver.sh"

# krserver_profile DIR PASSWORD: DIR/profile with the settings of free ports (the file port in
# FILE_PORT, all three in KRSERVER_PORTS) and the administrator "admin" of the password.
krserver_profile() {
  mkdir -p "$1/profile" "$1/root"
  FILE_PORT=$(free_port)
  KRSERVER_PORTS=("$(free_port)" "$FILE_PORT" "$(free_port)")
  printf '<ServerSettings>\nVersion = 1\nKrtpManagePort = %s\nKrtpFilePort = %s\nWebUiPort = %s\nConsoleLevel = 2\n</ServerSettings>\n' \
    "${KRSERVER_PORTS[@]}" >"$1/profile/settings.tix"
  printf '<AccountList>\nnAccounts = 1\n<Account> UserID = "admin" PasswordClear = "%s" IsAdmin = Yes </Account>\n</AccountList>\n' \
    "$2" >"$1/profile/users.tix"
  chmod 600 "$1/profile/users.tix"
}
