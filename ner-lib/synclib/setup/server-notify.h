// Telling the local kr-server that the program options changed what it keeps too: the checks for
// a new version, its installation and the proxy. The server is dialled over its Manage API
// (KrManageClient, at the port the local settings name) with the local server account, and the
// settings go over in one ChangeServerSettings call, after which the server refreshes the
// runner services and restarts.
//
// The wait cursor of the program options is the caller's: nothing here touches a window.
//
// Threads: the calling thread, which the exchange blocks; the local server model
// (KrFileServer()) is read and changed under its lock.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerFileServerSettings;
class ProgramOptions;

// Whether the server settings already carry the program's update and proxy options.
bool KrServerHasProgramOptions(const NerFileServerSettings& settings, const ProgramOptions& options);
// True when nothing was to be done (the portable edition, or the options are already the
// server's) or the server took them; false with "Cannot get Local Credentials for ManageAPI: ",
// "Cannot Connect to ManageAPI of kr-server: " or "Cannot change kr-server settings via
// ManageAPI: " and the reason.
bool KrNotifyServerOptionsChanged(const ProgramOptions& options, const CStringW& sWindowsUser, DWORD& eErr,
                                  CStringW& sErr);

} // namespace NER

using NER::KrNotifyServerOptionsChanged;
using NER::KrServerHasProgramOptions;
