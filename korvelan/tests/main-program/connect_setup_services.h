// The Connect set-up's end-to-end run talks to kr-server's service from the test itself too:
// the service calls and the unit file's reading live in a file of their own, as the service
// manager's names cannot stand beside the window headers.
#pragma once

#include <string>

namespace NER::korvelan_x11 {

// The service calls of this process go to the systemd back end running this systemctl (a
// stand-in); an empty path goes back to the default back end.
void UseSystemctlForServices(const std::string& systemctl);
// kr-server's service as its set-up makes it (created or updated, started and waited for);
// false with the reason.
bool InstallServerService(std::string& sErr);
// kr-server's unit file written under the platform root as its set-up writes it, with nothing
// asked of the service manager, and the server's settings and accounts as its set-up leaves
// them: the program's start-up check then finds the server installed and set up and, with no
// manager that has loaded the unit, leaves the set-up alone. False with the reason.
bool WriteServerUnitFile(std::string& sErr);
// The command line and the account of kr-server's unit file under the platform root; false
// when the file is not there or not one of ours.
bool ReadServerUnit(std::string& commandLine, std::string& account, std::string& unitName);

} // namespace NER::korvelan_x11
