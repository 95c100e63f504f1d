// How the HTTP client and the servers of the system name themselves: the User-Agent and server
// lines, made of the program's user-agent text (set at start-up) or, without it, the library's
// own "NerSocket/<version>", followed by the operating system's description in parentheses.
//
// Threads: the description is read from the system once, on first use, under the run-time's
// static initialisation; any thread may call these.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// The program's four-part version, which the library's own agent text carries.
constexpr int kNerHttpProgramVersion[4] = {10, 8, 3, 3};

// The running system as a person knows it ("Debian GNU/Linux 12 (bookworm)"), else the
// kernel's name and release.
const CStringA& NerHttpOsDescription();
// "<name>: <agent> (<system>)\r\n".
CStringA NerHttpAgentLine(const char* pszHeaderName);

} // namespace NER

using NER::kNerHttpProgramVersion;
using NER::NerHttpAgentLine;
using NER::NerHttpOsDescription;
