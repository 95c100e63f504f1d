// kr-server's service on this computer ("korvelan-server": the systemd unit, or the fake back
// end in tests) and the firewall table that lets other computers reach kr-server. The elevated
// refresh, the Connect set-up and kr-runner's install and uninstall steps share these, so none
// of it touches a window.
//
// The firewall: a table of its own, "inet korvelan", whose input chain accepts kr-server's TCP
// ports of settings.tix (the file ports, the web UI's and WebDAV's; never the Manage port, which
// serves this computer only), each rule commented "Korvelan Server". It is written with nft,
// started from an argument vector, in one transaction; removal deletes that table and nothing
// else, so other programs' rules stay whatever ports or names they have. An accept in a table of
// its own does not overrule a drop of another table: a firewall that drops must open the ports
// itself.
//
// Threads: no shared state but the test seam; the service routines block their caller for the
// service waits (at most 30 seconds each), the firewall routines for nft's run.
#pragma once

#include <string>
#include <vector>

#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

constexpr const char16_t* kKrServerServiceName = u"korvelan-server";
constexpr const char16_t* kKrServerServiceDisplayName = u"Korvelan Server";
constexpr const char16_t* kKrServerServiceDescription =
    u"Korvelan Server is used for local elevations and as a server for Korvelan Connect";
// How long one start or stop of the server's service is waited for.
constexpr DWORD kKrServerServiceWaitMs = 30000;

// The firewall table's family and name.
constexpr const char16_t* kKrFirewallTable = u"korvelan";
constexpr const char16_t* kKrFirewallRuleName = u"Korvelan Server";

// kr-server of the program folder in double quotes, then " /service".
CStringW KrServerServiceCommandLine();

// Whether kr-server's service exists and whether it runs or starts; false with the question's
// error (a missing service is no failure).
bool KrQueryServerService(bool& exists, bool& running, CStringW& sErr);
// Whether a service manager runs that the server's service can be made on; false with why.
bool KrServiceManagerRunning(CStringW& sErr);
// Stops kr-server's service and waits for it (kKrServerServiceWaitMs); with bDelete also removes
// it. A service that does not exist is nothing to stop. False with the reason otherwise.
bool KrStopServerService(bool bDelete, DWORD& eErr, CStringW& sErr);
// Creates the service with the names, description and command line above, running as root, or
// gives an existing one the command line and display name. False with the reason.
bool KrCreateOrUpdateServerService(DWORD& eErr, CStringW& sErr);
// Starts the service and waits for it when it exists and neither runs nor starts; false with the
// reason when that start fails. Anything else (no such service, already running or starting, the
// question failed) is true.
bool KrStartServerServiceIfStopped(DWORD& eErr, CStringW& sErr);

// The TCP ports the firewall table opens, ascending, from the settings (the process's server
// model, loaded first when it was not).
std::vector<int32_t> KrFirewallPorts(const NerFileServerSettings& settings);
// Replaces the table by one that accepts those ports. False with the reason, "nft is not
// installed: the firewall cannot be changed" among them.
bool KrAddFirewallRules(DWORD& eErr, CStringW& sErr);
// Deletes the table; one that is not there is no failure.
bool KrRemoveFirewallRules(DWORD& eErr, CStringW& sErr);
// Tests: the nft program to run (empty: the system's, looked up; "-": none installed).
void KrSetNftProgramForTesting(const std::string& path);

} // namespace NER

using NER::kKrFirewallRuleName;
using NER::kKrFirewallTable;
using NER::kKrServerServiceDescription;
using NER::kKrServerServiceDisplayName;
using NER::kKrServerServiceName;
using NER::kKrServerServiceWaitMs;
using NER::KrAddFirewallRules;
using NER::KrCreateOrUpdateServerService;
using NER::KrFirewallPorts;
using NER::KrQueryServerService;
using NER::KrRemoveFirewallRules;
using NER::KrServerServiceCommandLine;
using NER::KrServiceManagerRunning;
using NER::KrSetNftProgramForTesting;
using NER::KrStartServerServiceIfStopped;
using NER::KrStopServerService;
