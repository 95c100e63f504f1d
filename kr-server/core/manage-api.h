// The Manage port's requests: the administration channel of the local programs (the server
// setup, the main program, a job that shuts the computer down). A request names its method in
// "manage-method" and its arguments in headers; the answer is a status with the error text in
// "reason", and for GetStatus a short text body.
//
// Who may call: Digest only (a Basic header is refused even from this computer), and only a
// user of users.tix with IsAdmin; htpass users and the limited account have no account and are
// refused. The user is checked at every request against the current account table, so a
// password or right that changed counts from the next request on.
//
// What the methods change: accounts go through the context's copies and are saved to users.tix
// at once (UpdateUser too, or the change would be lost at the next start); ChangeServerSettings
// takes over only what settings.tix carries, saves it, refreshes the job runners' services and
// restarts the servers; Restart restarts them; ShutdownComputer asks the system's shutdown for
// a power-off in a minute, with a fixed argument vector and no shell.
//
// The runners are the systemd services korvelan-runner@<account>, one per local account with a
// home folder; their refresh (synclib/setup/runner-services.h) is shared with the set-up.
//
// No log line holds a password: the request log masks "password" and "sys-user-pwd", and the
// method name is logged escaped.
//
// Threads: one call per Manage connection thread; the account table and the settings are
// reached under the model's lock.
#pragma once

#include <string>
#include <vector>

#include "portable/base/ner-string.h"
#include "platform/types.h"
#include "synclib/setup/runner-services.h"

namespace NER {

class KrManageWorkerServer;
class NerFileServerSettings;
struct NerServerAuth;

// One request of the connection: false when it could not be read or answered; true otherwise,
// with bClosed set when the peer closed the connection before a request.
bool KrManageHandleCall(KrManageWorkerServer& worker, NerServerAuth& auth, bool& bClosed, DWORD& eErr,
                        CStringW& sErr);

// The argument vector of the power-off; argv[0] is found in PATH.
std::vector<std::string> KrShutdownArgv();
// Runs it and waits for it; false with why when it cannot be started or does not end with 0.
bool KrShutdownComputer(DWORD& eErr, CStringW& sErr);

// The values of every key of settings.tix from the source into the target; what no key carries
// stays the target's.
bool KrCopySettingsKeys(const NerFileServerSettings& from, NerFileServerSettings& to, DWORD& eErr,
                        CStringW& sErr);

} // namespace NER

using NER::KrCopySettingsKeys;
using NER::KrManageHandleCall;
using NER::KrShutdownArgv;
using NER::KrShutdownComputer;
