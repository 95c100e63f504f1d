# Run by "cmake --install": writes korvelan-server.service with ExecStart naming kr-server where
# this installation puts it (the prefix given at install time), into lib/systemd/system of the
# prefix, below DESTDIR when one is set. KR_UNIT_SOURCE is the unit file of the tree.
file(READ "${KR_UNIT_SOURCE}" unit)
string(REPLACE "ExecStart=/usr/local/bin/kr-server" "ExecStart=${CMAKE_INSTALL_PREFIX}/bin/kr-server" unit "${unit}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(MAKE_DIRECTORY "${target}")
file(WRITE "${target}/korvelan-server.service" "${unit}")
message(STATUS "Installing: ${target}/korvelan-server.service")
