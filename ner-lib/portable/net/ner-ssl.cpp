// The TLS library layer: initialisation, the shared context, trusted roots, error texts,
// clean-up, the settings and the cipher lists.
#include "portable/net/ner-ssl.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-lock.h"
#include "portable/net/ner-ssl-cache.h"
#include "portable/net/ner-socket-util.h"
#include "portable/net/ner-ssl-internal.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Larger files are no certificate bundles; reading them whole is refused.
constexpr DWORD kMaxCertificateFileBytes = 64u << 20;

struct TlsState {
    CNerCriticalSection lock; // initialisation, context, clean-up and the settings
    bool bInitialised = false;
    SSL_CTX* pClientContext = nullptr;
    CStringW sExtraRootSets;
    CStringW sSubjectTemplate;
};

TlsState& State() {
    static TlsState state;
    return state;
}

std::atomic<int> g_nMinimumProtocol{TLS1_2_VERSION};

// The suites of the cipher lists, strongest first. The export, RC4, DES, triple-DES, IDEA,
// SEED and NULL suites are left out: they are broken or near it.
const char* const kListA[] = {
    "ECDHE-RSA-AES256-GCM-SHA384",
    "ECDHE-ECDSA-AES256-GCM-SHA384",
    "ECDHE-RSA-AES256-SHA384",
    "ECDHE-ECDSA-AES256-SHA384",
    "ECDHE-RSA-AES256-SHA",
    "ECDHE-ECDSA-AES256-SHA",
    "SRP-DSS-AES-256-CBC-SHA",
    "SRP-RSA-AES-256-CBC-SHA",
    "SRP-AES-256-CBC-SHA",
    "DHE-DSS-AES256-GCM-SHA384",
    "DHE-RSA-AES256-GCM-SHA384",
    "DHE-RSA-AES256-SHA256",
    "DHE-DSS-AES256-SHA256",
    "DHE-RSA-AES256-SHA",
    "DHE-DSS-AES256-SHA",
    "DHE-RSA-CAMELLIA256-SHA",
    "DHE-DSS-CAMELLIA256-SHA",
    "ECDH-RSA-AES256-GCM-SHA384",
    "ECDH-ECDSA-AES256-GCM-SHA384",
    "ECDH-RSA-AES256-SHA384",
    "ECDH-ECDSA-AES256-SHA384",
    "ECDH-RSA-AES256-SHA",
    "ECDH-ECDSA-AES256-SHA",
    "AES256-GCM-SHA384",
    "AES256-SHA256",
    "AES256-SHA",
    "CAMELLIA256-SHA",
    "PSK-AES256-CBC-SHA",
    "ECDHE-RSA-AES128-GCM-SHA256",
    "ECDHE-ECDSA-AES128-GCM-SHA256",
    "ECDHE-RSA-AES128-SHA256",
    "ECDHE-ECDSA-AES128-SHA256",
    "ECDHE-RSA-AES128-SHA",
    "ECDHE-ECDSA-AES128-SHA",
    "SRP-DSS-AES-128-CBC-SHA",
    "SRP-RSA-AES-128-CBC-SHA",
    "SRP-AES-128-CBC-SHA",
    "DHE-DSS-AES128-GCM-SHA256",
    "DHE-RSA-AES128-GCM-SHA256",
    "DHE-RSA-AES128-SHA256",
    "DHE-DSS-AES128-SHA256",
    "DHE-RSA-AES128-SHA",
    "DHE-DSS-AES128-SHA",
    "DHE-RSA-CAMELLIA128-SHA",
    "DHE-DSS-CAMELLIA128-SHA",
    "ECDH-RSA-AES128-GCM-SHA256",
    "ECDH-ECDSA-AES128-GCM-SHA256",
    "ECDH-RSA-AES128-SHA256",
    "ECDH-ECDSA-AES128-SHA256",
    "ECDH-RSA-AES128-SHA",
    "ECDH-ECDSA-AES128-SHA",
    "AES128-GCM-SHA256",
    "AES128-SHA256",
    "AES128-SHA",
    "CAMELLIA128-SHA",
    "PSK-AES128-CBC-SHA",
};
// List B leaves out the CBC suites of SHA-1 with RSA key exchange or ECDHE-RSA, list C the
// ECDHE suites of 256-bit AES.
const char* const kNotInB[] = {"ECDHE-RSA-AES256-SHA", "AES256-SHA", "ECDHE-RSA-AES128-SHA", "AES128-SHA"};
const char* const kNotInC[] = {"ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384",
                               "ECDHE-RSA-AES256-SHA384",     "ECDHE-ECDSA-AES256-SHA384",
                               "ECDHE-RSA-AES256-SHA",        "ECDHE-ECDSA-AES256-SHA"};

// List A without the suites named in the other list, in the order of list A.
std::string JoinWithout(const char* const* without, size_t count) {
    std::string text;
    for (const char* suite : kListA) {
        bool left = false;
        for (size_t i = 0; i < count; ++i)
            left = left || std::strcmp(suite, without[i]) == 0;
        if (left)
            continue;
        if (!text.empty())
            text += ':';
        text += suite;
    }
    return text;
}

// OpenSSL 3 keeps its library state itself; the old lock callbacks have nothing to do.
void InitialiseOnce(TlsState& state) {
    if (state.bInitialised)
        return;
    state.bInitialised = true;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    RAND_poll();
}

int RefuseClientCertificate(SSL*, X509**, EVP_PKEY**) {
    return 0;
}

// --- the file lookup ----------------------------------------------------------------------------

// A whole file read into a memory BIO that owns the bytes; null with the error text.
BIO* ReadFileIntoBio(const CStringW& path, DWORD& eErr, CStringW& sErr) {
    CStringA bytes;
    if (!NerReadFileToStringA(path, kMaxCertificateFileBytes, bytes, eErr, sErr))
        return nullptr;
    return NerSslBioFromBytes(bytes, eErr, sErr);
}

// The folder and the file must be root's (or, under a test root, the user's) and writable by no
// one else; an unsafe set is skipped and said so in the error queue.
bool ReadRootSetFile(const std::string& folder, const std::string& name, std::string& text) {
    const char* testRoot = std::getenv("KR_PLATFORM_ROOT");
    const uid_t me = ::geteuid();
    auto safe = [&](const struct stat& st) {
        const bool owner = st.st_uid == 0 || (testRoot != nullptr && *testRoot != '\0' && st.st_uid == me);
        return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(dir, &st) == 0 && safe(st);
    const int fd = ok ? ::openat(dir, (name + ".pem").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ::close(dir);
    if (fd < 0)
        return false;
    ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && safe(st) &&
         st.st_size < static_cast<off_t>(kMaxCertificateFileBytes);
    if (ok) {
        char buffer[16384];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        ok = n == 0;
    }
    ::close(fd);
    return ok;
}

// The system's trust store followed by each named extra set, in the order of the names.
BIO* EmbeddedRootsBio() {
    std::string text;
    const int fd = ::open(NerSslSystemTrustStore().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[16384];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < kMaxCertificateFileBytes)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        text += "\n";
    }
    const CStringW names = NerSslGetExtraRootSetNames();
    const std::string folder = NerSslExtraRootSetFolder();
    int start = 0;
    while (start >= 0 && start <= names.GetLength()) {
        int comma = names.FindChar(u',', start);
        CStringW part = comma < 0 ? names.Mid(start) : names.Mid(start, comma - start);
        start = comma < 0 ? -1 : comma + 1;
        part.Trim();
        for (const char* set : {"ZULVO", "TEST"})
            if (part.CompareNoCase(CStringW(set)) == 0) {
                std::string one;
                if (ReadRootSetFile(folder, set, one))
                    text += one + "\n";
                else
                    ERR_raise_data(ERR_LIB_X509, ERR_R_SYS_LIB, "root set %s is missing or not safe", set);
            }
    }
    if (text.empty())
        return nullptr;
    CStringA bytes(text.data(), static_cast<int>(text.size()));
    DWORD eErr = 0;
    CStringW sErr;
    return NerSslBioFromBytes(bytes, eErr, sErr);
}

// Certificates and revocation lists of a PEM source; the count of those offered to the store.
int AddPemObjects(X509_STORE* pStore, BIO* pBio) {
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(pBio, nullptr, nullptr, nullptr);
    if (infos == nullptr) {
        ERR_raise(ERR_LIB_X509, ERR_R_PEM_LIB);
        return 0;
    }
    int count = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr) {
            X509_STORE_add_cert(pStore, info->x509);
            ++count;
        }
        if (info->crl != nullptr) {
            X509_STORE_add_crl(pStore, info->crl);
            ++count;
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    // Adding a certificate the store holds already leaves an entry that is no failure.
    ERR_clear_error();
    return count;
}

int AddCertificatesOnly(X509_STORE* pStore, BIO* pBio, int type) {
    int count = 0;
    if (type == X509_FILETYPE_ASN1) {
        if (X509* cert = d2i_X509_bio(pBio, nullptr)) {
            X509_STORE_add_cert(pStore, cert);
            X509_free(cert);
            ++count;
        }
        return count;
    }
    while (X509* cert = PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(pStore, cert);
        X509_free(cert);
        ++count;
    }
    ERR_clear_error();
    return count;
}

// The one control of the lookup: the argument is a pointer to a wide path (or to the name of
// the embedded roots).
int FileLookupControl(X509_LOOKUP* pLookup, int cmd, const char* argument, long type, char**) {
    if (cmd != X509_L_FILE_LOAD || argument == nullptr)
        return 0;
    if (type == X509_FILETYPE_DEFAULT) {
        NerAssertReport(__FILE__, __LINE__, 0, u"X509_FILETYPE_DEFAULT", 1);
        return 0;
    }
    const CStringW source(reinterpret_cast<const char16_t*>(argument));
    BIO* pBio = nullptr;
    if (source == kNerSslEmbeddedRoots) {
        pBio = EmbeddedRootsBio();
    } else {
        DWORD eErr = 0;
        CStringW sErr;
        pBio = ReadFileIntoBio(source, eErr, sErr);
    }
    if (pBio == nullptr) {
        ERR_raise(ERR_LIB_X509, ERR_R_SYS_LIB);
        return 0;
    }
    X509_STORE* pStore = X509_LOOKUP_get_store(pLookup);
    const int count = type == X509_FILETYPE_PEM ? AddPemObjects(pStore, pBio)
                                                : AddCertificatesOnly(pStore, pBio, static_cast<int>(type));
    BIO_free(pBio);
    return count > 0 ? 1 : 0;
}

// The system's folder of roots (OpenSSL's hashed names, "<hash>.0"), when it holds one: looked
// up by subject while a chain is built. False when there is no such folder or it holds no root.
bool AddSystemRootFolder(X509_STORE* pStore) {
    const std::string folder = NerSslSystemTrustFolder();
    bool any = false;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const char* dot = std::strrchr(entry->d_name, '.');
            if (dot != nullptr && dot - entry->d_name == 8 &&
                std::isdigit(static_cast<unsigned char>(dot[1]))) {
                any = true;
                break;
            }
        }
        ::closedir(dir);
    }
    if (!any)
        return false;
    X509_LOOKUP* pLookup = X509_STORE_add_lookup(pStore, X509_LOOKUP_hash_dir());
    return pLookup != nullptr && X509_LOOKUP_add_dir(pLookup, folder.c_str(), X509_FILETYPE_PEM) == 1;
}

X509_LOOKUP_METHOD* FileLookupMethod() {
    // Made once and kept: every store that added it refers to it until the process ends.
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("Load file into cache (ner-lib)");
        if (m != nullptr)
            X509_LOOKUP_meth_set_ctrl(m, &FileLookupControl);
        return m;
    }();
    return method;
}

} // namespace

// --- shared with the socket and certificate code ------------------------------------------------

BIO* NerSslBioFromBytes(const CStringA& bytes, DWORD& eErr, CStringW& sErr) {
    BIO* pBio = BIO_new(BIO_s_mem());
    if (pBio == nullptr) {
        NerFail(eErr, sErr, kNerErrKindGeneral, u"memory allocation failed");
        return nullptr;
    }
    if (bytes.GetLength() > 0 && BIO_write(pBio, bytes.GetString(), bytes.GetLength()) != bytes.GetLength()) {
        BIO_free(pBio);
        NerFail(eErr, sErr, kNerErrKindGeneral, u"memory allocation failed");
        return nullptr;
    }
    // The end of the bytes is the end of the data, never "try again".
    BIO_set_mem_eof_return(pBio, 0);
    return pBio;
}

BIO* NerSslReadFileBio(const CStringW& path, DWORD& eErr, CStringW& sErr) {
    return ReadFileIntoBio(path, eErr, sErr);
}

void NerSslApplyClientProtocolFloor(SSL* pSsl) {
    const int floor = NerSslGetMinimumProtocol();
    SSL_CTX* pContext = SSL_get_SSL_CTX(pSsl);
    const int contextMin =
        pContext != nullptr ? static_cast<int>(SSL_CTX_get_min_proto_version(pContext)) : 0;
    SSL_set_min_proto_version(pSsl, contextMin > floor ? contextMin : floor);
    // OpenSSL refuses the signature schemes of TLS 1.0 and 1.1 above security level 0.
    if (floor < TLS1_2_VERSION)
        SSL_set_security_level(pSsl, 0);
}

// --- settings -----------------------------------------------------------------------------------

void NerSslSetExtraRootSetNames(const CStringW& names) {
    CNerLockGuard guard(&State().lock);
    State().sExtraRootSets = names;
}

CStringW NerSslGetExtraRootSetNames() {
    CNerLockGuard guard(&State().lock);
    return State().sExtraRootSets;
}

void NerSslSetCertSubjectTemplate(const CStringW& text) {
    CNerLockGuard guard(&State().lock);
    State().sSubjectTemplate = text;
}

CStringW NerSslGetCertSubjectTemplate() {
    CNerLockGuard guard(&State().lock);
    return State().sSubjectTemplate;
}

void NerSslSetMinimumProtocol(int version) {
    g_nMinimumProtocol.store(version);
}

int NerSslGetMinimumProtocol() {
    return g_nMinimumProtocol.load();
}

bool NerSslParseProtocolName(const CStringW& text, int& version) {
    struct Name {
        const char16_t* text;
        int version;
    } const names[] = {{u"TLS1.0", TLS1_VERSION},
                       {u"TLS1.1", TLS1_1_VERSION},
                       {u"TLS1.2", TLS1_2_VERSION},
                       {u"TLS1.3", TLS1_3_VERSION}};
    CStringW trimmed = text;
    trimmed.Trim();
    for (const Name& n : names)
        if (trimmed.CompareNoCase(n.text) == 0) {
            version = n.version;
            return true;
        }
    return false;
}

std::string NerSslExtraRootSetFolder() {
    const char* root = std::getenv("KR_PLATFORM_ROOT");
    return std::string(root != nullptr ? root : "") + "/etc/korvelan/ca-sets";
}

std::string NerSslSystemTrustStore() {
    const char* file = std::getenv(X509_get_default_cert_file_env());
    return file != nullptr && *file != 0 ? std::string(file)
                                         : std::string("/etc/ssl/certs/ca-certificates.crt");
}

std::string NerSslSystemTrustFolder() {
    const char* folder = std::getenv(X509_get_default_cert_dir_env());
    return folder != nullptr && *folder != 0 ? std::string(folder) : std::string("/etc/ssl/certs");
}

// --- the library and the shared context ------------------------------------------------------------

bool NerSslInit(CStringW& sErr) {
    CNerLockGuard guard(&State().lock);
    InitialiseOnce(State());
    return true;
}

bool NerSslLoadContextRoots(SSL_CTX* pContext, ICopyProgress* pProgress, CStringW& sErr) {
    ERR_clear_error();
    if (NerSslLoadTrustedRoots(SSL_CTX_get_cert_store(pContext), kNerSslEmbeddedRoots, nullptr) != 0) {
        ERR_clear_error();
        return true;
    }
    sErr.Format(
        u"SSL: no trusted root certificates: the system's store (%S and %S) holds none and no root set "
        u"was read: %s",
        NerSslSystemTrustStore().c_str(), NerSslSystemTrustFolder().c_str(), NerSslErrorQueueText(false));
    if (pProgress != nullptr)
        pProgress->Message(2, sErr);
    return false;
}

bool NerSslClientContextCreate(SSL_CTX*& pContext, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    TlsState& state = State();
    CNerLockGuard guard(&state.lock);
    if (state.pClientContext != nullptr) {
        pContext = state.pClientContext;
        sErr = u"SSL Library already initialized";
        return true;
    }
    InitialiseOnce(state);
    // One context for both roles, as server sessions without a context of their own use it too.
    SSL_CTX* pNew = SSL_CTX_new(TLS_method());
    if (pNew == nullptr)
        return NerFail(eErr, sErr, kNerErrKindTlsNoMemory, u"SSL: Not enough memory for context");
    NerSslLoadContextRoots(pNew, pProgress, sErr);
    SSL_CTX_set_client_cert_cb(pNew, &RefuseClientCertificate);
    NerSslInstallSessionCallbacks(pNew);
    state.pClientContext = pNew;
    pContext = pNew;
    return true;
}

bool NerSslCleanup(CStringW& sErr) {
    TlsState& state = State();
    CNerLockGuard guard(&state.lock);
    if (state.pClientContext != nullptr) {
        {
            CNerLockGuard cacheGuard(&NerSslSessionCacheLock());
            NerSslGetSessionCache(state.pClientContext).RemoveAll();
        }
        SSL_CTX_free(state.pClientContext);
        state.pClientContext = nullptr;
    }
    if (!state.bInitialised) {
        sErr = u"SSL Library not initialized";
        return false;
    }
    // OpenSSL 3 frees its own global state at exit and cannot start again after doing so
    // earlier: the clean-up ends here.
    state.bInitialised = false;
    return true;
}

int NerSslLoadTrustedRoots(X509_STORE* pStore, const char16_t* pszFile, const char16_t* pszFolder) {
    if (pStore == nullptr)
        return 0;
    if (pszFile != nullptr) {
        // The system's folder of roots under their hashed names is looked in as a chain is
        // built; the bundle file and the root sets are read now.
        const bool bSystem = CStringW(pszFile) == kNerSslEmbeddedRoots;
        const bool bFolder = bSystem && AddSystemRootFolder(pStore);
        X509_LOOKUP_METHOD* method = FileLookupMethod();
        X509_LOOKUP* pLookup = method != nullptr ? X509_STORE_add_lookup(pStore, method) : nullptr;
        if (pLookup == nullptr)
            return bFolder ? 1 : 0;
        if (X509_LOOKUP_ctrl(pLookup, X509_L_FILE_LOAD, reinterpret_cast<const char*>(pszFile),
                             X509_FILETYPE_PEM, nullptr) != 1)
            return bFolder ? 1 : 0;
    }
    if (pszFolder != nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"a folder of certificates is not supported", 1);
        return 0;
    }
    return pszFile != nullptr ? 1 : 0;
}

CStringW NerSslErrorLineText(bool bWithLocation) {
    const char* file = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    const unsigned long code = ERR_get_error_all(&file, &line, nullptr, &data, &flags);
    if (code == 0)
        return CStringW();
    char buffer[1024];
    ERR_error_string_n(code, buffer, sizeof buffer);
    CStringW text;
    if (bWithLocation)
        text.Format(u"%S(%d): ", file != nullptr ? file : "", line);
    text.AppendFormat(u"%S[%x]", buffer, static_cast<unsigned>(code));
    if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0')
        text.AppendFormat(u" (%S)", data);
    return text;
}

CStringW NerSslErrorQueueText(bool bWithLocation) {
    CStringW text;
    while (ERR_peek_error() != 0)
        text += NerSslErrorLineText(bWithLocation) + u"\n";
    return text;
}

bool NerSslGetCipherList(SSL_CTX* pContext, CStringA& list, DWORD& eErr, CStringW& sErr) {
    list.Empty();
    STACK_OF(SSL_CIPHER)* ciphers = pContext != nullptr ? SSL_CTX_get_ciphers(pContext) : nullptr;
    if (ciphers == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no cipher list in the TLS context");
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        if (!list.IsEmpty())
            list += ":";
        list += SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
    }
    return true;
}

bool NerSslSetCipherList(SSL_CTX* pContext, const CStringA& list, DWORD& eErr, CStringW& sErr) {
    if (pContext == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no TLS context");
    CStringA tls13, older;
    int start = 0;
    for (CStringA name = list.Tokenize(":", start); start >= 0; name = list.Tokenize(":", start)) {
        CStringA& target = name.StartsWith("TLS_") ? tls13 : older;
        if (!target.IsEmpty())
            target += ":";
        target += name;
    }
    ERR_clear_error();
    if (tls13.IsEmpty() && older.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty cipher list");
    if ((!older.IsEmpty() && SSL_CTX_set_cipher_list(pContext, older.GetString()) != 1) ||
        SSL_CTX_set_ciphersuites(pContext, tls13.GetString()) != 1) {
        sErr = NerSslErrorQueueText(false);
        sErr.TrimRight();
        eErr = kNerErrKindGeneral;
        return false;
    }
    // Without suites of its own a protocol cannot be offered: keep the context to the other.
    SSL_CTX_set_min_proto_version(pContext, older.IsEmpty() ? TLS1_3_VERSION : 0);
    SSL_CTX_set_max_proto_version(pContext, tls13.IsEmpty() ? TLS1_2_VERSION : 0);
    return true;
}

const char* NerSslCipherList(char letter) {
    static const std::string a = JoinWithout(nullptr, 0);
    static const std::string b = JoinWithout(kNotInB, std::size(kNotInB));
    static const std::string c = JoinWithout(kNotInC, std::size(kNotInC));
    switch (letter) {
    case 'A':
        return a.c_str();
    case 'B':
        return b.c_str();
    case 'C':
        return c.c_str();
    default:
        return nullptr;
    }
}

} // namespace NER
