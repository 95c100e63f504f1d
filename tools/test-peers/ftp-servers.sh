#!/usr/bin/env bash
# Unpacks Debian's proftpd (with mod_tls) and pure-ftpd into a private folder for the tests.
# The packages cannot be installed beside vsftpd (each provides ftp-server and they conflict), so
# their files are taken out of the .deb archives with dpkg-deb and run from there; the libraries
# they link stand as ordinary packages in tools/install-deps. Quiet when the folder is complete.
# Usage: ftp-servers.sh [folder]   (default: tools/test-peers/ftp-servers)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dest=${1:-$here/ftp-servers}
debs=(proftpd-core proftpd-mod-crypto pure-ftpd pure-ftpd-common)

complete() {
  [ -x "$dest/usr/sbin/proftpd" ] && [ -f "$dest/usr/lib/proftpd/mod_tls.so" ] &&
    [ -x "$dest/usr/sbin/pure-ftpd" ] && [ -x "$dest/usr/bin/pure-pw" ]
}
complete && exit 0

echo "ftp-servers: unpacking ${debs[*]} into $dest"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt-get download writes as the _apt user where it can; a folder it owns keeps it sandboxed.
chmod 755 "$work"
if id _apt >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  chown _apt "$work"
fi
download() { (cd "$work" && apt-get download -qq "${debs[@]}"); }
if ! download; then
  # A machine whose package lists are missing or old: fetch them once and try again.
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  download
fi
mkdir -p "$dest.new"
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$dest.new"
done
rm -rf "$dest"
mv "$dest.new" "$dest"
complete || { echo "ftp-servers: the unpacked folder lacks the servers" >&2; exit 1; }
