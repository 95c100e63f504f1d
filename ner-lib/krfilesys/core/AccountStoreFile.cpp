// The account store's file: its Tic records, loading, saving through ".tmp" and ".bak", and the
// locks that serialise it within the process and among programs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/AccountStoreLock.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "platform/errors.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

constexpr const char16_t kLockedText[] = u"Accounts store is locked by another program";

// lock guards both other fields, since one thread may change a setting while another is inside
// Load, Save or Take.
struct Settings {
    std::mutex lock;
    CStringW storePath;
    uint32_t lockWaitMs = 10000;
};

Settings& TheSettings() {
    static Settings settings;
    return settings;
}

uint32_t LockWaitMs() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.lockWaitMs;
}

// A recursive lock with a time limit, made of a mutex and a condition variable rather than
// std::recursive_timed_mutex, whose timed wait the thread checker cannot follow (it then reports
// every release as one of a lock nobody holds).
class RecursiveTimedLock {
public:
    // Succeeds at once when the caller already owns the lock and then just raises the count, so
    // each success needs its own unlock. Other threads wait until the count is 0 or the time has
    // run out.
    bool try_lock_for(std::chrono::milliseconds wait) {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_nCount > 0 && m_owner == self) {
            ++m_nCount;
            return true;
        }
        // The wait gives up m_lock while it sleeps, otherwise unlock could not get in to lower the
        // count. The condition is tested again after each wake-up, so a spurious one does not let
        // a second owner in.
        if (!m_free.wait_for(hold, wait, [this] { return m_nCount == 0; }))
            return false;
        m_owner = self;
        m_nCount = 1;
        return true;
    }
    // For the owning thread, once per successful try_lock_for. After two takes the first call
    // lowers the count from 2 to 1 and wakes nobody; the second reaches 0 and wakes one waiter,
    // which is enough because one thread can have the lock.
    void unlock() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (--m_nCount == 0) {
            m_owner = std::thread::id();
            m_free.notify_one();
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_nCount = 0;
};

// The file lock of the process: one flock, taken by the first holder and given back by the last.
struct FileLockState {
    RecursiveTimedLock inProcess;
    int depth = 0; // guarded by inProcess
    int fd = -1;
};

FileLockState& TheFileLock() {
    static FileLockState state;
    return state;
}

// err is errno as the caller saved it, before close or unlock could overwrite it.
bool SystemFailure(const char16_t* what, const CStringW& path, int err, DWORD& eErr, CStringW& sErr) {
    sErr = CStringW(what) + path + u": " + NerGetErrorTextAndCode(NerErrnoToWin32(err), eErr);
    return false;
}

bool Locked(DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindInUse;
    sErr = kLockedText;
    return false;
}

// Whether any registered file system serves the URL; a URL whose path variables cannot be
// expanded counts as served.
bool IsProperUrl(const CStringW& sUrl) {
    if (sUrl.IsEmpty())
        return false;
    // Expansion works in place, so it runs on a copy and the stored URL keeps its variables.
    CStringW expanded(sUrl);
    // Load removes what this function refuses, so an account whose variables cannot be expanded at
    // the moment is kept rather than lost.
    if (!NerExpandPathVariables(expanded))
        return true;
    return KrFindFileSysByUrl(KrPathToUrl(expanded)) != nullptr;
}

} // namespace

// ---- settings and locks ---------------------------------------------------------------------------

void KrSetAccountsStorePath(const CStringW& sPath) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.storePath = sPath;
}

CStringW KrGetAccountsStorePath() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.storePath;
}

CStringW KrAccountsStorePathForProfile(const CStringW& sProfileFolder) {
    CStringW path(sProfileFolder);
    // With the slash taken off first, "/p/" and "/p" both give "/p/accounts-bookmarks.tic".
    NerRemoveTrailingSlash(path);
    return path + u"/accounts-bookmarks.tic";
}

void KrSetAccountsLockWait(uint32_t nMilliseconds) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.lockWaitMs = nMilliseconds;
}

CNerCriticalSection& KrAccountStoreLock() {
    static CNerCriticalSection lock;
    return lock;
}

// Passes two gates in a fixed order: the lock among threads, then, for the first holder alone, the
// flock among programs. Both waits share one deadline: with 10000 ms configured and 4000 ms spent
// at the first gate, about 6000 ms are left for the second. A failure after the first gate gives
// inProcess back, so that other threads are not shut out.
bool KrAccountStoreFileLock::Take(const CStringW& sStorePath, DWORD& eErr, CStringW& sErr) {
    // A second Take on the same object is not counted, because the destructor gives back just one.
    if (m_bHeld || sStorePath.IsEmpty())
        return true;
    const auto wait = std::chrono::milliseconds(LockWaitMs());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    FileLockState& state = TheFileLock();
    if (!state.inProcess.try_lock_for(wait))
        return Locked(eErr, sErr);
    // depth may be read because inProcess is held. A nested holder skips the file work: a second
    // open of the lock file would be a separate flock owner and would collide with the descriptor
    // this process has already locked.
    if (state.depth == 0) {
        // The lock has a file of its own because a save puts a new file in the store's place, and
        // a flock stays with the file that was opened, not with its name.
        const CStringW lockPath = sStorePath + u".lock";
        // Without O_CLOEXEC a program started from here would inherit the descriptor and could
        // keep the flock alive after this process ends. O_NOFOLLOW refuses a symbolic link as the
        // last part of the path.
        const int fd = ::open(NerPathToNative(lockPath).GetString(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
        if (fd < 0) {
            const int err = errno;
            state.inProcess.unlock();
            return SystemFailure(u"Cannot open the accounts store lock ", lockPath, err, eErr, sErr);
        }
        struct stat st;
        // The test looks at the opened descriptor, not at the path, so it holds for the very file
        // that will be locked.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            state.inProcess.unlock();
            eErr = kNerErrKindAccess;
            sErr = CStringW(u"The accounts store lock ") + lockPath + u" is not this user's own file";
            return false;
        }
        // flock has no time limit of its own, so the wait is a loop of non-blocking tries. At
        // least one is made even when the first gate used up the time. A signal (EINTR) repeats
        // the try at once, a lock held elsewhere repeats it after 20 ms until the deadline, and
        // other errors end the loop.
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                state.inProcess.unlock();
                if (err == EWOULDBLOCK)
                    return Locked(eErr, sErr);
                return SystemFailure(u"Cannot lock the accounts store ", lockPath, err, eErr, sErr);
            }
            NerSleepMs(20);
        }
        state.fd = fd;
    }
    ++state.depth;
    // Set last, so the destructor of an object whose Take failed has nothing to give back.
    m_bHeld = true;
    return true;
}

KrAccountStoreFileLock::~KrAccountStoreFileLock() {
    if (!m_bHeld)
        return;
    // Must run on the thread that called Take. inProcess is given back last because it guards
    // depth and fd. The lock file itself stays on disk for the next taker.
    FileLockState& state = TheFileLock();
    if (--state.depth == 0) {
        ::flock(state.fd, LOCK_UN);
        ::close(state.fd);
        state.fd = -1;
    }
    state.inProcess.unlock();
}

// ---- Tic records ----------------------------------------------------------------------------------

bool KrConnAcctBookmark::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    // Writes "[u", the folder URL, "o", the options and "]". The chain stops at the first write
    // that fails, so eErr and sErr tell of that one.
    return s.PutChar('[', eErr, sErr) && s.PutChar('u', eErr, sErr) &&
           s.PutTicStringW(m_sFolderUrl, eErr, sErr) && s.PutChar('o', eErr, sErr) &&
           m_Opts.PutTic(s, eErr, sErr) && s.PutChar(']', eErr, sErr);
}

bool KrConnAcctBookmark::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!NerReadTicRecord(s, eErr, sErr, [&](char tag) {
            if (tag == 'u')
                return NerTixRead(s.GetTicStringW(tag, m_sFolderUrl, eErr, sErr));
            if (tag == 'o')
                return NerTixRead(m_Opts.GetTic(s, eErr, sErr));
            return NerTixKey::Unknown;
        }))
        return false;
    // Runs before the account's reader uses the URL as the folder's map key, so key and field
    // agree.
    KrDropUrlPassword(m_sFolderUrl);
    return true;
}

bool KrServerAccount::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    bool ok = s.PutChar('[', eErr, sErr) && s.PutChar('k', eErr, sErr) &&
              s.PutTicStringA(m_sAcctKeyA, eErr, sErr) && s.PutChar('n', eErr, sErr) &&
              s.PutTicStringW(m_sAcctName, eErr, sErr) && s.PutChar('c', eErr, sErr) &&
              m_Conn.PutTic(s, eErr, sErr) && s.PutChar('b', eErr, sErr) && s.PutChar('(', eErr, sErr);
    for (POSITION pos = m_mapFolders.GetStartPosition(); ok && pos != nullptr;)
        ok = s.PutChar('\n', eErr, sErr) && m_mapFolders.GetNextValue(pos).PutTic(s, eErr, sErr);
    return ok && s.PutChar(')', eErr, sErr) && s.PutChar(']', eErr, sErr);
}

bool KrServerAccount::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const bool read = NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        if (tag == 'k')
            return NerTixRead(s.GetTicStringA(tag, m_sAcctKeyA, eErr, sErr));
        if (tag == 'n')
            return NerTixRead(s.GetTicStringW(tag, m_sAcctName, eErr, sErr));
        if (tag == 'c')
            return NerTixRead(m_Conn.GetTic(s, eErr, sErr));
        if (tag != 'b')
            return NerTixKey::Unknown;
        // The list replaces the folders held before. Two folders with the same URL end up as one,
        // the later.
        m_mapFolders.RemoveAll();
        return NerTixRead(NerReadTicList(s, '(', ')', eErr, sErr, [&] {
            KrConnAcctBookmark folder;
            if (!folder.GetTic(s, eErr, sErr))
                return false;
            m_mapFolders[folder.m_sFolderUrl] = folder;
            return true;
        }));
    });
    if (!read)
        return false;
    KrDropUrlPassword(m_sAcctKeyA);
    // A name equal to the key adds nothing and is emptied. The password has been dropped from the
    // key by now, so the comparison is with the key as the map will hold it.
    if (m_sAcctName == NerUtf8ToWide(m_sAcctKeyA))
        m_sAcctName.Empty();
    return true;
}

bool AccountManager::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&KrAccountStoreLock());
    // Accounts are written before bookmarks because reading a bookmark resolves it against the
    // accounts. Save calls this with the store lock already held, which the re-entrant lock
    // allows.
    bool ok = s.PutChar('[', eErr, sErr) && s.PutChar('m', eErr, sErr) && s.PutChar('(', eErr, sErr);
    for (POSITION pos = m_mapAccounts.GetStartPosition(); ok && pos != nullptr;)
        ok = s.PutChar('\n', eErr, sErr) && m_mapAccounts.GetNextValue(pos).PutTic(s, eErr, sErr);
    ok = ok && s.PutChar(')', eErr, sErr) && s.PutChar('b', eErr, sErr) && s.PutChar('(', eErr, sErr);
    for (POSITION pos = m_mapBookmarks.GetStartPosition(); ok && pos != nullptr;) {
        const KrFolderCoords& bookmark = m_mapBookmarks.GetNextValue(pos);
        if (bookmark.m_bStored)
            ok = s.PutChar('\n', eErr, sErr) && bookmark.PutTic(s, eErr, sErr);
    }
    return ok && s.PutChar(')', eErr, sErr) && s.PutTicUInt32('t', m_tSaved, eErr, sErr) &&
           s.PutChar(']', eErr, sErr);
}

bool AccountManager::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&KrAccountStoreLock());
    return NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        if (tag == 'm') {
            m_mapAccounts.RemoveAll();
            return NerTixRead(NerReadTicList(s, '(', ')', eErr, sErr, [&] {
                KrServerAccount account;
                if (!account.GetTic(s, eErr, sErr))
                    return false;
                m_mapAccounts[account.m_sAcctKeyA] = account;
                return true;
            }));
        }
        if (tag == 'b') {
            m_mapBookmarks.RemoveAll();
            return NerTixRead(NerReadTicList(s, '(', ')', eErr, sErr, [&] {
                // Each bookmark resolves against the accounts already read.
                KrFolderCoords bookmark;
                if (!bookmark.GetTic(s, eErr, sErr))
                    return false;
                // Bookmarks are stricter than accounts: a repeated account key replaces the
                // earlier account, a repeated bookmark name fails the whole read.
                if (m_mapBookmarks.Lookup(bookmark.m_sBmkName) != nullptr) {
                    eErr = kNerErrKindGeneral;
                    sErr = CStringW(u"key already in Key Map: KrFolderCoords: ") + bookmark.m_sBmkName;
                    return false;
                }
                m_mapBookmarks[bookmark.m_sBmkName] = bookmark;
                return true;
            }));
        }
        if (tag == 't')
            return NerTixRead(s.GetTicUInt32(tag, m_tSaved, eErr, sErr));
        return NerTixKey::Unknown;
    });
}

// ---- load and save --------------------------------------------------------------------------------

bool AccountManager::Load(const CStringW& sPath, bool& bChanged, DWORD& eErr, CStringW& sErr) {
    // The file lock comes before the store lock, here as in Save; with the order reversed in one
    // of them, two threads could each wait for the other.
    KrAccountStoreFileLock fileLock;
    if (!fileLock.Take(sPath, eErr, sErr))
        return false;
    CNerLockGuard guard(&KrAccountStoreLock());
    // Cleared before the file is opened, so a failed Load does not bring the earlier contents
    // back.
    m_mapAccounts.RemoveAll();
    m_mapBookmarks.RemoveAll();
    CNerStreamPtr stream;
    if (!NerOpenReadStream(sPath, false, CStringA(), stream, eErr, sErr))
        return false;
    if (!GetTic(*stream, eErr, sErr))
        return false;
    // The records are complete by now, so an error from closing goes into variables of its own and
    // does not fail the load.
    DWORD closeErr = 0;
    CStringW closeText;
    stream->Close(closeErr, closeText);

    // What no file system can serve is dropped.
    CNerList<CStringA> badAccounts;
    // Keys to drop are gathered first and removed after the walk, so that no entry is taken out
    // from under pos.
    for (POSITION pos = m_mapAccounts.GetStartPosition(); pos != nullptr;) {
        KrServerAccount& account = m_mapAccounts.GetNextValue(pos);
        if (account.m_sAcctKeyA.IsEmpty() || !IsProperUrl(account.m_Conn.m_sUrl)) {
            NerTrace(u"AccountManager:: Removed Account with improper key: key=%S url=%s\n",
                     account.m_sAcctKeyA, account.m_Conn.m_sUrl);
            badAccounts.AddTail(account.m_sAcctKeyA);
            continue;
        }
        const CStringW prefix = KrUrlGetPrefix(account.m_Conn.m_sUrl);
        CNerList<CStringW> badFolders;
        for (POSITION f = account.m_mapFolders.GetStartPosition(); f != nullptr;) {
            const KrConnAcctBookmark& folder = account.m_mapFolders.GetNextValue(f);
            if (!(KrUrlGetPrefix(folder.m_sFolderUrl) == prefix)) {
                NerTrace(u"AccountManager:: Removed Folder Bmk with Url %s not in Acct Url: %s\n",
                         folder.m_sFolderUrl, account.m_Conn.m_sUrl);
                badFolders.AddTail(folder.m_sFolderUrl);
            } else if (!IsProperUrl(folder.m_sFolderUrl)) {
                NerTrace(u"AccountManager:: Removed Folder Bmk with bad Url %s\n", folder.m_sFolderUrl);
                badFolders.AddTail(folder.m_sFolderUrl);
            }
        }
        for (POSITION f = badFolders.GetHeadPosition(); f != nullptr;)
            account.m_mapFolders.RemoveKey(badFolders.GetNext(f));
        // bChanged is raised here but not lowered: a true passed in stays true, so the caller has
        // to set it to false beforehand.
        bChanged = bChanged || !badFolders.IsEmpty();
    }
    for (POSITION pos = badAccounts.GetHeadPosition(); pos != nullptr;)
        m_mapAccounts.RemoveKey(badAccounts.GetNext(pos));
    bChanged = bChanged || !badAccounts.IsEmpty();

    CNerList<CStringW> badBookmarks;
    for (POSITION pos = m_mapBookmarks.GetStartPosition(); pos != nullptr;) {
        KrFolderCoords& bookmark = m_mapBookmarks.GetNextValue(pos);
        if (!IsProperUrl(bookmark.m_sAcctUrl)) {
            NerTrace(u"AccountManager:: Removed Bookmark with improper Url %s\n", bookmark.m_sAcctUrl);
            badBookmarks.AddTail(bookmark.m_sBmkName);
        } else {
            // PutTic writes just the bookmarks that carry this mark; without it, what was loaded
            // would be missing from the next save.
            bookmark.m_bStored = true;
        }
    }
    for (POSITION pos = badBookmarks.GetHeadPosition(); pos != nullptr;)
        m_mapBookmarks.RemoveKey(badBookmarks.GetNext(pos));
    if (sPath == KrGetAccountsStorePath())
        NoteOnDiskLocked();
    return true;
}

bool AccountManager::Save(const CStringW& sPath, bool bTimeStampedBackup, DWORD& eErr, CStringW& sErr) {
    KrAccountStoreFileLock fileLock;
    if (!fileLock.Take(sPath, eErr, sErr))
        return false;
    CNerLockGuard guard(&KrAccountStoreLock());
    CStringW temp;
    NerReplaceExtension(temp, sPath, u".tmp");
    const CStringW backup = NerSaveBackupPath(sPath, bTimeStampedBackup);

    m_tSaved = static_cast<uint32_t>(::time(nullptr));
    CStringA text;
    CNerStreamPtr stream;
    // The whole store is first written to a string, so a failure in PutTic leaves the files on
    // disk untouched. m_tSaved is set before that because PutTic writes it under 't'.
    NerOpenStringWriteStream(&text, stream);
    if (!PutTic(*stream, eErr, sErr) || !stream->Close(eErr, sErr))
        return false;
    // The new content reaches the disk under the ".tmp" name first, readable by this user only.
    if (!NerSaveFileKeepingBackup(sPath, temp, backup, text, eErr, sErr))
        return false;
    // Noted after a successful write and still under the file lock, so a program that respects the
    // lock cannot have changed the file in between.
    if (sPath == KrGetAccountsStorePath())
        NoteOnDiskLocked();
    return true;
}

} // namespace NER
