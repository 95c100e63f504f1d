#include "kr-server/core/reply-hold.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "kr-server/core/access-log.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-string-util.h"
#include "platform/errors.h"

namespace NER {

namespace {

// Bounds of what one connection holds: the client reads no answer while it sends, so what is
// held must fit the sockets' buffers on the way.
constexpr int kMaxHeldAnswers = 256;
constexpr uint32_t kMaxHeldBytes = 96 * 1024;

// The volumes beneath a session's file system: the file system itself or those it wraps.
template <class Each>
void ForEachLocalVolume(KrFileSys* pFS, Each&& each) {
    for (int depth = 0; pFS != nullptr && depth < 8; ++depth) {
        if (auto* local = dynamic_cast<WinFileSys*>(pFS)) {
            if (!local->IsNetworkVolume())
                each(local);
            return;
        }
        KrFileSys* inner = pFS->GetTargetFileSys();
        if (inner == pFS)
            return;
        pFS = inner;
    }
}

struct VolumeFlushes {
    std::mutex m;
    std::condition_variable done;
    struct State {
        uint64_t requested = 0; // calls so far
        uint64_t covered = 0;   // calls that a finished flush covered
        bool running = false;
        uint64_t failedUpTo = 0; // the calls up to here were covered by a failed flush
        int err = 0;
    };
    std::map<dev_t, State> volumes;
};

std::atomic<int (*)(int)> g_flushHook{nullptr};
std::atomic<int (*)(int)> g_itemFlushHook{nullptr};

// At most this many descriptors of files (a file written is noted at its open and at its close:
// about four files) are synced one by one: past them one flush of the volume costs less than
// their fsyncs, each of which may wait for a commit of the journal.
constexpr size_t kMaxItemFlushFiles = 8;

// The verbs whose every change the local file system notes when it makes it (a file opened to
// be written or made, one closed after writing, a rename, a new folder).
bool NotedVerb(const CStringA& verb) {
    return verb == "OpenFile" || verb == "OpenFileEx" || verb == "CloseFile" || verb == "CloseFileEx" ||
           verb == "MoveFile" || verb == "MoveFileEx" || verb == "MakeFolder" || verb == "MakeFolderEx";
}

int SyncItem(int fd) {
    if (int (*hook)(int) = g_itemFlushHook.load())
        return hook(fd);
    return ::fsync(fd) == 0 ? 0 : errno;
}

int SyncVolume(int fd) {
    if (int (*hook)(int) = g_flushHook.load())
        return hook(fd);
    return ::syncfs(fd) == 0 ? 0 : errno;
}

VolumeFlushes& Flushes() {
    static VolumeFlushes flushes;
    return flushes;
}

} // namespace

void KrSetVolumeFlushHookForTesting(int (*pfnFlush)(int fd)) {
    g_flushHook = pfnFlush;
}

void KrSetItemFlushHookForTesting(int (*pfnFlush)(int fd)) {
    g_itemFlushHook = pfnFlush;
}

void KrHeldReplies::Pending::CloseItems() {
    for (int one : files)
        ::close(one);
    for (int one : folders)
        ::close(one);
    files.clear();
    folders.clear();
}

bool KrVerbChangesDisk(const CStringA& verb) {
    // What goes into an open file (its bytes, its length, its times by handle) is promised by
    // the file's close, whose answer waits for the flush: a write's answer waits for none, or a
    // large upload would flush the volume again each time the client's pipeline ran dry.
    if (verb.StartsWith("WriteBuf") || verb.StartsWith("SetFileModTimeByHandle") || verb == "SetFileLength" ||
        verb == "SetFileLengthEx")
        return false;
    static const char* const kPrefixes[] = {"Write", "Close", "Move", "Delete", "Make", "Create", "Upload"};
    for (const char* prefix : kPrefixes)
        if (verb.StartsWith(prefix))
            return true;
    // An open for writing may create or truncate the file.
    if (verb == "CopyFileFs" || verb == "OpenFile" || verb == "OpenFileEx")
        return true;
    return verb.StartsWith("Set") && verb != "SetRootDir" && verb != "SetFilePosn" &&
           verb != "SetLocalSystemUserId";
}

int KrFlushVolumeShared(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    VolumeFlushes& all = Flushes();
    std::unique_lock<std::mutex> hold(all.m);
    VolumeFlushes::State& state = all.volumes[st.st_dev];
    const uint64_t ticket = ++state.requested;
    while (state.covered < ticket) {
        if (state.running) {
            all.done.wait(hold);
            continue;
        }
        state.running = true;
        const uint64_t upTo = state.requested;
        hold.unlock();
        const int err = SyncVolume(fd);
        hold.lock();
        state.running = false;
        state.covered = upTo;
        if (err != 0) {
            state.failedUpTo = upTo;
            state.err = err;
        }
        all.done.notify_all();
    }
    return ticket <= state.failedUpTo ? state.err : 0;
}

void KrHeldReplies::EndLogHold() {
    if (!m_bLogHeld)
        return;
    m_bLogHeld = false;
    KrServerAccessLog().Release();
}

KrHeldReplies::~KrHeldReplies() {
    EndLogHold();
    SettleChecks();
    for (Pending& pending : m_pending) {
        if (pending.fd >= 0)
            ::close(pending.fd);
        pending.CloseItems();
    }
}

void KrHeldReplies::Hold(NerSocket& sock) {
    sock.HoldSends();
    ++m_nHeld;
    if (!m_bLogHeld) {
        KrServerAccessLog().Hold();
        m_bLogHeld = true;
    }
}

void KrHeldReplies::BeginVerb(KrFileSys* pFS) {
    m_unsynced.clear();
    m_changed.Clear();
    m_noted = nullptr;
    ForEachLocalVolume(pFS, [this](WinFileSys* local) {
        local->m_bCloseUnsynced = true;
        m_unsynced.push_back(local);
    });
    // Only where the session works on the local file system itself: a file system wrapped
    // around it may change more through it than the verb's own step.
    if (m_unsynced.size() == 1 && m_unsynced.front().Get() == pFS) {
        m_noted = m_unsynced.front();
        m_changed.bCountOnly = !m_bWritesLarge;
        static_cast<WinFileSys*>(pFS)->m_pChanged = &m_changed;
    }
}

void KrHeldReplies::EndVerb(const CStringA& verb, std::function<void()> onFlushFailure) {
    for (KrFileSysPtr& pFS : m_unsynced) {
        auto* local = static_cast<WinFileSys*>(pFS.Get());
        local->m_bCloseUnsynced = false;
        local->m_pChanged = nullptr;
    }
    if (!KrVerbChangesDisk(verb)) {
        m_unsynced.clear();
        m_changed.Clear();
        m_noted = nullptr;
        return;
    }
    m_bChanged = true;
    // The verb's changes are all noted when it is one of the verbs that note theirs and its one
    // step took the descriptors of what it changed. Only a connection that writes large files
    // has them taken (but for a large file closed), and a small file closed keeps the flush of
    // the volume: small files come many together, and their fsyncs, several a file, would cost
    // more than one flush.
    const bool noted = m_noted.Get() != nullptr && NotedVerb(verb) && m_changed.nSteps == 1 &&
                       m_changed.nNotedSteps == 1 && m_changed.nSmallCloses == 0;
    if (m_changed.nSmallCloses > 0)
        m_bWritesLarge = false;
    else if (m_changed.nLargeCloses > 0)
        m_bWritesLarge = true;
    for (KrFileSysPtr& pFS : m_unsynced) {
        KrFileSys* one = pFS.Get();
        auto it = std::find_if(m_pending.begin(), m_pending.end(),
                               [one](const Pending& p) { return p.fs.Get() == one; });
        if (it == m_pending.end()) {
            Pending added;
            added.fs = pFS;
            added.fd = static_cast<WinFileSys*>(one)->OpenVolumeForFlush();
            m_pending.push_back(std::move(added));
            it = m_pending.end() - 1;
        }
        Pending& pending = *it;
        if (!pending.whole && noted && one == m_noted.Get()) {
            pending.files.insert(pending.files.end(), m_changed.files.begin(), m_changed.files.end());
            pending.folders.insert(pending.folders.end(), m_changed.folders.begin(), m_changed.folders.end());
            m_changed.files.clear();
            m_changed.folders.clear();
        } else {
            pending.whole = true;
        }
        if (pending.files.size() > kMaxItemFlushFiles)
            pending.whole = true;
        if (pending.whole)
            pending.CloseItems();
    }
    m_unsynced.clear();
    m_changed.Clear();
    m_noted = nullptr;
    if (onFlushFailure)
        m_onFailure.push_back(std::move(onFlushFailure));
}

bool KrHeldReplies::KeepHolding(NerSocket& sock) const {
    return (m_bChanged || !m_checks.empty()) && m_nHeld < kMaxHeldAnswers &&
           sock.HeldBytes() < kMaxHeldBytes && sock.HasInputWaiting();
}

bool KrHeldReplies::ReleaseChecked(NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    if (m_bChanged || m_bMismatch)
        return true;
    while (!m_checks.empty() && m_checks.front().digest->Ready() && !m_bMismatch)
        SettleDownTo(m_checks.size() - 1);
    if (m_bMismatch)
        return true;
    const uint32_t upTo = m_checks.empty() ? sock.HeldBytes() : m_checks.front().answerAt;
    if (upTo == 0)
        return true;
    EndLogHold();
    if (!sock.ReleaseHeldPrefix(upTo, eErr, sErr))
        return false;
    for (Check& check : m_checks)
        check.answerAt -= upTo;
    m_nHeld = static_cast<int>(m_checks.size());
    return true;
}

void KrHeldReplies::CheckBeside(NerSocket& sock, uint32_t nAnswerAt, std::shared_ptr<KrBodyDigest> digest,
                                const CStringA& expected, const void* pSession,
                                std::function<void(bool)> settle, std::function<void()> releaseClaim) {
    (void)sock;
    // A few blocks checked side by side keep the digest threads busy; more would only hold
    // their bodies' memory.
    constexpr size_t kMaxChecks = 16;
    if (!m_checks.empty() && pSession != m_pCheckedSession)
        SettleChecks();
    if (m_checks.size() >= kMaxChecks)
        SettleDownTo(kMaxChecks - 1);
    m_pCheckedSession = pSession;
    if (!m_releaseClaim)
        m_releaseClaim = std::move(releaseClaim);
    m_checks.push_back({nAnswerAt, std::move(digest), expected, std::move(settle)});
}

void KrHeldReplies::SettleDownTo(size_t nKeep) {
    while (m_checks.size() > nKeep) {
        Check check = std::move(m_checks.front());
        m_checks.pop_front();
        const bool agrees = NerEqualNoCaseA(check.digest->Wait(), check.expected);
        if (!agrees && !m_bMismatch) {
            m_bMismatch = true;
            m_nDropFrom = check.answerAt;
        }
        check.settle(agrees);
    }
    if (!m_checks.empty())
        return;
    m_pCheckedSession = nullptr;
    if (m_releaseClaim) {
        std::function<void()> release = std::move(m_releaseClaim);
        m_releaseClaim = nullptr;
        release();
    }
}

bool KrHeldReplies::Release(NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    SettleChecks();
    if (m_bMismatch)
        sock.DropHeldFrom(m_nDropFrom);
    int err = 0;
    for (Pending& pending : m_pending) {
        int one = 0;
        if (!pending.whole) {
            // The files' content before the names that lead to it.
            for (const std::vector<int>* items : {&pending.files, &pending.folders})
                for (size_t i = 0; i < items->size() && one == 0; ++i)
                    one = SyncItem((*items)[i]);
            // A file system that cannot sync one item makes none durable on its own: the
            // volume's flush does.
            pending.whole = one == EINVAL;
            if (pending.whole)
                one = 0;
            pending.CloseItems();
        }
        // A file system without a root folder of its own (the whole computer's) may have
        // written to any volume: all of them are flushed.
        if (pending.whole) {
            if (pending.fd >= 0)
                one = KrFlushVolumeShared(pending.fd);
            else
                ::sync();
        }
        if (pending.fd >= 0)
            ::close(pending.fd);
        if (err == 0)
            err = one;
    }
    std::vector<std::function<void()>> onFailure;
    onFailure.swap(m_onFailure);
    m_pending.clear();
    m_bChanged = false;
    m_nHeld = 0;
    // The requests ran, whether or not their changes survive: each keeps its line.
    EndLogHold();
    if (err != 0) {
        // The answers promise changes that may not survive: none of them goes out.
        sock.DropHeld();
        for (const std::function<void()>& end : onFailure)
            end();
        const CStringW text = NerGetErrorTextAndCode(NerErrnoToWin32(err), eErr);
        sErr = CStringW(u"Cannot flush the changes to the disk: ") + text;
        return false;
    }
    if (!sock.ReleaseHeld(eErr, sErr))
        return false;
    if (!m_bMismatch)
        return true;
    m_bMismatch = false;
    return NerFail(eErr, sErr, kNerErrKindNetwork,
                   u"Server Received from Client: Checksum of body does not match x-ner-content-md5 header");
}

} // namespace NER
