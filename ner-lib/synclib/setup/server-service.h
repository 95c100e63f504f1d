// kr-server's service on this computer ("korvelan-server": the systemd unit, or the fake back
// end in tests) and the firewall table that lets other computers reach kr-server. The elevated
// refresh, the Connect set-up and kr-runner's install and uninstall steps share these, so none
// of it touches a window.
//
// Threads: no shared state; the service routines block their caller for the service waits (at
// most 30 seconds each).
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

constexpr const char16_t* kKrServerServiceName = u"korvelan-server";
constexpr const char16_t* kKrServerServiceDisplayName = u"Korvelan Server";
constexpr const char16_t* kKrServerServiceDescription =
    u"Korvelan Server is used for local elevations and as a server for Korvelan Connect";
// How long one start or stop of the server's service is waited for.
constexpr DWORD kKrServerServiceWaitMs = 30000;

// kr-server of the program folder in double quotes, then " /service".
CStringW KrServerServiceCommandLine();

} // namespace NER

using NER::kKrServerServiceDescription;
using NER::kKrServerServiceDisplayName;
using NER::kKrServerServiceName;
using NER::kKrServerServiceWaitMs;
using NER::KrServerServiceCommandLine;
