// The runner services of this computer's accounts: one systemd service a local account,
// "korvelan-runner@<account>", which runs krcli in its runner-service mode over the account's
// runner profile (~/.config/korvelan) as that account. The routines here rewrite, start, stop
// and remove those services through the service layer (platform/service: systemd, or the fake
// back end in tests); the main program, kr-runner's set-up steps and kr-server's Manage API all
// call them, so nothing here touches a window.
//
// Local accounts are the password database's users with a uid of 1000 or more whose home folder
// exists; an account whose name could not stand in a unit name is left out.
//
// A rewrite keeps the account the unit already runs as: a unit written with an empty account
// would run its user's jobs as root.
//
// Threads: no shared state; each routine blocks its caller for the service waits (at most 30
// seconds a service).
#pragma once

#include <string>
#include <vector>

#include "portable/base/ner-string.h"
#include "platform/types.h"
#include "platform/users.h"

namespace NER {

// How long one start or stop is waited for.
constexpr DWORD kKrRunnerServiceWaitMs = 30000;
// The uid from which an account of the password database is a person's.
constexpr uint32_t kKrFirstLocalUid = 1000;

// A user name that may stand in a unit name and a path: [a-z_][a-z0-9_-]*, "$" allowed last,
// at most 32 characters.
bool KrIsPlainAccountName(const std::string& name);
// The local accounts, in the database's order; false when the database cannot be read.
bool KrListLocalAccounts(std::vector<NerAccount>& accounts);
// "korvelan-runner@" + the account name.
CStringW KrRunnerServiceName(const CStringW& sAccount);
// The account's runner profile folder: its home followed by "/.config/korvelan". False with
// the reason when the account has no home folder.
bool KrRunnerProfileFolder(const NerAccount& account, CStringW& sFolder, CStringW& sErr);
// The command line of an account's runner: krcli of the program folder in double quotes, then
// " /runner-service=" and the profile folder in double quotes.
CStringW KrRunnerServiceCommandLine(const CStringW& sProfileFolder);
// The folder of the installed programs: the folder of the running program unless a test set
// another one (empty: back to the running program's).
CStringW KrSetupProgramFolder();
void KrSetSetupProgramFolderForTesting(const CStringW& sFolder);

// Creates the runner service sServiceName, or updates the one there, to run as sAccount (a local
// account's name: the unit's User=) over sProfileFolder: display name "Korvelan Runner " +
// sAccount, the runners' description and command line. The password is not kept: a unit starts
// as its user without one. bStopDeleteFirst stops and deletes the service first, unchecked.
// False with "Creating Runner Service " + the name + ": " and the reason.
bool KrCreateRunnerService(const CStringW& sServiceName, const CStringW& sProfileFolder,
                           const CStringW& sAccount, const CStringW& sPassword, bool bStopDeleteFirst,
                           DWORD& eErr, CStringW& sErr);

// Every stopped runner service of a local account is rewritten (display name, description,
// command line, its own account kept); running and starting ones are left alone. Always true.
bool KrUpdateAllKrServices(DWORD& eErr, CStringW& sErr);
// Stops every runner service (30 s each) and, when bRemove is set, deletes it; then stops and
// deletes the old single runner service "korvelan-runner". False only when the services cannot
// be listed.
bool KrStopRemoveRunnerServices(bool bRemove, DWORD& eErr, CStringW& sErr);
// Starts every stopped runner service of a local account and waits for it. Always true.
bool KrStartRunnerServices(DWORD& eErr, CStringW& sErr);
// The refresh after changed server settings: for every local account that has a runner service
// (only the named one when sSysUser is not empty) stops it, rewrites it as KrUpdateAllKrServices
// does and starts it again. False with "Cannot Update KrRunner service: " or "Cannot Start
// KrRunner service: " and the reason.
bool KrRefreshRunnerServices(const CStringW& sSysUser, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kKrFirstLocalUid;
using NER::kKrRunnerServiceWaitMs;
using NER::KrCreateRunnerService;
using NER::KrIsPlainAccountName;
using NER::KrListLocalAccounts;
using NER::KrRefreshRunnerServices;
using NER::KrRunnerProfileFolder;
using NER::KrRunnerServiceCommandLine;
using NER::KrRunnerServiceName;
using NER::KrSetSetupProgramFolderForTesting;
using NER::KrSetupProgramFolder;
using NER::KrStartRunnerServices;
using NER::KrStopRemoveRunnerServices;
using NER::KrUpdateAllKrServices;
