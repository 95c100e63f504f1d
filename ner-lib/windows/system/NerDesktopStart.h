// Starting a program at the desktop's level: from an elevated process, the program runs as the
// user whose desktop session this is, with that user's rights only.
//
// On Linux the elevated process is one running as root, and the desktop session's user is the
// one that elevated it: the uid in $SUDO_UID, else in $PKEXEC_UID, else the owner of
// $XDG_RUNTIME_DIR. The program starts with an argument vector (never through a shell) after
// the child gave up root: groups, group and user of that account are set before the exec, and
// HOME, USER and LOGNAME are the account's. A process that is not root already runs at the
// desktop's level and starts the program as itself. Without a desktop user to find the start
// fails with error 50.
//
// Threads: any thread may call; the test hook is set while no start runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Where the desktop session's user is read from: the environment's values, null when unset.
struct NerDesktopSessionFacts {
    const char* sudoUid = nullptr;
    const char* pkexecUid = nullptr;
    const char* runtimeDir = nullptr;
};

struct NerDesktopUser {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;
    std::string name;
    std::string home;
};

// The desktop session's user from the facts, with its account's group and groups. A value that
// is set but not a plain decimal uid fails (it is never skipped in favour of the next one).
bool NerFindDesktopUser(const NerDesktopSessionFacts& facts, NerDesktopUser& user, CStringW& sErr);

// The program path in "/" form; the command line whole, program first, split by the Windows
// rules into the program's arguments (its first word becomes the program's own name).
bool NerCreateProcessWithExplorerIntegrityLevel(const CStringW& sExePath, const CStringW& sCmdLine,
                                                DWORD& eErr, CStringW& sErr);

// Tests: the facts to use in place of the environment's, and whether this process counts as
// elevated (-1: root decides); null and -1 restore the real ones.
void NerSetDesktopSessionForTesting(const NerDesktopSessionFacts* facts, int elevated);

} // namespace NER

using NER::NerCreateProcessWithExplorerIntegrityLevel;
using NER::NerDesktopSessionFacts;
using NER::NerDesktopUser;
using NER::NerFindDesktopUser;
using NER::NerSetDesktopSessionForTesting;
