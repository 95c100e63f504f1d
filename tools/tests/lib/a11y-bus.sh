# Sourced by the test scripts that read the window programs as a screen reader reads them, after
# their fail(). start_bus DIR starts an accessibility bus of the test's own in DIR: a dbus-daemon
# that starts no service and the AT-SPI registry on it, and exports AT_SPI_BUS_ADDRESS (and the
# session bus, the same) so the programs started after it publish their windows to it and to
# nothing of the machine's. stop_bus ends both again. Each start waits at most 20 seconds.
. "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"

bus_pids=()
start_bus() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/daemon.log" 2>&1 &
  bus_pids+=($!)
  local until=$((SECONDS + 20))
  until [ -S "$dir/socket" ]; do
    [ $SECONDS -ge $until ] && { fail "the accessibility bus did not come"; return 1; }
    sleep 0.1
  done
  export AT_SPI_BUS_ADDRESS=unix:path=$dir/socket DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/socket
  /usr/libexec/at-spi2-registryd >"$dir/registry.log" 2>&1 &
  bus_pids+=($!)
  until dbus-send --bus="$AT_SPI_BUS_ADDRESS" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.atspi.Registry 2>/dev/null | grep -q "boolean true"; do
    [ $SECONDS -ge $until ] && { fail "the AT-SPI registry did not take its name"; return 1; }
    sleep 0.1
  done
}
stop_bus() {
  local p
  for p in "${bus_pids[@]}"; do
    signal_job "$p"
    wait "$p" 2>/dev/null
  done
  bus_pids=()
}
