#!/usr/bin/env bash
# kr-server's service under a user's systemd manager (the machine's, or one that
# tools/with-user-manager starts in a private mount namespace); skipped with its own code (77)
# where neither can be had. Argument: kr-server.
set -u
SERVER=$(readlink -f "$1")
HERE=$(dirname "$(readlink -f "$0")")
T=$(mktemp -d /tmp/kr-server-service.XXXXXX)
trap 'rm -rf "$T"' EXIT
export KR_PLATFORM_ROOT=$T/platform
mkdir -p "$KR_PLATFORM_ROOT" "$T/good" "$T/broken"
. "$HERE/../../tools/tests/lib/free-port.sh"
settings() { # folder, manage port, file port, extra lines
  printf '<ServerSettings>\nVersion = 1\nKrtpManagePort = %s\nKrtpFilePort = %s\nWebUiServer = No\nConsoleLevel = 2\n%s</ServerSettings>\n' \
    "$2" "$3" "$4" >"$1/settings.tix"
}
PORT=$(free_port)
settings "$T/good" "$(free_port)" "$PORT" ""
settings "$T/broken" "$(free_port)" "$(free_port)" $'Plain-Allow = No\nSSL-Allow = No\n'
"$HERE/../../tools/with-user-manager" "$HERE/service_systemd_step.sh" "$SERVER" "$T/good" "$T/broken" "$PORT"
rc=$?
[ "$rc" = 77 ] && echo "SKIP: no systemd user manager could be had here"
exit "$rc"
