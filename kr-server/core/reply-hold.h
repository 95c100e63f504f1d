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
// On a connection that writes large files (the last file it closed after writing was one), a
// group whose changes on a local volume are a few files, each written, made or renamed in
// place by its verb on the session's own local file system, has just those made durable: an
// fsync of each file it wrote or made, then of each folder it made a name in (both folders of a
// rename), instead of a flush of the whole volume, whose time follows every other writer of it.
// Every other change, a small file closed and a group of more files take the flush of the
// volume.
//
// The access log's lines of the requests gather while their answers are held and are written
// together just before the answers go out: a line for every request, one write for the group,
// and no answer leaves before the line of its request is in the file.
//
// A large write into a file the session created or emptied is carried out as soon as its body
// is in, and its body's digest is checked beside it on the shared digest threads while the next
// request is taken in; its answer is held with the others and leaves only once the digest
// agrees. Every other request waits for the checks before it runs, and the connection keeps
// the session's claim until they are settled. A body that does not match its digest has its
// request answered, for a resend, with the failure; the answers from it on are dropped and the
// connection closes, so the client never reads success for bytes that came damaged.
//
// Threads: a KrHeldReplies belongs to its connection's thread; KrFlushVolumeShared may be called
// from any thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "krfilesys/core/KrBodyDigests.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/local/WinFileSys.h"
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
// Tests see (and answer for) each fsync of a file or folder a group changed; null: fsync.
void KrSetItemFlushHookForTesting(int (*pfnFlush)(int fd));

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
    // After a request: true while more input is here, the held answers are few and some of them
    // wait for the flush or for their checks: answers that promise nothing go at once.
    bool KeepHolding(NerSocket& sock) const;
    // While holding answers that wait for no flush: those before the first check still
    // waiting go out now, so that a client streaming writes hears of them as they are verified.
    bool ReleaseChecked(NerSocket& sock, DWORD& eErr, CStringW& sErr);
    // The flush (when an answer reports a change) and the held answers written out. False when
    // the flush or the write failed; after a failed flush nothing was written and the caller
    // closes the connection.
    bool Release(NerSocket& sock, DWORD& eErr, CStringW& sErr);
    // Answers held now, for the tests.
    int HeldCount() const { return m_nHeld; }

    // The answer just held (from nAnswerAt in the held bytes) is that of a write whose body's
    // digest is being worked out: settle(true) once it agrees with expected, settle(false), its
    // answer and every one after it dropped, when not. releaseClaim runs once no check of the
    // session (pSession) waits any more. At most a few checks wait: the oldest is settled first.
    void CheckBeside(NerSocket& sock, uint32_t nAnswerAt, std::shared_ptr<KrBodyDigest> digest,
                     const CStringA& expected, const void* pSession, std::function<void(bool)> settle,
                     std::function<void()> releaseClaim);
    // A request claims the session whose writes wait for their checks: the request's claim is the
    // one released at its end, unless it leaves checks of its own (HoldsClaim).
    void AdoptClaim(const void* pSession) {
        if (pSession == m_pCheckedSession)
            m_releaseClaim = nullptr;
    }
    bool HoldsClaim(const void* pSession) const {
        return !m_checks.empty() && pSession == m_pCheckedSession && m_releaseClaim != nullptr;
    }
    // The session whose writes wait for their checks; null when none does.
    const void* CheckedSession() const { return m_checks.empty() ? nullptr : m_pCheckedSession; }
    // Every check settled: what runs next sees every write before it done and verified.
    void SettleChecks() { SettleDownTo(0); }
    // Whether a body failed its digest: the connection ends once the answers before it went.
    bool BodyMismatch() const { return m_bMismatch; }

private:
    // The access log's hold given back, and what it gathered written.
    void EndLogHold();
    // The local volumes whose changes wait for the flush, each with a descriptor of its root
    // taken when the change was made (-1: none could be taken, which fails the flush).
    // Unless whole, only the files and folders noted (descriptors of their own) wait for it.
    struct Pending {
        KrFileSysPtr fs;
        int fd = -1;
        bool whole = false;
        std::vector<int> files;
        std::vector<int> folders;
        void CloseItems();
    };
    std::vector<Pending> m_pending;
    std::vector<KrFileSysPtr> m_unsynced; // the volumes of the running verb (kept alive by it)
    // What the running verb changed on the session's own local volume (null: not noted).
    WinFileSys::KrChangedItems m_changed;
    KrFileSysPtr m_noted;
    // The last written file this connection closed was a large one.
    bool m_bWritesLarge = false;
    std::vector<std::function<void()>> m_onFailure;
    bool m_bChanged = false;
    int m_nHeld = 0;
    // This connection holds the access log (KrAccessLog::Hold).
    bool m_bLogHeld = false;

    struct Check {
        uint32_t answerAt = 0;
        std::shared_ptr<KrBodyDigest> digest;
        CStringA expected;
        std::function<void(bool)> settle;
    };
    void SettleDownTo(size_t nKeep);
    std::deque<Check> m_checks;
    const void* m_pCheckedSession = nullptr;
    std::function<void()> m_releaseClaim;
    bool m_bMismatch = false;
    uint32_t m_nDropFrom = 0; // the held bytes from here are answers after a damaged body
};

} // namespace NER

using NER::KrFlushVolumeShared;
using NER::KrHeldReplies;
using NER::KrSetItemFlushHookForTesting;
using NER::KrSetVolumeFlushHookForTesting;
using NER::KrVerbChangesDisk;
