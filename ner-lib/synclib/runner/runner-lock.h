// The one-instance lock of a runner: one local runner and one job-server runner per profile
// folder, whichever program runs it (the command-line program's runners, the runner program's
// and the runner service). The lock is an exclusive flock on a file in the profile's lock folder
// "<profile>/locks", which the lock makes mode 0700: a folder of the user's own, the same for
// the desktop's runner and the service's whatever their environments, and one that no other
// user can write. So no other user can make the lock first and keep this user's runner from
// starting, as he could with an object in a scope every user writes. The lock goes with its
// holder: a runner that dies leaves nothing that holds the next one off.
//
// The lock folder and file are opened without following links; a folder or file that is not a
// real one of the caller's (or, for root, of the profile folder's owner) is refused.
//
// Another program may ask whether a runner holds a mode's lock (KrRunnerLockHolder): it tries a
// shared lock on the file for a moment, and the kernel's table of file locks (/proc/locks)
// names the holder. A runner whose lock is held tries again for a fifth of a second before it
// counts it as held, so one starting during such a look is never held off by it.
//
// Threads: a lock object belongs to one thread; different objects are independent.
#pragma once

#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

// The lock's file name of a mode: the local runner's or the job-server runner's.
CStringW KrRunnerLockFileName(bool bJobServerRunner);

class KrRunnerInstanceLock {
public:
    enum Result { kTaken, kHeld, kFailed };

    KrRunnerInstanceLock() = default;
    ~KrRunnerInstanceLock();
    KrRunnerInstanceLock(const KrRunnerInstanceLock&) = delete;
    KrRunnerInstanceLock& operator=(const KrRunnerInstanceLock&) = delete;

    // Takes the mode's lock in the profile folder without waiting: kHeld when another process
    // (or another object of this one) holds it, kFailed with the error when the folder or file
    // cannot be made or is refused.
    Result Take(const CStringW& sProfileFolder, bool bJobServerRunner, DWORD& eErr, CStringW& sErr);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The process that holds the mode's lock in the profile folder: true with its process id (0 when
// the kernel does not tell it, from another pid namespace); false when nobody holds it, when
// the lock file is missing or is not a real file of the lock folder.
bool KrRunnerLockHolder(const CStringW& sProfileFolder, bool bJobServerRunner, int& pid);

} // namespace NER

using NER::KrRunnerInstanceLock;
using NER::KrRunnerLockFileName;
using NER::KrRunnerLockHolder;
