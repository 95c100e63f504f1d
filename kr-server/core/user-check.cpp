#include "kr-server/core/user-check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"

namespace NER {

namespace {

constexpr DWORD kHtpassFileLimit = 512;
constexpr int kLimitedPasswordLimit = 4096;

// Taken from the settings by the first check that finds it set, then kept: once the flag is
// set the text no longer changes, so it is read without the lock.
std::mutex g_htpassLock;
CStringW g_sHtpassFolder;
std::atomic<bool> g_bHtpassFolderSet{false};

CStringW HtpassFolder(KrServerContext& server) {
    if (g_bHtpassFolderSet.load(std::memory_order_acquire))
        return g_sHtpassFolder;
    std::lock_guard<std::mutex> guard(g_htpassLock);
    if (!g_bHtpassFolderSet.load(std::memory_order_relaxed)) {
        CNerLockGuard model(&server.m_model.GetLock());
        g_sHtpassFolder = server.m_model.m_Settings.m_sHtpassAuthFolderPath;
        if (!g_sHtpassFolder.IsEmpty())
            g_bHtpassFolderSet.store(true, std::memory_order_release);
    }
    return g_sHtpassFolder;
}

bool HashOf(int32_t kind, const CStringW& user, const CStringW& password, CStringA& expected, DWORD& eErr,
            CStringW& sErr) {
    if (kind == kNerAuthHashPassword) {
        expected = NerAuthMd5Hex(NerWideToUtf8(password));
        return true;
    }
    if (kind == kNerAuthHashDigestHa1) {
        expected = NerAuthMd5Hex(NerWideToUtf8(user) + ":" + kKrServerRealm + ":" + NerWideToUtf8(password));
        return true;
    }
    return NerFail(eErr, sErr, 2, u"bad auth method");
}

// An id that names no user is answered as a wrong password is: with the hash of a password that
// nobody can send, kept for the process's life. The scheme then refuses it with the very text
// and on the very path of a wrong password, so an unauthenticated caller cannot learn which ids
// exist.
bool AsAWrongPassword(int32_t kind, const CStringW& user, CStringA& expected, DWORD& eErr, CStringW& sErr) {
    static const CStringW s_nobodys = [] {
        CStringA secret;
        NerMakeSessionId(CStringA("no user"), secret);
        return NerUtf8ToWide(secret + "-" + secret);
    }();
    return HashOf(kind, user, s_nobodys, expected, eErr, sErr);
}

bool IsPlainFileName(const CStringW& name) {
    return !name.IsEmpty() && name.Find(u"/") < 0 && name.Find(u"\\") < 0 && name.Find(u":") < 0 &&
           !(name == u".") && !(name == u"..");
}

} // namespace

void KrResetHtpassFolderCache() {
    std::lock_guard<std::mutex> guard(g_htpassLock);
    g_bHtpassFolderSet.store(false, std::memory_order_release);
    g_sHtpassFolder.Empty();
}

bool KrReadLimitedAccountPassword(const CStringW& path, CStringW& password, CStringW& sErr) {
    password.Empty();
    if (path.IsEmpty()) {
        sErr = u"no password file is configured";
        return false;
    }
    const int fd = ::open(NerPathToNative(path).GetString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        sErr = path + u": " + NerGetWin32ErrorText(NerErrnoToWin32(errno, NerErrnoObject::File));
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0)) {
        sErr = path + u": not a plain file of root's that only root may read and write";
        ok = false;
    }
    CStringA text;
    if (ok) {
        char buffer[kLimitedPasswordLimit];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            sErr = path + u": cannot read";
            ok = false;
        } else {
            text = CStringA(buffer, static_cast<int>(n));
        }
    }
    ::close(fd);
    if (!ok)
        return false;
    const int lf = text.Find("\n");
    if (lf >= 0)
        text = text.Left(lf);
    text.TrimRight();
    if (text.IsEmpty()) {
        sErr = path + u": holds no password";
        return false;
    }
    password = NerUtf8ToWide(text);
    return true;
}

CStringW KrExpandUserIdMacro(const CStringW& userId, KrServerContext& server) {
    CStringW home;
    {
        CNerLockGuard guard(&server.m_model.GetLock());
        home = server.m_model.m_Settings.m_sHtpassHome;
    }
    home.Replace(u"%userid%", userId.GetString());
    home.Replace(u"%USERID%", userId.GetString());
    return home;
}

bool KrCheckHtpassUser(const CStringW& userIn, CStringW& userOut, int32_t kind, CStringA& expected,
                       void* pContext, DWORD& eErr, CStringW& sErr) {
    KrServerContext& server = KrServer();
    const CStringW htpassFolder = HtpassFolder(server);
    const CStringW received = userIn;
    if (KrIsEmailAddress(NerWideToUtf8(received)))
        return NerFail(eErr, sErr, 9,
                       u"e-mail logins need the online account service, which is not in this build");
    CStringW user = received;
    KrSanitizeConnectId(user);
    userOut = user;

    CStringW password;
    bool found = false;
    if (user == kKrLimitedAccountId) {
        CStringW file;
        {
            CNerLockGuard guard(&server.m_model.GetLock());
            file = server.m_model.m_Settings.m_sLimitedAccountPasswordFile;
        }
        CStringW why;
        found = KrReadLimitedAccountPassword(file, password, why);
    }
    CStringW lookup;
    if (!found) {
        // The account as the table holds it now, never a copy made at an earlier request.
        auto* pAccount = static_cast<NerFileServerAccount*>(pContext);
        if (pAccount == nullptr) {
            found = server.GetPassword(user, password, lookup);
        } else if (server.GetRequestUser(user, *pAccount, lookup)) {
            password = pAccount->m_sPassword;
            found = true;
        } else {
            *pAccount = NerFileServerAccount();
        }
    }
    if (found)
        return HashOf(kind, user, password, expected, eErr, sErr);

    CStringW fileUser = received;
    fileUser.Trim();
    if (htpassFolder.IsEmpty() || !IsPlainFileName(fileUser))
        return AsAWrongPassword(kind, user, expected, eErr, sErr);
    CStringW path = htpassFolder;
    if (!(path.Right(1) == u"/"))
        path += u"/";
    path += fileUser;
    CStringA text;
    CStringW why;
    DWORD eRead = 0;
    if (!NerReadFileToStringA(path, kHtpassFileLimit, text, eRead, why)) {
        // A user with no file is no user; a file that is there but cannot be read is the
        // administrator's to mend, and says so.
        if (!NerIsFile(path) && !NerIsFolderOrLink(path))
            return AsAWrongPassword(kind, user, expected, eErr, sErr);
        eErr = eRead;
        sErr = u"User not found in HtPass: " + why;
        return false;
    }
    const int lf = text.Find("\n");
    if (lf >= 0)
        text = text.Left(lf);
    const int colon = text.Find(":");
    if (colon <= 0)
        return NerFail(eErr, sErr, 6, u"no colon in htpass line: " + path);
    CStringW lineUser;
    if (!NerUtf8ToWideChecked(text.Left(colon), lineUser, why))
        return NerFail(eErr, sErr, 6, why);
    if (!(lineUser == fileUser)) {
        sErr.Format(u"htpass user %s does not match file user %s", user, lineUser);
        eErr = 2;
        return false;
    }
    CStringA hash = text.Mid(colon + 1);
    hash.Trim();
    if (hash.GetLength() != 32)
        return NerFail(eErr, sErr, 2, u"bad hash, does not look like MD5");
    expected = hash;
    if (auto* pAccount = static_cast<NerFileServerAccount*>(pContext))
        pAccount->m_bIsHtpassUser = true;
    return true;
}

} // namespace NER
