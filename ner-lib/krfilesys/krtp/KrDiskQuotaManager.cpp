// KrDiskQuotaManager: per-user, per-home quota bookkeeping, the home-folder walk and the
// ".htaccess" quota line.
#include "krfilesys/krtp/KrDiskQuotaManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "platform/errors.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Answers quota questions from one cached used/quota pair per user and home. GetQuota and AddUsage
// normalise the home's name and get its locked entry through WaitEntry; if it is not loaded they
// mark it Loading, unlock it and run Load, which walks the folder and may read ".htaccess". Later
// calls work on the stored numbers under the entry's lock. SetAccountQuota does not wait, so it
// can land in the middle of a load. Locks are taken manager first, then entry, and entries live
// until the manager is destroyed, so a reference stays valid after unlocking.
constexpr int64_t kUnit = 4096;
constexpr int64_t kNoQuota = std::numeric_limits<int64_t>::max();

// Rounds up to whole units: 4096 stays 4096 and 5000 gives (1 + 1) * 4096 = 8192. Size 0 takes the
// first branch, so an empty file still costs one unit.
int64_t Units(int64_t nSize) {
    return nSize <= 0 ? kUnit : (nSize / kUnit + (nSize % kUnit != 0 ? 1 : 0)) * kUnit;
}

// The use can pass the quota, since AddUsage does not refuse growth; the result is then 0, not
// negative. With a quota of 10000, 8192 used leaves 1808 and 12288 used leaves 0.
int64_t FreeOf(int64_t nQuota, int64_t nUsed) {
    return nUsed < nQuota ? nQuota - nUsed : 0;
}

// Adds a signed count to a use; a removal larger than the use leaves 0, and growth stops at
// INT64_MAX rather than wrapping.
int64_t Applied(int64_t nUsed, int64_t nDelta) {
    if (nDelta < 0)
        return nUsed < -nDelta ? 0 : nUsed + nDelta;
    // Compares by subtracting from the maximum, because the sum itself could overflow before it
    // was tested.
    return nUsed > kNoQuota - nDelta ? kNoQuota : nUsed + nDelta;
}

// Returns false in every case, so callers can pass its result straight on. The errno value is an
// argument because calls made in between, such as close, may overwrite errno.
bool ErrnoFail(int err, const CStringW& prefix, DWORD& eErr, CStringW& sErr) {
    const DWORD code = NerErrnoToWin32(err, NerErrnoObject::File);
    const CStringW text = NerGetErrorTextAndCode(code, eErr);
    sErr = prefix + text;
    return false;
}

// The local folder of a "file://" home URL.
bool NativeHome(const CStringW& sHomeUrl, CStringA& native, DWORD& eErr, CStringW& sErr) {
    // The third slash is required, so a URL with a host part is refused like any other scheme.
    if (sHomeUrl.Left(8).CompareNoCase(u"file:///") != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot convert to KRIO path: " + sHomeUrl);
    const CStringW path = sHomeUrl.Mid(7);
    if (!NerPathToNative(path, native, eErr, sErr)) {
        sErr = u"cannot convert to KRIO path: " + sHomeUrl;
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

// Walks the folder open on fd (taken over and closed). Subfolders are opened beneath their
// parent without following a link, so a link swapped in for a folder during the walk is
// refused rather than walked.
bool Walk(int fd, const CStringW& shown, int64_t& nUsed, DWORD& eErr, CStringW& sErr) {
    // On success the stream owns fd and closedir closes it; after a failure fd still needs its own
    // close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return ErrnoFail(err, u"cannot read folder: " + shown + u": ", eErr, sErr);
    }
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* de = ::readdir(dir);
        if (de == nullptr) {
            if (errno != 0)
                ok = ErrnoFail(errno, u"cannot read folder: " + shown + u": ", eErr, sErr);
            break;
        }
        // Entering these would walk the same folder again without end, or climb out of the home.
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
            continue;
        struct stat st {};
        // Looks the name up in the open folder rather than by full path, so renaming a parent
        // during the walk does not lead it elsewhere. A link yields its own type, not its
        // target's.
        if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) // gone since the listing
                continue;
            ok = ErrnoFail(errno, u"cannot read folder: " + shown + u": ", eErr, sErr);
            break;
        }
        if (S_ISREG(st.st_mode)) {
            nUsed = Applied(nUsed, Units(st.st_size));
            continue;
        }
        // The home itself is not added, as only entries found inside a folder get here: an empty
        // home uses 0, and one with a 5000-byte file and an empty subfolder uses 8192 + 4096 =
        // 12288.
        nUsed = Applied(nUsed, kUnit);
        if (!S_ISDIR(st.st_mode))
            continue;
        // The flags repeat the type check at open time, since the item may have been replaced
        // after fstatat. Each level of nesting keeps a descriptor open until its subtree is done.
        const int sub = ::openat(::dirfd(dir), de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const CStringW subShown = shown + u"/" + NerPathFromNative(de->d_name);
        if (sub < 0) {
            if (errno == ENOENT)
                continue;
            ok = ErrnoFail(errno, u"cannot read folder: " + subShown + u": ", eErr, sErr);
            break;
        }
        // The subtree adds to the same nUsed. Its failure ends the whole walk and leaves a partial
        // sum, which Load discards.
        if (!Walk(sub, subShown, nUsed, eErr, sErr)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

bool StartsNoCase(const std::string& line, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (line.size() < n)
        return false;
    // The casts matter: tolower is undefined for negative char values, which bytes above 127 can
    // be.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The quota of one "DAVFSQuota " line, in bytes.
bool ParseQuotaLine(const std::string& line, int64_t& nQuota, DWORD& eErr, CStringW& sErr) {
    // Drops the 11 characters of "DAVFSQuota ", which the caller has already matched. Trimming
    // '\r' lets files with CRLF line ends parse.
    std::string rest = line.substr(11);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t'))
        rest.pop_back();
    size_t i = 0;
    const bool negative = !rest.empty() && rest[0] == '-';
    if (negative || (!rest.empty() && rest[0] == '+'))
        ++i;
    uint64_t magnitude = 0;
    const size_t firstDigit = i;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(rest[i] - '0');
        if (magnitude > static_cast<uint64_t>(kNoQuota) + 1)
            break;
    }
    const bool fits = magnitude <= static_cast<uint64_t>(kNoQuota) + (negative ? 1 : 0);
    // At least one digit is needed and nothing may follow the digits, so "10M" is refused rather
    // than read as 10. A second space after the keyword is refused too.
    if (i == firstDigit || i != rest.size() || !fits) {
        CStringW text;
        text.Format(u"Cannot parse disk quota value: %S", CStringA(line.c_str()));
        return NerFail(eErr, sErr, kNerErrKindGeneral, text);
    }
    // "-0" passes and means a quota of 0.
    if (negative && magnitude != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"negative quota: " + NerUtf8ToWide(CStringA(rest.c_str())));
    const int64_t number = static_cast<int64_t>(magnitude);
    // The line counts KiB: 2048 gives 2097152 bytes. The limit is divided before the comparison
    // because the product could overflow; a larger number becomes the "no quota" value.
    nQuota = number > kNoQuota / 1024 ? kNoQuota : number * 1024;
    return true;
}

// One name for one home: the accounts name it by its folder ("/srv/homes/carol"), the home
// file system by its URL ("file:///srv/homes/carol"); a trailing slash changes nothing.
CStringW HomeUrlOf(const CStringW& sHome) {
    CStringW url = sHome.Find(u"://") < 0 && sHome.Left(1) == u"/" ? u"file://" + sHome : sHome;
    while (url.GetLength() > 8 && url.Right(1) == u"/")
        url = url.Left(url.GetLength() - 1);
    return url;
}

} // namespace

bool KrMeasureHomeUsage(const CStringW& sHomeUrl, int64_t& nUsed, DWORD& eErr, CStringW& sErr) {
    nUsed = 0;
    CStringA native;
    if (!NativeHome(sHomeUrl, native, eErr, sErr))
        return false;
    // The home itself is the administrator's setting and may be reached through a link; nothing
    // below it is followed.
    const int fd = ::open(native.GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ErrnoFail(errno, u"cannot read folder: " + sHomeUrl + u": ", eErr, sErr);
    return Walk(fd, sHomeUrl, nUsed, eErr, sErr);
}

bool KrReadHtaccessQuota(const CStringW& sHomeUrl, int64_t& nQuota, bool& bAbsent, DWORD& eErr,
                         CStringW& sErr) {
    bAbsent = false;
    CStringA native;
    if (!NativeHome(sHomeUrl, native, eErr, sErr))
        return false;
    std::string path = native.GetString();
    if (path.empty() || path.back() != '/')
        path += '/';
    path += ".htaccess";
    const CStringW shown = NerPathFromNative(path.c_str());
    // Never a link (it could name any file of the server's), never a FIFO that would hold the
    // open: the user owns the home and what lies in it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A link or an unreadable file stays a plain failure, so Load does not turn it into an
        // unlimited quota.
        bAbsent = errno == ENOENT;
        return ErrnoFail(errno, u"cannot open quota file: ", eErr, sErr);
    }
    struct stat st {};
    // Tests the open descriptor and not the path, so the file checked is the file read. A FIFO or
    // folder that the open let through is refused here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return ErrnoFail(err, u"cannot open quota file: ", eErr, sErr);
    }
    constexpr size_t kMaxLine = 4096;
    std::string line;
    bool skipping = false; // the rest of an over-long line
    char buf[32768];
    bool found = false;
    bool ok = true;
    auto lineDone = [&]() {
        if (StartsNoCase(line, "DAVFSQuota ")) {
            // Set before parsing, so a malformed first quota line ends the search with an error
            // and no later line can replace it.
            found = true;
            ok = ParseQuotaLine(line, nQuota, eErr, sErr);
        }
        line.clear();
        skipping = false;
    };
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = ErrnoFail(errno, u"error reading quota: ", eErr, sErr);
            break;
        }
        if (n == 0) {
            // The last line may lack its newline.
            if (!line.empty())
                lineDone();
            break;
        }
        // A line can span two reads, so it gathers across buffers. Past 4096 characters the rest
        // is dropped up to the newline, which bounds the memory used for a file without newlines.
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (buf[i] == '\n')
                lineDone();
            else if (!skipping && line.size() < kMaxLine)
                line += buf[i];
            else
                skipping = true;
        }
        if (found)
            break;
    }
    ::close(fd);
    if (!ok || found)
        return ok;
    bAbsent = true;
    return NerFail(eErr, sErr, kNerErrKindGeneral, u"File does not contain quota: " + shown);
}

KrDiskQuotaManager::KrDiskQuotaManager(DWORD nWaitStepMs, int nWaitTries)
    : m_entries(17, 0.75f, 0.25f, 2.25f, 10), m_nWaitStepMs(nWaitStepMs), m_nWaitTries(nWaitTries) {}

KrDiskQuotaManager::~KrDiskQuotaManager() {
    CNerLockGuard guard(&m_lock);
    for (POSITION pos = m_entries.GetStartPosition(); pos != nullptr;)
        delete m_entries.GetNextValue(pos);
    m_entries.RemoveAll();
}

KrDiskQuotaEntry& KrDiskQuotaManager::LockEntry(const CStringW& sUserID, const CStringW& sHomeUrl) {
    KrDiskQuotaEntry* entry = nullptr;
    {
        CNerLockGuard guard(&m_lock);
        // A new key yields a null slot, which is how a first use is recognised.
        KrDiskQuotaEntry*& slot = m_entries[sUserID + sHomeUrl];
        if (slot == nullptr)
            slot = new KrDiskQuotaEntry();
        entry = slot;
        // Taken while the map is still locked. Code that holds an entry's lock must not call
        // LockEntry, or two threads could block each other.
        entry->m_lock.Lock();
    }
    return *entry;
}

KrDiskQuotaEntry* KrDiskQuotaManager::WaitEntry(const CStringW& sUserID, const CStringW& sHomeUrl,
                                                DWORD& eErr, CStringW& sErr) {
    if (sUserID.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!sUserID.IsEmpty()", 0);
        NerFail(eErr, sErr, kNerErrKindGeneral, u"Empty User ID");
        return nullptr;
    }
    for (int attempt = 1;; ++attempt) {
        KrDiskQuotaEntry& entry = LockEntry(sUserID, sHomeUrl);
        // A failed load clears Loading without setting Loaded, so a waiter then gets the entry and
        // its caller starts a load of its own.
        if ((entry.m_nFlags & KrDiskQuotaEntry::kLoading) == 0)
            return &entry;
        entry.m_lock.Unlock();
        // The last try does not sleep: the defaults give 30 tries with 29 waits of 1000 ms, about
        // 29 seconds.
        if (attempt >= m_nWaitTries) {
            NerFail(eErr, sErr, kNerErrKindGeneral, u"Access to disk quota timed out");
            return nullptr;
        }
        NerSleepMs(m_nWaitStepMs);
    }
}

bool KrDiskQuotaManager::Load(KrDiskQuotaEntry& entry, const CStringW& sHomeUrl, int64_t nDelta,
                              int64_t& nUsed, int64_t& nQuota, DWORD& eErr, CStringW& sErr) {
    // FromAccount never clears once set; one set later, during the walk, is honoured below.
    entry.m_lock.Lock();
    const bool fromAccount = (entry.m_nFlags & KrDiskQuotaEntry::kFromAccount) != 0;
    entry.m_lock.Unlock();
    int64_t measured = 0;
    int64_t read = kNoQuota;
    bool ok = MeasureHome(sHomeUrl, measured, eErr, sErr);
    if (ok && !fromAccount) {
        bool absent = false;
        // A home that names no quota, for an account that sets none, has none.
        if (!KrReadHtaccessQuota(sHomeUrl, read, absent, eErr, sErr)) {
            ok = absent;
            read = kNoQuota;
        }
    }
    CNerLockGuard guard(&entry.m_lock);
    // Cleared before the failure return; otherwise later callers would find the entry Loading for
    // good and time out.
    entry.m_nFlags &= static_cast<uint8_t>(~KrDiskQuotaEntry::kLoading);
    if (!ok)
        return false;
    // An absent ".htaccess" counts as success but has left its error in these.
    eErr = 0;
    sErr.Empty();
    // An account quota set while this thread measured wins over what was read.
    if ((entry.m_nFlags & KrDiskQuotaEntry::kFromAccount) == 0)
        entry.m_nQuota = read;
    entry.m_nUsed = Applied(measured, nDelta);
    entry.m_nFlags |= KrDiskQuotaEntry::kLoaded;
    nUsed = entry.m_nUsed;
    nQuota = entry.m_nQuota;
    return true;
}

bool KrDiskQuotaManager::GetQuota(const CStringW& sUserID, const CStringW& sHome, int64_t& nUsed,
                                  int64_t& nFree, DWORD& eErr, CStringW& sErr) {
    const CStringW sHomeUrl = HomeUrlOf(sHome);
    nUsed = 0;
    nFree = 0;
    KrDiskQuotaEntry* entry = WaitEntry(sUserID, sHomeUrl, eErr, sErr);
    if (entry == nullptr)
        return false;
    if ((entry->m_nFlags & KrDiskQuotaEntry::kLoaded) != 0) {
        nUsed = entry->m_nUsed;
        nFree = FreeOf(entry->m_nQuota, entry->m_nUsed);
        entry->m_lock.Unlock();
        return true;
    }
    // Set under the same lock hold that found the entry neither Loaded nor Loading, so a second
    // thread cannot start a load as well.
    entry->m_nFlags |= KrDiskQuotaEntry::kLoading;
    entry->m_lock.Unlock();
    int64_t quota = 0;
    if (!Load(*entry, sHomeUrl, 0, nUsed, quota, eErr, sErr)) {
        nUsed = 0;
        return false;
    }
    nFree = FreeOf(quota, nUsed);
    return true;
}

bool KrDiskQuotaManager::AddUsage(const CStringW& sUserID, const CStringW& sHome, int64_t nBytes, DWORD& eErr,
                                  CStringW& sErr) {
    const CStringW sHomeUrl = HomeUrlOf(sHome);
    KrDiskQuotaEntry* entry = WaitEntry(sUserID, sHomeUrl, eErr, sErr);
    if (entry == nullptr)
        return false;
    if ((entry->m_nFlags & KrDiskQuotaEntry::kLoaded) != 0) {
        entry->m_nUsed = Applied(entry->m_nUsed, nBytes);
        entry->m_lock.Unlock();
        return true;
    }
    // The report is not lost on an unloaded entry: Load adds it to the measured bytes, so 8192
    // measured and -4096 reported store 4096. If Load fails nothing is stored, and the next call
    // measures again.
    entry->m_nFlags |= KrDiskQuotaEntry::kLoading;
    entry->m_lock.Unlock();
    int64_t used = 0, quota = 0;
    return Load(*entry, sHomeUrl, nBytes, used, quota, eErr, sErr);
}

void KrDiskQuotaManager::SetAccountQuota(const CStringW& sUserID, const CStringW& sHome, int64_t nQuota) {
    const CStringW sHomeUrl = HomeUrlOf(sHome);
    KrDiskQuotaEntry& entry = LockEntry(sUserID, sHomeUrl);
    // Loaded and the used bytes stay as they are: a loaded entry answers with the new quota at
    // once, and an unloaded one is still measured on first use.
    entry.m_nFlags |= KrDiskQuotaEntry::kFromAccount;
    entry.m_nQuota = nQuota;
    entry.m_lock.Unlock();
}

} // namespace NER
