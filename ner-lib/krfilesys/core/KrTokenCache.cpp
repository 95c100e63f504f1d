// The token cache files of the OAuth2 backends: reading, writing and the merging save.
#include "krfilesys/core/KrTokenCache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "krfilesys/core/KrFileSysSession.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-secrets.h"
#include "portable/formats/ner-stream.h"
#include "portable/formats/ner-tix-object.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "platform/atomicfile.h"
#include "platform/errors.h"

namespace NER {

namespace {

constexpr const char16_t kFileLabel[] = u"token cache file";
// Far beyond the tokens of any number of accounts; a larger file is not one of ours.
constexpr int64_t kMaxCacheFileBytes = 64ll * 1024 * 1024;

std::atomic<uint32_t> g_nLockWaitMs{10000};

bool Failed(DWORD eKind, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = eKind;
    sErr = text;
    return false;
}

bool ErrnoFailure(const CStringW& what, int err, DWORD& eErr, CStringW& sErr) {
    sErr = what + u": " + NerGetErrorTextAndCode(NerErrnoToWin32(err), eErr);
    return false;
}

CStringW CachePath(const CStringW& sFileName) {
    return g_sKrFileSysProfileFolder + sFileName;
}

// Without a profile folder the name alone would be a file at the root of the disk.
bool NoProfile(DWORD& eErr, CStringW& sErr) {
    if (!g_sKrFileSysProfileFolder.IsEmpty())
        return false;
    eErr = kNerErrKindGeneral;
    sErr = u"No profile folder is set for the token cache";
    return true;
}

// The lock among the programs of one profile: an flock on "<file>.lock", the caller's own file,
// never taken through a link, waited for at most the configured time.
class CacheFileLock {
public:
    ~CacheFileLock() {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }

    bool Take(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
        const CStringW lockPath = sPath + u".lock";
        m_fd = ::open(NerPathToNative(lockPath).GetString(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
        if (m_fd < 0)
            return ErrnoFailure(u"Cannot open the token cache lock " + lockPath, errno, eErr, sErr);
        struct stat st;
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return Failed(kNerErrKindAccess, u"The token cache lock " + lockPath + u" is not this user's own file",
                          eErr, sErr);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(g_nLockWaitMs.load());
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err != EWOULDBLOCK)
                return ErrnoFailure(u"Cannot lock the token cache " + sPath, err, eErr, sErr);
            if (std::chrono::steady_clock::now() >= deadline)
                return Failed(kNerErrKindInUse, u"The token cache " + sPath + u" is locked by another program",
                              eErr, sErr);
            NerSleepMs(20);
        }
    }

private:
    int m_fd = -1;
};

// The file's bytes; true with missing set when there is no file. A file that is not the user's
// own is refused.
bool ReadCacheFile(const CStringW& sPath, CStringA& text, bool& missing, DWORD& eErr, CStringW& sErr) {
    int fd = -1;
    if (!NerOpenPrivateFile(sPath, kFileLabel, kMaxCacheFileBytes, fd, missing, eErr, sErr))
        return missing;
    const bool ok = NerReadPrivateFile(fd, sPath, kFileLabel, kMaxCacheFileBytes, text, eErr, sErr);
    ::close(fd);
    return ok;
}

// A stored token: sealed ("encrd:" and Base64) or, from a file written before sealing, plain.
// A token that cannot be unsealed (the user's key is refused or was replaced) reads as none, so
// the account is signed in again and the rest of the file still loads; bUnsealed is cleared, and
// a save then keeps the entry it holds for that key.
CStringA OpenToken(const CStringA& stored, const CStringA& key, char tag, bool& bUnsealed) {
    CStringA plain;
    DWORD eErr = 0;
    CStringW sErr;
    if (NerDecryptLocalSaved(stored, plain, eErr, sErr))
        return plain;
    NerTrace(u"TokenCache: cannot unseal @%c of %S: %s\n", tag, key, sErr);
    bUnsealed = false;
    return CStringA();
}

using KeySet = CNerMap<CStringA, bool>;

bool ReadEntry(KrTokenCache& cache, CNerStream& s, KeySet* pUnopened, DWORD& eErr, CStringW& sErr) {
    KrAccessRefreshToken entry;
    const bool read = NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        switch (tag) {
        case 'a':
            return NerTixRead(s.GetTicStringA(tag, entry.m_sAccessToken, eErr, sErr));
        case 'r':
            return NerTixRead(s.GetTicStringA(tag, entry.m_sRefreshToken, eErr, sErr));
        case 'u':
            return NerTixRead(s.GetTicStringA(tag, entry.m_sKey, eErr, sErr));
        case 'x':
            return NerTixRead(s.GetTicStringW(tag, entry.m_sEndpointUrl, eErr, sErr));
        case 't':
            return NerTixRead(s.GetTicStringW(tag, entry.m_sDownloadUrl, eErr, sErr));
        default:
            return NerTixKey::Unknown;
        }
    });
    if (!read)
        return false;
    if (cache.m_map.Lookup(entry.m_sKey) != nullptr)
        return Failed(kNerStreamErr,
                      u"key already in Key Map: KrAccessRefreshToken: " + NerUtf8ToWide(entry.m_sKey), eErr,
                      sErr);
    bool bUnsealed = true;
    entry.m_sAccessToken = OpenToken(entry.m_sAccessToken, entry.m_sKey, 'a', bUnsealed);
    entry.m_sRefreshToken = OpenToken(entry.m_sRefreshToken, entry.m_sKey, 'r', bUnsealed);
    if (!bUnsealed && pUnopened != nullptr)
        (*pUnopened)[entry.m_sKey] = true;
    cache.m_map.SetAt(entry.m_sKey, entry);
    return true;
}

bool ReadKeyMap(KrTokenCache& cache, CNerStream& s, KeySet* pUnopened, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        if (tag != 'm')
            return NerTixKey::Unknown;
        cache.m_map.RemoveAll();
        return NerTixRead(
            NerReadTicList(s, '(', ')', eErr, sErr, [&] { return ReadEntry(cache, s, pUnopened, eErr, sErr); }));
    });
}

bool ReadText(KrTokenCache& cache, CStringA& text, KeySet* pUnopened, DWORD& eErr, CStringW& sErr) {
    CNerStreamPtr stream;
    NerOpenStringReadStream(&text, stream);
    return ReadKeyMap(cache, *stream, pUnopened, eErr, sErr);
}

bool PutSealed(CNerStream& s, char tag, const CStringA& token, DWORD& eErr, CStringW& sErr) {
    CStringA stored;
    return NerEncryptLocalSaved(token, false, stored, eErr, sErr) && s.PutChar(tag, eErr, sErr) &&
           s.PutTicStringA(stored, eErr, sErr);
}

} // namespace

void KrSetTokenCacheLockWait(uint32_t nMilliseconds) {
    g_nLockWaitMs.store(nMilliseconds);
}

KrAccessRefreshToken& KrTokenCacheEntry(KrTokenCache& cache, const CStringA& sKey) {
    auto* pair = cache.m_map.Lookup(sKey);
    if (pair != nullptr)
        return pair->m_value;
    KrAccessRefreshToken& entry = cache.m_map[sKey];
    entry.m_sKey = sKey;
    return entry;
}

void KrTokenCacheChanged(KrTokenCache& cache, const CStringA& sKey) {
    cache.m_changed[sKey] = true;
}

bool ReadTokenKeyMap(KrTokenCache& cache, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return ReadKeyMap(cache, s, nullptr, eErr, sErr);
}

bool WriteTokenKeyMap(KrTokenCache& cache, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.PutString("[m(", eErr, sErr))
        return false;
    for (POSITION pos = cache.m_map.GetStartPosition(); pos != nullptr;) {
        const auto* pair = cache.m_map.GetNext(pos);
        const KrAccessRefreshToken& entry = pair->m_value;
        if (!s.PutString("\n[u", eErr, sErr) || !s.PutTicStringA(pair->m_key, eErr, sErr) ||
            !PutSealed(s, 'a', entry.m_sAccessToken, eErr, sErr) ||
            !PutSealed(s, 'r', entry.m_sRefreshToken, eErr, sErr) || !s.PutChar('x', eErr, sErr) ||
            !s.PutTicStringW(entry.m_sEndpointUrl, eErr, sErr) || !s.PutChar('t', eErr, sErr) ||
            !s.PutTicStringW(entry.m_sDownloadUrl, eErr, sErr) || !s.PutChar(']', eErr, sErr))
            return false;
    }
    return s.PutString(")]", eErr, sErr);
}

bool LoadTokenCache(KrTokenCache& cache, const CStringW& sFileName, DWORD& eErr, CStringW& sErr) {
    cache.m_sPath = CachePath(sFileName);
    if (NoProfile(eErr, sErr))
        return false;
    CStringA text;
    bool missing = false;
    if (!ReadCacheFile(cache.m_sPath, text, missing, eErr, sErr))
        return false;
    if (missing)
        return true;
    return ReadText(cache, text, nullptr, eErr, sErr);
}

bool SaveTokenCache(KrTokenCache& cache, const CStringW& sFileName, DWORD& eErr, CStringW& sErr) {
    cache.m_sPath = CachePath(sFileName);
    if (NoProfile(eErr, sErr)) {
        sErr.Insert(0, u"KrOpenFileWrite: ");
        return false;
    }
    const CStringW& path = cache.m_sPath;
    CacheFileLock lock;
    CStringA text;
    bool missing = false;
    if (!lock.Take(path, eErr, sErr) || !ReadCacheFile(path, text, missing, eErr, sErr)) {
        sErr.Insert(0, u"KrOpenFileWrite: ");
        return false;
    }
    if (!missing) {
        // Another program of the profile may have saved since this one loaded: its entries are
        // taken for every key this process has not changed. A damaged file gives what it holds
        // before the damage and is then written whole again. An entry whose tokens cannot be
        // unsealed never replaces one this process holds.
        KrTokenCache onDisk;
        KeySet unopened;
        DWORD eRead = 0;
        CStringW sRead;
        if (!ReadText(onDisk, text, &unopened, eRead, sRead))
            NerTrace(u"TokenCache: %s unreadable before save: %s\n", path, sRead);
        for (POSITION pos = onDisk.m_map.GetStartPosition(); pos != nullptr;) {
            const auto* pair = onDisk.m_map.GetNext(pos);
            const bool mine = cache.m_changed.Lookup(pair->m_key) != nullptr ||
                              (unopened.Lookup(pair->m_key) != nullptr && cache.m_map.Lookup(pair->m_key) != nullptr);
            if (!mine)
                cache.m_map[pair->m_key] = pair->m_value;
        }
    }
    CStringA content;
    {
        CNerStreamPtr stream;
        NerOpenStringWriteStream(&content, stream);
        if (!WriteTokenKeyMap(cache, *stream, eErr, sErr)) {
            sErr.Insert(0, u"PutTic: ");
            return false;
        }
    }
    NerAtomicWriteOptions options;
    options.mode = 0600;
    options.exactMode = true;
    NerAtomicStep step = NerAtomicStep::None;
    const int err = NerWriteFileAtomic(NerPathToNative(path).GetString(), content.GetString(),
                                       static_cast<size_t>(content.GetLength()), options, &step);
    if (err != 0) {
        ErrnoFailure(path, err, eErr, sErr);
        sErr.Insert(0, step == NerAtomicStep::Create ? u"KrOpenFileWrite: " : u"Close: ");
        return false;
    }
    cache.m_changed.RemoveAll();
    return true;
}

} // namespace NER
