// The locks of the account store: the process-wide store lock (re-entrant, around every
// operation on the maps) and the store file's lock among programs, an flock on "<store>.lock"
// taken with a bounded wait. The file lock is re-entrant within the process (a thread that holds
// it may take it again; other threads of the process wait for it as other programs do), and it
// is always taken before the store lock.
//
// Threads: any thread; each KrAccountStoreFileLock belongs to the thread that took it.
#pragma once

#include <cstdint>

#include "portable/collections/ner-lock.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

CNerCriticalSection& KrAccountStoreLock();

// The file lock while the object lives. Take waits at most the configured time for other
// programs and threads; then it fails (kind 8) with "Accounts store is locked by another
// program". An empty store path needs no lock: Take succeeds at once.
class KrAccountStoreFileLock {
public:
    KrAccountStoreFileLock() = default;
    ~KrAccountStoreFileLock();
    KrAccountStoreFileLock(const KrAccountStoreFileLock&) = delete;
    KrAccountStoreFileLock& operator=(const KrAccountStoreFileLock&) = delete;

    bool Take(const CStringW& sStorePath, DWORD& eErr, CStringW& sErr);

private:
    bool m_bHeld = false;
};

} // namespace NER

using NER::KrAccountStoreFileLock;
using NER::KrAccountStoreLock;
