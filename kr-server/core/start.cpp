#include "kr-server/core/start.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "kr-server/core/access-log.h"
#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/server-tls.h"
#include "kr-server/core/servers.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrDiskQuotaManager.h"
#include "krfilesys/local/ElevatedChannel.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/http/ner-http-effective-proxy.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logclean.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-privilege.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "platform/atomicfile.h"
#include "platform/errors.h"
#include "platform/osfacts.h"
#include "platform/thread.h"
#include "synclib/startup/filesys-init.h"

namespace NER {

namespace {

constexpr int kCertificateDays = 3650;

bool TlsFailure(const char16_t* what, DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(what) + u": " + NerSslErrorQueueText(false));
}

bool WritePem(const CStringW& path, BIO* pBio, mode_t mode, DWORD& eErr, CStringW& sErr) {
    char* pData = nullptr;
    const long length = BIO_get_mem_data(pBio, &pData);
    NerAtomicWriteOptions options;
    options.mode = mode;
    options.exactMode = true;
    const int err =
        NerWriteFileAtomic(NerPathToNative(path).GetString(), pData, static_cast<size_t>(length), options);
    if (err == 0)
        return true;
    sErr = path + u": " + NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), eErr);
    return false;
}

bool IsSecretKey(const CStringA& key) {
    CStringA lower = key;
    lower.MakeLower();
    // A key that names where a secret lies (a path, a file) is no secret itself.
    if (lower.Find("path") >= 0 || lower.Find("file") >= 0)
        return false;
    return lower.Find("pass") >= 0 || lower.Find("pwd") >= 0 || lower.Find("secret") >= 0 ||
           lower.Find("token") >= 0 || lower.Find("key") >= 0;
}

// The three TLS steps that follow the certificate: chain, ciphers, protocol floor.
void PrepareTlsContext(KrServerContext& server, const CStringW& chainPath, const CStringA& ciphers) {
    DWORD eErr = 0;
    CStringW sErr;
    if (!chainPath.IsEmpty() && NerIsFile(chainPath) &&
        !NerSslUseCertificateChainFile(server.m_pSslContext, chainPath, eErr, sErr)) {
        sErr.Remove(u'\n');
        NerMainLog().Printf(u"=== SSL: Cannot load certificate chain '%s': %s ===\n", chainPath, sErr);
    }
    if (!NerSslSetServerCipherList(server.m_pSslContext, ciphers, eErr, sErr)) {
        sErr.Remove(u'\n');
        NerMainLog().Printf(u"=== SSL: Cannot use custom cipher list '%S': %s ===\n", ciphers, sErr);
    }
    if (SSL_CTX_set_min_proto_version(server.m_pSslContext, TLS1_2_VERSION) != 1)
        NerMainLog().Printf(u"=== SSL: Cannot set TLS 1.2 as the lowest version ===\n");
    if ((SSL_CTX_set_options(server.m_pSslContext, SSL_OP_NO_SSLv3) & SSL_OP_NO_SSLv3) == 0)
        NerMainLog().Printf(u"=== SSL: Cannot disable SSLv3 ===\n");
}

// The certificate and key files: the settings' paths, else the server folder's own pair, made
// at the first start.
bool ChooseCertificateFiles(KrServerContext& server, CStringW& certPath, CStringW& keyPath, DWORD& eErr,
                            CStringW& sErr) {
    if (!certPath.IsEmpty() || !keyPath.IsEmpty())
        return true;
    const CStringW folder = server.m_model.GetServerFolder();
    certPath = folder + u"/kr-server.crt";
    keyPath = folder + u"/kr-server.key";
    if (NerIsFile(certPath) && NerIsFile(keyPath))
        return true;
    NerMainLog().Printf(u"=== SSL: making this installation's certificate %s and key %s ===\n", certPath,
                        keyPath);
    return KrMakeSelfSignedCertificate(certPath, keyPath, eErr, sErr);
}

bool LoadTls(KrServerContext& server, const NerFileServerSettings& st, DWORD& eErr, CStringW& sErr) {
    KrServerCleanup(false);
    CStringW s;
    if (!NerSslServerContextCreate(server.m_pSslContext, false, &server.m_root, eErr, s)) {
        sErr = s;
        return false;
    }
    server.m_sslParams.m_pContext = server.m_pSslContext;
    server.m_sslParams.m_bSslAllow = st.m_bSslAllow;
    server.m_sslParams.m_bPlainAllow = st.m_bPlainAllow;
    CStringW certPath = st.m_sSSLCertificatePath;
    CStringW keyPath = st.m_sSSLPrivateKeyPath;
    DWORD e = 0;
    bool loaded = ChooseCertificateFiles(server, certPath, keyPath, e, s) &&
                  NerSslLoadServerCertAndKey(server.m_sslParams, certPath, keyPath, e, s);
    if (!loaded) {
        if (st.m_bSslAllow) {
            CStringA line;
            line.Format("=== SSL: FAILED to load server certificate (cert at '%s',key at '%s'): %s ===",
                        NerWideToUtf8(certPath), NerWideToUtf8(keyPath), NerWideToUtf8(s));
            KrServerTrace(0, line);
            NerMainLog().Printf(u"=== SSL: FAILED to load server certificate '%s' ===\n", s);
            eErr = e;
            sErr = s;
            return false;
        }
        NerMainLog().Printf(u"=== SSL: no certificate, plain connections only: %s ===\n", s);
        server.m_sslParams.m_bSslAllow = false;
    } else {
        server.m_sCertFingerprint = KrCertificateFingerprint(server.m_sslParams.m_pCert);
        CStringA line;
        line.Format("=== SSL: certificate %s SHA-256 fingerprint %s ===", NerWideToUtf8(certPath),
                    server.m_sCertFingerprint);
        KrServerTrace(0, line);
    }
    PrepareTlsContext(server, st.m_sSSLCertChainPath, st.m_sSSLAllowedCiphers);
    return true;
}

// Every quota home made from the prototype checks against the server's quota record: the
// server's own manager unless one was given before the start. The settings model registers the
// account quotas with the same manager when it loads the accounts, which comes later.
void GiveQuotaToHomePrototype(KrServerContext& server) {
    // Lives as long as the process: sessions of any thread hold on to it.
    static KrDiskQuotaManager s_quotas;
    if (server.m_pQuota == nullptr) {
        server.m_pQuota = &s_quotas;
        server.m_model.SetQuotaManager(&s_quotas);
    }
    const int index = KrFindFileSysIndexByUrl(u"qhome://");
    if (index < 0)
        return;
    if (auto* pHome = dynamic_cast<QuotaHomeFileSys*>(KrGetFileSysPrototype(static_cast<unsigned>(index))))
        pHome->SetQuotaService(server.m_pQuota);
}

// The proxy the server's own outgoing connections use; a failed test does not stop the start.
void ApplyProxy(KrServerContext& server, const NerFileServerSettings& st) {
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerSetAndTestEffectiveProxy(st.m_Proxy, true, true, &server.m_root, eErr, sErr))
        NerMainLog().Printf(u"KrLoadAndStartServer: proxy test failed: %s\n", sErr);
}

void DumpSettings(const NerFileServerSettings& st) {
    CStringA text;
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&text, stream);
    DWORD eErr = 0;
    CStringW sErr;
    if (st.PutTix(*stream, 0, eErr, sErr) && stream->Close(eErr, sErr))
        NerMainLog().Printf(u"=== Server Settings: [[%S]]\n", KrMaskSecretsInTix(text));
}

// users.tix exists from the first start on, the accounts' own file (0600) even while empty.
void MakeUsersFile(KrServerContext& server) {
    if (NerIsFile(server.m_model.GetUsersPath()))
        return;
    DWORD eErr = 0;
    CStringW sErr;
    if (!server.m_model.SaveUserAccounts(eErr, sErr))
        NerMainLog().Printf(u"KrLoadAndStartServer: cannot make the users file: %s\n", sErr);
}

bool IdOf(const CStringW& text, bool group, unsigned& id) {
    const CStringA a = NerWideToUtf8(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(a.GetString(), &end, 10);
    if (!a.IsEmpty() && end != nullptr && *end == 0 && errno == 0) {
        id = static_cast<unsigned>(value);
        return true;
    }
    char buffer[16384];
    if (group) {
        struct group gr {
        }, *pGr = nullptr;
        if (::getgrnam_r(a.GetString(), &gr, buffer, sizeof buffer, &pGr) != 0 || pGr == nullptr)
            return false;
        id = pGr->gr_gid;
        return true;
    }
    struct passwd pw {
    }, *pPw = nullptr;
    if (::getpwnam_r(a.GetString(), &pw, buffer, sizeof buffer, &pPw) != 0 || pPw == nullptr)
        return false;
    id = pPw->pw_uid;
    return true;
}

// The user and group "/service=<uid>:<gid>" changes to: none (bDrop false) when none was given,
// the server does not run as root, or an account acts as its system user (then it stays root).
struct ServiceUser {
    bool bDrop = false;
    unsigned uid = 0;
    unsigned gid = 0;
};

bool ResolveServiceUser(const CStringW& userId, const CStringW& groupId, KrServerContext& server,
                        ServiceUser& target, bool bLog, DWORD& eErr, CStringW& sErr) {
    target = ServiceUser();
    if (userId.IsEmpty() && groupId.IsEmpty())
        return true;
    if (::geteuid() != 0) {
        if (bLog)
            NerMainLog().Printf(u"=== /service=%s:%s: not running as root, nothing to drop ===\n", userId,
                                groupId);
        return true;
    }
    if (server.AnyAccountImpersonates()) {
        if (bLog)
            NerMainLog().Printf(
                u"=== /service=%s:%s: stays root, since an account acts as its system user ===\n", userId,
                groupId);
        return true;
    }
    if (!IdOf(userId, false, target.uid))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no such user: " + userId);
    if (!IdOf(groupId, true, target.gid))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no such group: " + groupId);
    target.bDrop = true;
    return true;
}

// The user and group may write the folder: its owner with the owner's write bit, its group with
// the group's, or anyone with the others'. The server keeps no other group after the change.
bool WritableBy(const struct stat& st, const ServiceUser& user) {
    return (st.st_uid == user.uid && (st.st_mode & S_IWUSR) != 0) ||
           (st.st_gid == user.gid && (st.st_mode & S_IWGRP) != 0) || (st.st_mode & S_IWOTH) != 0;
}

// A log folder exists before a log goes there: one that is missing is made (the levels above
// it too) and, when the server is to change its user, given to that user, who makes every later
// file (a new day's, a restart's). An existing folder that user cannot write is refused.
bool PrepareLogFolder(const CStringW& folder, const ServiceUser& user, DWORD& eErr, CStringW& sErr) {
    const CStringA native = NerWideToUtf8(folder);
    struct stat st {};
    if (::stat(native.GetString(), &st) != 0) {
        CStringW why;
        if (!NerCreateFolderPath(folder, kNerAttrUnixMode | 0750, eErr, why))
            return NerFail(eErr, sErr, eErr, u"Cannot make the log folder " + folder + u": " + why);
        if (user.bDrop && ::lchown(native.GetString(), user.uid, user.gid) != 0)
            return NerFail(eErr, sErr, kNerErrKindAccess,
                           u"Cannot give the log folder " + folder + u" to the service's user: " +
                               NerGetWin32ErrorText(NerErrnoToWin32(errno, NerErrnoObject::File)));
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"The log folder " + folder + u" is not a folder");
    if (user.bDrop && !WritableBy(st, user)) {
        CStringW text;
        text.Format(
            u"The log folder %s cannot be written by uid %u gid %u, which the server runs as: give it "
            u"to them or set another LogFolder",
            folder.GetString(), user.uid, user.gid);
        return NerFail(eErr, sErr, kNerErrKindAccess, text);
    }
    return true;
}

// The log files made before the change of user (as root) go to that user, who writes them on
// after a restart. The folder is that user's: a link put in a file's place is not followed.
void GiveLogFiles(const ServiceUser& user) {
    CStringW paths[2];
    NerMainLog().GetFilePath(paths[0]);
    KrServerAccessLog().GetFilePath(paths[1]);
    for (const CStringW& path : paths)
        if (!path.IsEmpty())
            ::lchown(NerWideToUtf8(path).GetString(), user.uid, user.gid);
}

bool SwitchLogs(KrServerContext& server, NerFileServerSettings& st, const ServiceUser& user, DWORD& eErr,
                CStringW& sErr) {
    const CStringW profile = server.m_model.GetServerFolder();
    // The profile holds users.tix: it is never given to another user. A server that changes its
    // user logs below it instead.
    if (user.bDrop && st.m_sLogFolder == profile)
        st.m_sLogFolder = profile + u"/log";
    if (!PrepareLogFolder(st.m_sLogFolder, user, eErr, sErr))
        return false;
    if (!st.m_sAccessLogFolder.IsEmpty() && !(st.m_sAccessLogFolder == st.m_sLogFolder) &&
        !PrepareLogFolder(st.m_sAccessLogFolder, user, eErr, sErr))
        return false;
    if (!(st.m_sLogFolder == profile))
        NerMainLog().Printf(u"=== KrLoadAndStartServer: switching to log folder: %s\n", st.m_sLogFolder);
    NerMainLog().SetFolder(st.m_sLogFolder);
    NerMainLog().SetPrefix(st.m_sLogPrefix, true, false);
    NerServerErrMsg(u"General Logs at " + st.m_sLogFolder + u" with prefix " + st.m_sLogPrefix);
    KrServerAccessLog().Configure(st);
    NerServerErrMsg(u"Access Logs at " + KrServerAccessLog().Folder() + u" with prefix " +
                    KrServerAccessLog().Prefix());
    return true;
}

} // namespace

CStringW KrServerVersionText() {
    NerKernelInfo kernel;
    int err = 0;
    NerReadKernelInfo(kernel, err);
    CStringW text;
    text.Format(u"%S Server (R) Ver %d.%d.%d OS: %d.%d build %d", CStringA("Korvelan"), 10, 8, 3,
                kernel.nMajor, kernel.nMinor, kernel.nPatch);
    return text;
}

void KrMakeServerInstanceId(CStringA& id) {
    const time_t now = ::time(nullptr);
    struct tm t {};
    ::localtime_r(&now, &t);
    id.Format("S-%s-%02d%02d%02d_%02d%02d%02d-%lx-%lx", NerWideToUtf8(NerGetComputerName()), t.tm_year - 100,
              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
              static_cast<unsigned long>(NerPlatformProcessId()),
              static_cast<unsigned long>(NerPlatformThreadId()));
}

CStringA KrCertificateFingerprint(X509* pCert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (pCert == nullptr || X509_digest(pCert, EVP_sha256(), digest, &length) != 1)
        return CStringA();
    CStringA text;
    for (unsigned int i = 0; i < length; ++i)
        text.AppendFormat(i == 0 ? "%02X" : ":%02X", static_cast<unsigned>(digest[i]));
    return text;
}

bool KrMakeSelfSignedCertificate(const CStringW& certPath, const CStringW& keyPath, DWORD& eErr,
                                 CStringW& sErr) {
    EVP_PKEY* pKey = EVP_EC_gen("P-256");
    if (pKey == nullptr)
        return TlsFailure(u"Cannot make the server key", eErr, sErr);
    X509* pCert = X509_new();
    BIO* pCertBio = BIO_new(BIO_s_mem());
    BIO* pKeyBio = BIO_new(BIO_s_mem());
    bool ok = pCert != nullptr && pCertBio != nullptr && pKeyBio != nullptr;
    if (ok) {
        unsigned char serial[16];
        NerRandBytes(serial, sizeof serial);
        serial[0] &= 0x7f;
        BIGNUM* pSerial = BN_bin2bn(serial, sizeof serial, nullptr);
        ok = pSerial != nullptr && BN_to_ASN1_INTEGER(pSerial, X509_get_serialNumber(pCert)) != nullptr;
        BN_free(pSerial);
        const CStringA host = NerWideToUtf8(NerGetComputerName());
        X509_NAME* pName = X509_get_subject_name(pCert);
        ok = ok && X509_set_version(pCert, 2) == 1 &&
             X509_gmtime_adj(X509_getm_notBefore(pCert), -3600) != nullptr &&
             X509_gmtime_adj(X509_getm_notAfter(pCert), 60L * 60 * 24 * kCertificateDays) != nullptr &&
             X509_NAME_add_entry_by_txt(pName, "O", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>("Korvelan Server"), -1, -1,
                                        0) == 1 &&
             X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(host.GetString()), -1, -1,
                                        0) == 1 &&
             X509_set_issuer_name(pCert, pName) == 1 && X509_set_pubkey(pCert, pKey) == 1 &&
             X509_sign(pCert, pKey, EVP_sha256()) > 0 && PEM_write_bio_X509(pCertBio, pCert) == 1 &&
             PEM_write_bio_PrivateKey(pKeyBio, pKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (!ok)
            TlsFailure(u"Cannot make the server certificate", eErr, sErr);
    } else {
        NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot make the server certificate: no memory");
    }
    // The key first: a certificate without its key would be taken for a complete pair.
    ok = ok && WritePem(keyPath, pKeyBio, 0600, eErr, sErr) && WritePem(certPath, pCertBio, 0644, eErr, sErr);
    BIO_free(pKeyBio);
    BIO_free(pCertBio);
    X509_free(pCert);
    EVP_PKEY_free(pKey);
    return ok;
}

CStringA KrMaskSecretsInTix(const CStringA& text) {
    CStringA out;
    int start = 0;
    while (start < text.GetLength()) {
        int end = text.Find("\n", start);
        if (end < 0)
            end = text.GetLength();
        CStringA line = text.Mid(start, end - start);
        const int eq = line.Find(" = ");
        if (eq > 0) {
            CStringA key = line.Left(eq);
            key.Trim();
            if (IsSecretKey(key) && !(line.Mid(eq + 3) == "\"\""))
                line = line.Left(eq) + " = \"...\"";
        }
        out += line;
        if (end < text.GetLength())
            out += "\n";
        start = end + 1;
    }
    return out;
}

bool KrServerCleanUpTempFiles(DWORD& eErr, CStringW& sErr) {
    CStringW temp;
    if (!NerGetTempFolder(temp, eErr, sErr) || temp.IsEmpty()) {
        if (sErr.IsEmpty())
            NerFail(eErr, sErr, kNerErrKindGeneral, u"no temporary folder");
        return false;
    }
    CNerList<CStringW> deleted;
    KrCleanUpTempFiles(KrServer().m_model.GetServerFolder(), deleted);
    for (POSITION pos = deleted.GetHeadPosition(); pos;)
        NerMainLog().Printf(u"Delete temp file %s\n", deleted.GetNext(pos));
    return true;
}

void KrDeleteOldTraceFile() {
    CStringW path;
    NerDeleteOldTempFile(u"kserver_trace.log", false, path);
}

bool KrInitServer(DWORD& eErr, CStringW& sErr) {
    KrServerContext& server = KrServer();
    const CStringW profile = server.m_model.GetServerFolder();
    NerMainLog().Printf(u"=== KrInitServer: sProfileFolder=%s ===\n", profile);
    // Nobody sits at a server's screen: a severe message goes to the log, and the local file
    // systems act as the server's (no repeat through an elevated server, which is this one).
    NerSetMessageBoxHandler(nullptr);
    g_bInServer = true;
    CStringW s;
    if (!KrFileSysInit(profile, true, true, eErr, s)) {
        KrServerTrace(0, "Ignore: Cannot read settings: " + NerWideToUtf8(s));
        sErr = s;
        return false;
    }
    CStringW names;
    for (int i = 0; i < KrGetFileSysCount(); ++i)
        if (KrFileSys* pFs = KrGetFileSysPrototype(static_cast<unsigned>(i)))
            names += (names.IsEmpty() ? u"" : u" ") + pFs->GetUrlPrefix();
    NerMainLog().Printf(u"=== KrInitServer: file systems: %s ===\n", names);
    GiveQuotaToHomePrototype(server);
    DWORD e = 0;
    if (NerEnableProcessPrivileges(e, s))
        NerMainLog().Printf(u"Acquired privileges OK\n");
    else
        NerMainLog().Printf(u"Failed to acquire privileges: %s\n", s);
    return true;
}

bool KrDropPrivileges(const CStringW& userId, const CStringW& groupId, KrServerContext& server, DWORD& eErr,
                      CStringW& sErr) {
    ServiceUser target;
    if (!ResolveServiceUser(userId, groupId, server, target, true, eErr, sErr))
        return false;
    if (!target.bDrop)
        return true;
    const unsigned uid = target.uid, gid = target.gid;
    GiveLogFiles(target);
    const gid_t groups[1] = {static_cast<gid_t>(gid)};
    if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return NerFail(eErr, sErr, kNerErrKindAccess,
                       u"cannot change to " + userId + u":" + groupId + u": " +
                           NerGetWin32ErrorText(NerErrnoToWin32(errno, NerErrnoObject::File)));
    // A user id of 0 given on purpose keeps root; any other must not be able to come back.
    if (uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0))
        return NerFail(eErr, sErr, kNerErrKindAccess, u"root could be regained after the change of user");
    if (gid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0))
        return NerFail(eErr, sErr, kNerErrKindAccess,
                       u"the root group could be regained after the change of group");
    NerMainLog().Printf(u"=== running as uid %d gid %d ===\n", static_cast<int>(uid), static_cast<int>(gid));
    return true;
}

bool KrLoadAndStartServer(const CStringW& userId, const CStringW& groupId, bool bNasMode, DWORD& eErr,
                          CStringW& sErr) {
    KrServerContext& server = KrServer();
    const uint64_t stopsBefore = server.m_nStopRequests.load();
    NerMainLog().Printf(u"=== KrLoadAndStartServer: m_sServerProfilePath=%s\n",
                        server.m_model.GetServerFolder());
    DWORD e = 0;
    CStringW s;
    if (!server.m_model.LoadSettingsAndUsers(u"kserver", e, s))
        NerMainLog().Printf(u"KrLoadAndStartServer: cannot load server settings: err=%s\n", s);
    MakeUsersFile(server);
    NerFileServerSettings st;
    {
        CNerLockGuard guard(&server.m_model.GetLock());
        st = server.m_model.m_Settings;
    }
    ServiceUser serviceUser;
    if (!ResolveServiceUser(userId, groupId, server, serviceUser, false, eErr, sErr))
        return false;
    const CStringW configuredLogs = st.m_sLogFolder;
    if (!SwitchLogs(server, st, serviceUser, eErr, sErr))
        return false;
    if (!(st.m_sLogFolder == configuredLogs)) {
        // The maintainer's clean-up and the web UI look where the logs went.
        CNerLockGuard guard(&server.m_model.GetLock());
        server.m_model.m_Settings.m_sLogFolder = st.m_sLogFolder;
    }
    KrMakeServerInstanceId(server.m_sInstanceId);
    if (!LoadTls(server, st, eErr, sErr))
        return false;
    server.m_sHtmlTemplatesFolder = server.m_sResourcesFolder + u"/html-templates";
    server.m_bNasMode = bNasMode;
    if (!st.m_bPlainAllow && !st.m_bSslAllow)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Both plain and SSL connections not allowed");
    DumpSettings(st);
    // The tree root is the proxy test's sink: its lines go to the trace.
    server.m_root.m_logCallback = [](int level, const CStringA& text) { KrServerTrace(level, text); };
    ApplyProxy(server, st);
    DWORD eTemp = 0;
    CStringW sTemp;
    if (!KrServerCleanUpTempFiles(eTemp, sTemp))
        NerMainLog().Printf(u"KrLoadAndStartServer: temporary files not cleaned: %s\n", sTemp);
    server.SetRunState(kKrRunStopped);
    NerMainLog().Printf(u"*** We are on computer %s.%s.%S ***\n",
                        st.m_sComputerId.IsEmpty() ? NerGetComputerName() : st.m_sComputerId,
                        server.ListUserIds(), CStringA("korvelan"));
    server.m_bStarted = true;
    server.m_root.ResetStop();
    server.m_root.m_accessLogHook = [](const CStringA& name, const CStringA& user, const CStringA& client,
                                       const CStringA& session, const CStringA& uri,
                                       const CStringA& outcome) {
        KrServerSessionTrace(name, user, client, session, uri, outcome);
        KrServerAccessLog().Write(name, client, user, uri, outcome);
    };
    server.m_root.m_nLogLevel = static_cast<uint32_t>(st.m_nLogLevel);
    NerAuthThrottleSetMaxWait(st.m_nLogonThrottleMaxWait);
    CStringW s2;
    if (!KrCreateAllServers(server, eErr, s2)) {
        sErr = u"Cannot Create Servers: " + s2;
        return false;
    }
    // A start that fails leaves no server in the tree that no thread will ever remove: a stop
    // that follows (the service's, the embedding program's) would wait for it for ever.
    auto failed = [&](const char16_t* what) {
        sErr = CStringW(what) + s2;
        server.m_root.StopAll(u"a failed start");
        server.m_root.DropUnstarted();
        return false;
    };
    if (!server.m_root.BindAll(false, eErr, s2))
        return failed(u"Cannot Bind Servers: ");
    if (!NerServerDaemonize(userId, groupId, KrServerSignalHandler, s2)) {
        eErr = kNerErrKindGeneral;
        return failed(u"Cannot Daemonize Servers: ");
    }
    if (!KrDropPrivileges(userId, groupId, server, eErr, s2))
        return failed(u"Cannot Daemonize Servers: ");
    if (!server.m_root.StartAll(eErr, s2))
        return failed(u"Cannot Start Servers: ");
    CStringA line;
    line.Format("=== Server Has Started === manage=%d file=%d file2=%d", st.m_nKrtpManagePort,
                st.m_bKrtpFileServer || st.m_bForwarderServer ? st.m_nKrtpFilePort : 0,
                st.m_bKrtpFileServer || st.m_bForwarderServer ? st.m_nKrtpFilePort2 : 0);
    server.m_tStarted = ::time(nullptr);
    // Running first, then the look at the count: a stop that counted before the look is seen
    // here, and one that counts after it sets its state after this one.
    server.SetRunState(kKrRunRunning);
    if (server.m_nStopRequests.load() != stopsBefore) {
        server.SetRunState(kKrRunStopped);
        server.m_root.StopAll(u"a stop that came during the start");
    }
    KrServerTrace(0, line);
    return true;
}

} // namespace NER
