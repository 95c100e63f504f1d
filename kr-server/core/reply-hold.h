// The answers of a file-port connection held while more of the client's requests are already
// here, and written out together once what they report is durable. A client that sends the
// requests of many small files without waiting (an upload's open, writes, times and close, the
// rename into place) gets one flush of the volume for all of them instead of one sync for each
// file, and no answer leaves before the flush that makes its change survive a crash.
//
// Holding ends when no more input waits, or when the held answers grow past a few dozen or
// 64 KiB (a client that sends while it does not read would otherwise wait on a full buffer for
// ever). A flush that fails drops the held answers, ends the sessions they belong to and closes
// the connection: the client learns of the failure when it resends into a session that no
// longer has its file system, never from an answer that promised the change.
//
// Several connections that flush one volume at the same moment share the flush: a syncfs that
// begins after a connection's changes covers them, so a connection whose changes came while
// one was running waits for the next one instead of running its own beside it.
//
// Threads: a KrHeldReplies belongs to its connection's thread; KrFlushVolumeShared may be called
// from any thread.
#pragma once

#include <functional>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerSocket;

// Whether a verb of the file protocol changes something on the server's disk (an open for
// writing may create or truncate its file), so that its answer waits for the flush. The
// writes into an open file are the close's to promise.
bool KrVerbChangesDisk(const CStringA& verb);

// One syncfs of the volume of fd that begins after this call, shared with the callers that come
// meanwhile; 0 or the errno of the flush that covered the call.
int KrFlushVolumeShared(int fd);
// Tests see (and answer for) each flush of a volume in place of syncfs; null: syncfs.
void KrSetVolumeFlushHookForTesting(int (*pfnFlush)(int fd));

class KrHeldReplies {
public:
    KrHeldReplies() = default;
    ~KrHeldReplies();
    KrHeldReplies(const KrHeldReplies&) = delete;
    KrHeldReplies& operator=(const KrHeldReplies&) = delete;

    // Before a request: its answer joins what is held.
    void Hold(NerSocket& sock);
    // Around one request's verb on the session's file system: a local volume beneath it leaves
    // its closes unsynced while the verb runs and is remembered for the flush when the verb
    // changes the disk. onFlushFailure ends the request's session should the flush fail.
    void BeginVerb(KrFileSys* pFS);
    void EndVerb(const CStringA& verb, std::function<void()> onFlushFailure);
    // After a request: true while more input is here and the held answers are few.
    bool KeepHolding(NerSocket& sock) const;
    // The flush (when an answer reports a change) and the held answers written out. False when
    // the flush or the write failed; after a failed flush nothing was written and the caller
    // closes the connection.
    bool Release(NerSocket& sock, DWORD& eErr, CStringW& sErr);
    // Answers held now, for the tests.
    int HeldCount() const { return m_nHeld; }

private:
    // The local volumes whose changes wait for the flush, each with a descriptor of its root
    // taken when the change was made (-1: none could be taken, which fails the flush).
    struct Pending {
        KrFileSysPtr fs;
        int fd = -1;
    };
    std::vector<Pending> m_pending;
    std::vector<KrFileSysPtr> m_unsynced; // the volumes of the running verb (kept alive by it)
    std::vector<std::function<void()>> m_onFailure;
    bool m_bChanged = false;
    int m_nHeld = 0;
};

} // namespace NER

using NER::KrFlushVolumeShared;
using NER::KrHeldReplies;
using NER::KrSetVolumeFlushHookForTesting;
using NER::KrVerbChangesDisk;
