// TLS sessions on a socket: the client and server starts, reading and writing through a session,
// the session's description and its hand-over to another connection.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-lock.h"
#include "portable/net/ner-socket.h"
#include "portable/net/ner-ssl-cache.h"
#include "portable/net/ner-ssl-internal.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "platform/errors.h"

namespace NER {

namespace {

// Read from the steady clock, so a change of the system's date cannot stretch or cut a time-out.
// The value has meaning only as a difference between two calls.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes longer than one TLS record are corked.
constexpr uint32_t kCorkAbove = 16384;

// A server session's read buffer, one for each connection: about four full records a read.
constexpr size_t kServerTlsReadAhead = 64 * 1024;

// What a TLS 1.3 server sends after the handshake (its session tickets) arrives within this
// time on any network worth resuming over; only a connection that has read nothing waits for it.
constexpr int kTicketWaitMs = 1000;

// The result of setsockopt is dropped on purpose of the call's nature: corking changes only how
// bytes are cut into segments, so a refusal costs speed and no data. Switching it off sends a
// partly filled last segment at once.
void SetCorkOn(int fd, bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// Turns the caller's flags into OpenSSL option bits. SSL_set_options adds bits and clears none, so
// a result of 0 leaves what the session took over from its context as it was. TLS 1.3 has no flag
// here.
long OptionsOf(int flags) {
    long options = 0;
    if (flags & kNerTlsNoSsl3)
        options |= SSL_OP_NO_SSLv3;
    if (flags & kNerTlsNoTls10)
        options |= SSL_OP_NO_TLSv1;
    if (flags & kNerTlsNoTls11)
        options |= SSL_OP_NO_TLSv1_1;
    if (flags & kNerTlsNoTls12)
        options |= SSL_OP_NO_TLSv1_2;
    if (flags & kNerTlsPadding)
        options |= SSL_OP_TLSEXT_PADDING;
    return options;
}

// The end of the data without a close_notify, as OpenSSL 3 reports it.
bool UnexpectedEof() {
    // Peeks, so that the error stays queued for the message a caller may still build from it. The
    // answer is right only if the queue was cleared before the TLS call, since the oldest entry is
    // the one looked at.
    const unsigned long code = ERR_peek_error();
    return ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

} // namespace

// --- client -------------------------------------------------------------------------------------

bool NerSocket::StartClientTls(const CStringA& host, const CStringW& clientCertFile, int tlsFlags,
                               DWORD& eErr, CStringW& sErr) {
    // The context is made on the first start and kept, so a later start on this socket uses the
    // same one again.
    if (m_pTlsContext == nullptr && !NerSslClientContextCreate(m_pTlsContext, m_pProgress, eErr, sErr))
        return false;
    if (m_pTls != nullptr) {
        // What an earlier failed start left.
        SSL_free(m_pTls);
        m_pTls = nullptr;
    }
    m_pTls = SSL_new(m_pTlsContext);
    if (m_pTls == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot start SSL session");
    // Lets a read on a blocking handle go on by itself after a record that carries no application
    // data, such as a session ticket, where it could otherwise return with nothing.
    SSL_set_mode(m_pTls, SSL_MODE_AUTO_RETRY);
    // One PEM file supplies both the certificate and its key. A pair that does not match is
    // refused here, before anything is sent to the server.
    if (!clientCertFile.IsEmpty()) {
        if (!NerSslUseCertificateFile(m_pTls, clientCertFile, kNerSslFileTypePem, eErr, sErr) ||
            !NerSslUseRsaKeyFile(m_pTls, clientCertFile, kNerSslFileTypePem, eErr, sErr))
            return false;
        if (SSL_check_private_key(m_pTls) < 1)
            return NerFail(eErr, sErr, kNerErrKindServerAuth, u"server private key check failed");
    }
    // BIO_NOCLOSE keeps the descriptor out of the session's hands: SSL_free releases the BIO with
    // the session, but the socket stays open and is still this object's to close.
    BIO* pBio = BIO_new_socket(m_hSocket, BIO_NOCLOSE);
    if (pBio == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot init BIO for socket");
    SSL_set_bio(m_pTls, pBio, pBio);
    SSL_set_connect_state(m_pTls);
    bool bExplicit = false;
    // A session handed over by ReuseTlsSessionFrom serves one attempt. SSL_set_session takes a
    // reference of its own, so the one held here is released whether the call succeeds or not, and
    // a second start does not find it.
    if (m_pReuseSession != nullptr) {
        const int set = SSL_set_session(m_pTls, m_pReuseSession);
        SSL_SESSION_free(m_pReuseSession);
        m_pReuseSession = nullptr;
        if (set == 0)
            return NerFail(eErr, sErr, kNerErrKindNetwork, u"explicit session reuse failed");
        bExplicit = true;
    }
    SSL_set_options(m_pTls, OptionsOf(tlsFlags));
    NerSslApplyClientProtocolFloor(m_pTls);
    // Each successful call replaces the list before it, so with the bits for A and C both set, C's
    // list is the one in force. These lists govern TLS 1.2 and below; the TLS 1.3 suites are set
    // apart from them. A failure is only reported, and the start goes on.
    for (const auto& [bit, letter] : {std::pair{kNerTlsCipherListA, 'A'}, std::pair{kNerTlsCipherListB, 'B'},
                                      std::pair{kNerTlsCipherListC, 'C'}})
        if ((tlsFlags & bit) != 0 && SSL_set_cipher_list(m_pTls, NerSslCipherList(letter)) <= 0)
            NerAssertReport(__FILE__, __LINE__, 0, u"cipher_set_result > 0", 1);
    // The server name extension carries DNS names and not literal addresses, so a numeric host is
    // left out of it.
    if ((tlsFlags & kNerTlsServerName) != 0 && !NerIsNumericHost(host.GetString()) &&
        SSL_set_tlsext_host_name(m_pTls, host.GetString()) != 1)
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 1);
    // A trust file or a pin judges the server by rules of this socket alone. A resumed handshake
    // brings no certificate chain to verify again, so such a connection stays out of the shared
    // cache: its key below is empty, and it neither takes a session from there nor leaves one.
    const bool bOwnTrust = !m_sTrustFile.IsEmpty() || !m_sCertPinA.IsEmpty();
    if (!m_sTrustFile.IsEmpty()) {
        X509_STORE* pStore = X509_STORE_new();
        if (pStore == nullptr)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot make a certificate store");
        // The session takes its own reference to the store only when the roots were loaded. The
        // reference from X509_STORE_new is therefore released on both paths, before the failure is
        // reported.
        const bool loaded = NerSslLoadTrustedRoots(pStore, m_sTrustFile.GetString(), nullptr) != 0;
        if (loaded)
            SSL_set1_verify_cert_store(m_pTls, pStore);
        X509_STORE_free(pStore);
        if (!loaded) {
            sErr.Format(u"SSL: Cannot load trusted root certificates from '%s': %s", m_sTrustFile,
                        NerSslErrorQueueText(false));
            eErr = kNerErrKindCertificate;
            return false;
        }
    }
    // A session authenticated with a client certificate stays with its connection: resumed by
    // another connection to the peer, it would lend that connection the certificate's identity.
    const CStringA key = (tlsFlags & kNerTlsNoSessionCache) != 0 || !clientCertFile.IsEmpty() || bOwnTrust
                             ? CStringA()
                             : GetSessionKey();
    // Expired entries go first, so that none of them is offered. The lock is held until
    // SSL_set_session has taken its own reference; after that another thread may drop the entry
    // without harm to this connection. An entry the session will not accept is removed, and the
    // handshake runs in full.
    if (!bExplicit && !key.IsEmpty()) {
        CNerLockGuard guard(&NerSslSessionCacheLock());
        NerSslSessionCache& cache = NerSslGetSessionCache(m_pTlsContext);
        cache.Expire(static_cast<int64_t>(std::time(nullptr)));
        if (SSL_SESSION* pCached = cache.Lookup(key)) {
            if (SSL_set_session(m_pTls, pCached) != 1) {
                ERR_get_error();
                cache.Remove(key);
            }
        }
    }
    // ShutdownTls reads this flag to decide whether waiting for late tickets is worth it. It is
    // false for an explicit reuse as well, which thus stays apart from the cache in both
    // directions.
    m_bStoresSessions = !bExplicit && !key.IsEmpty();
    NerSslSetSessionCacheKey(m_pTls, m_bStoresSessions ? key : CStringA());

    // SSL_get_error also looks at the thread's error queue, so an entry left by earlier work could
    // make this call's outcome look like a protocol error. The same clearing precedes the other
    // handshake, read and write calls.
    ERR_clear_error();
    m_bInBlockingCall.store(true);
    const int rc = SSL_connect(m_pTls);
    m_bInBlockingCall.store(false);
    if (Aborted("SSL connecting", eErr, sErr))
        return false;
    if (rc > 0) {
        // A server may decline the offered session and complete a full handshake, which
        // SSL_connect still reports as success. Only SSL_session_reused tells the two apart.
        if (!key.IsEmpty() && bExplicit && !SSL_session_reused(m_pTls))
            return NerFail(eErr, sErr, kNerErrKindNetwork, u"explicit session reuse failed");
        // A pin takes precedence: with one set, the skip flag is not looked at and the host name
        // is not compared. Without a pin the flag waives the check, and otherwise the certificate
        // is checked against the host.
        const bool bChecked = !m_sCertPinA.IsEmpty() ? NerSslCheckPeerPin(m_pTls, m_sCertPinA, sErr)
                              : m_bSkipPeerCheck     ? true
                                                     : NerSslCheckPeer(m_pTls, host, sErr);
        if (!bChecked) {
            eErr = kNerErrKindCertificate;
            // A session of a server that failed the check is not offered again.
            CNerLockGuard guard(&NerSslSessionCacheLock());
            NerSslGetSessionCache(m_pTlsContext).Remove(key);
            return false;
        }
        // Set only after the peer check, so a completed handshake with a refused certificate does
        // not count as TLS. The session object of such a failure stays in m_pTls, and the next
        // start frees it.
        m_bTls = true;
        return true;
    }
    const int err = SSL_get_error(m_pTls, rc);
    if (err == SSL_ERROR_WANT_X509_LOOKUP)
        return NerFail(eErr, sErr, kNerErrKindServerAuth,
                       u"Client certificate is required for this connection");
    sErr.Format(u"Cannot switch to SSL mode: rc=%d err=%d t=%s", rc, err, NerSslErrorLineText(false));
    eErr = kNerErrKindNetwork;
    return false;
}

// Call this before StartClientTls, which uses up the session stored here. The other socket must
// not be in use by another thread meanwhile: its tickets are read first, which can take up to a
// second and changes its handle's mode for that time.
bool NerSocket::ReuseTlsSessionFrom(NerSocket& other, CStringW& sErr) {
    if (other.m_pTls == nullptr) {
        sErr = u"session reuse: null SSL instance in other socket";
        return false;
    }
    other.CollectTickets();
    // The get1 form returns a reference of our own, so the session outlives the other socket's TLS
    // object. It replaces any session stored by an earlier call.
    SSL_SESSION* pSession = SSL_get1_session(other.m_pTls);
    if (pSession == nullptr) {
        sErr = u"No SSL session is available in other socket";
        return false;
    }
    if (m_pReuseSession != nullptr)
        SSL_SESSION_free(m_pReuseSession);
    m_pReuseSession = pSession;
    return true;
}

// The address is part of the key, so a host name served by two machines gets a cache entry for
// each, and a session made with one is not offered to the other. Without a host name the key is
// empty, which callers take as no caching.
CStringA NerSocket::GetSessionKey() const {
    if (m_sHost.IsEmpty())
        return CStringA();
    CStringA key;
    key.Format("%s:%s:%d", m_sHost, m_sAddressText, m_nPort);
    return key;
}

// Counts raw bytes read ahead but not yet decrypted, as well as decrypted ones. Such bytes have
// left the kernel, so polling the handle would not show them and a wait could sleep on a request
// that is already here. True does not promise data: the bytes may be half a record.
bool NerSocket::HoldsTlsInput() const {
    return m_pTls != nullptr && SSL_has_pending(m_pTls) == 1;
}

// Counts only decrypted bytes ready to be copied out, without touching the socket. With half a
// record buffered this gives 0 while HoldsTlsInput gives true, so a 0 here does not mean that the
// session is empty.
uint32_t NerSocket::GetTlsPendingCount() const {
    if (m_pTls == nullptr)
        return 0;
    const int pending = SSL_pending(m_pTls);
    return pending > 0 ? static_cast<uint32_t>(pending) : 0;
}

// Gives the version and the cipher in one text, for example "TLS1.3 TLS_AES_256_GCM_SHA384"; the
// blank between them is part of each version text. The session pointer is borrowed from the TLS
// object and must not be freed.
CStringA NerSocket::GetTlsDescription() const {
    if (m_pTls == nullptr)
        return CStringA("plaintext");
    SSL_SESSION* pSession = SSL_get_session(m_pTls);
    if (pSession == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"pSession", 1);
        return CStringA("no session");
    }
    CStringA text;
    switch (SSL_SESSION_get_protocol_version(pSession)) {
    case 2:
        text = "SSL2 ";
        break;
    case SSL3_VERSION:
        text = "SSL3 ";
        break;
    case TLS1_VERSION:
        text = "TLS1.0 ";
        break;
    case TLS1_1_VERSION:
        text = "TLS1.1 ";
        break;
    case TLS1_2_VERSION:
        text = "TLS1.2 ";
        break;
    case TLS1_3_VERSION:
        text = "TLS1.3 ";
        break;
    case DTLS1_VERSION:
        text = "DTLS1.0 ";
        break;
    default:
        text = "unknown ";
        break;
    }
    const SSL_CIPHER* pCipher = SSL_get_current_cipher(m_pTls);
    if (pCipher == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"pCurrentCipher", 1);
        return text + "bad cipher";
    }
    return text + SSL_CIPHER_get_name(pCipher);
}

// --- server --------------------------------------------------------------------------------------

bool NerSocket::StartServerTls(const NerSslServerParams* pParams, DWORD& eErr, CStringW& sErr) {
    if (pParams == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"NULL SSL Server params");
    // The parameters are const and stay as they are: a context obtained here is kept in this
    // socket's m_pTlsContext, and the next connection with the same parameters goes through the
    // call again.
    SSL_CTX* pContext = pParams->m_pContext;
    if (pContext == nullptr && !NerSslClientContextCreate(pContext, m_pProgress, eErr, sErr)) {
        sErr.Insert(0, u"Cannot init SSL: ");
        return false;
    }
    m_pTlsContext = pContext;
    if (m_pTls != nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"m_pTls == NULL", 1);
        SSL_free(m_pTls);
        m_pTls = nullptr;
    }
    m_pTls = SSL_new(pContext);
    if (m_pTls == nullptr)
        return NerFail(eErr, sErr, kNerErrKindTlsNoMemory, u"Cannot create new SSL session");
    SSL_set_mode(m_pTls, SSL_MODE_AUTO_RETRY);
    // A client's requests and their bodies come many records at a time: the session takes what
    // the socket holds, up to its buffer, in one read, where it read each record's head and then
    // its body (two system calls for every 16 KiB of an upload). What it holds ahead is looked
    // at wherever the socket's readiness is (HoldsTlsInput).
    SSL_set_read_ahead(m_pTls, 1);
    SSL_set_default_read_buffer_len(m_pTls, kServerTlsReadAhead);
    BIO* pBio = BIO_new_socket(m_hSocket, BIO_NOCLOSE);
    if (pBio == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot create new BIO");
    SSL_set_bio(m_pTls, pBio, pBio);
    SSL_set_accept_state(m_pTls);
    // Used by the certificate and key failures below, so that they leave m_pTls null instead of a
    // half-prepared session. Freeing the session frees its BIO but leaves the descriptor open.
    auto dropSession = [&]() {
        SSL_free(m_pTls);
        m_pTls = nullptr;
    };
    if (pParams->m_pCert == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"m_pCert", 1);
        dropSession();
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"NULL server certificate");
    }
    if (pParams->m_pKey == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"m_pKey", 1);
        dropSession();
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"NULL server private key");
    }
    if (SSL_use_certificate(m_pTls, pParams->m_pCert) < 1) {
        dropSession();
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"SSL_use_certificate() failed");
    }
    // Must follow the certificate: with one already in place, OpenSSL compares the key with it and
    // refuses a pair that does not belong together.
    if (SSL_use_PrivateKey(m_pTls, pParams->m_pKey) < 1) {
        dropSession();
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"SSL_use_RSAPrivateKey() failed");
    }
    // One deadline covers the whole handshake, not each round. With a receive time-out of 30 and
    // 12 seconds gone, the next wait lasts at most 18 seconds. It is tested only between calls, so
    // the time a single SSL_accept blocks is noticed after it returns.
    const int64_t started = NowMs();
    for (;;) {
        ERR_clear_error();
        // Zeroed so that a system-call error with errno still 0 can be read below as the peer's
        // closing. It is copied right after the call, before other code can change it.
        errno = 0;
        m_bInBlockingCall.store(true);
        const int rc = SSL_accept(m_pTls);
        const int sysErr = errno;
        m_bInBlockingCall.store(false);
        if (Aborted("SSL accepting", eErr, sErr))
            return FailRead(eErr, sErr);
        if (rc > 0) {
            m_bTls = true;
            return true;
        }
        const int err = SSL_get_error(m_pTls, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_ACCEPT ||
            err == SSL_ERROR_WANT_X509_LOOKUP) {
            if (StopRequested(eErr, sErr))
                return FailRead(eErr, sErr);
            const int64_t remainingMs = static_cast<int64_t>(m_nRecvTimeout) * 1000 - (NowMs() - started);
            if (remainingMs <= 0) {
                NerFail(eErr, sErr, kNerErrKindNetwork, u"Timeout when accepting");
                return FailRead(eErr, sErr);
            }
            WaitForHandle(err != SSL_ERROR_WANT_WRITE, err == SSL_ERROR_WANT_WRITE,
                          static_cast<int>(remainingMs));
            continue;
        }
        // A client that goes away in mid-handshake shows up in three forms: a system-call error
        // without an errno, OpenSSL 3's unexpected end, or a close_notify. All three become the
        // same error, apart from the genuine socket errors handled next.
        if ((err == SSL_ERROR_SYSCALL && sysErr == 0) || (err == SSL_ERROR_SSL && UnexpectedEof()) ||
            err == SSL_ERROR_ZERO_RETURN)
            return NerFail(eErr, sErr, kNerErrKindBadData, u"SSL negotiation failed, socket closed");
        if (err == SSL_ERROR_SYSCALL) {
            char op[64];
            std::snprintf(op, sizeof op, "SSL accepting bc=%d se=%d", rc,
                          static_cast<int>(NerErrnoToWin32(sysErr, NerErrnoObject::Socket)));
            return NerSocketErrnoText(sysErr, op, GetPeerText(), eErr, sErr);
        }
        sErr.Format(u"SSL accept error: bc=%d err=%d t=%s", rc, err, NerSslErrorLineText(false));
        eErr = kNerErrKindBadData;
        return false;
    }
}

// --- reading and writing through the session -------------------------------------------------------

bool NerSocket::TlsRecv(void* pBuffer, uint32_t size, uint32_t& count, bool& bClosed, bool bWait,
                        bool& bWantRead, bool& bWantWrite, DWORD& eErr, CStringW& sErr) {
    // True has three meanings: count bytes were read, the peer closed in good order (bClosed), or,
    // without bWait, nothing is ready and a want flag names the direction to wait for. Only the
    // outputs of the case that applies are written, so the caller must set them beforehand.
    const int64_t started = NowMs();
    for (;;) {
        ERR_clear_error();
        if (m_pTls == nullptr) {
            NerFail(eErr, sErr, kNerErrKindGeneral, u"SSL not initialized");
            return FailRead(eErr, sErr);
        }
        // A read that must not wait on a blocking handle looks at the handle without waiting.
        const bool bSwitch = !bWait && !m_bNonBlocking;
        // The mode is switched for this one call and put back before any return. It belongs to the
        // open socket and not to the call, so a send running at the same time on the handle would
        // meet it too.
        if (bSwitch)
            ::fcntl(m_hSocket, F_SETFL, ::fcntl(m_hSocket, F_GETFL) | O_NONBLOCK);
        errno = 0;
        m_bInBlockingCall.store(true);
        const int rc = SSL_read(m_pTls, pBuffer, static_cast<int>(size));
        m_bInBlockingCall.store(false);
        if (bSwitch)
            ::fcntl(m_hSocket, F_SETFL, ::fcntl(m_hSocket, F_GETFL) & ~O_NONBLOCK);
        // Looked at before the result, so bytes that arrive in the same call as a stop are not
        // delivered.
        if (StopRequested(eErr, sErr) || Aborted("receiving data", eErr, sErr))
            return FailRead(eErr, sErr);
        if (m_pTls == nullptr) {
            NerFail(eErr, sErr, kNerErrKindGeneral, u"SSL session closed prematurely");
            return FailRead(eErr, sErr);
        }
        if (rc > 0) {
            count = static_cast<uint32_t>(rc);
            return true;
        }
        const int err = SSL_get_error(m_pTls, rc);
        switch (err) {
        // Only a close_notify counts as a clean end. A connection that just breaks off takes one
        // of the error branches, so a truncated stream cannot pass for a complete one.
        case SSL_ERROR_ZERO_RETURN:
            bClosed = true;
            return true;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: {
            // The direction comes from the TLS layer and need not match the operation: a read may
            // have to send a protocol message first. A caller that polled for input alone could
            // then wait for nothing.
            if (!bWait) {
                bWantRead = err == SSL_ERROR_WANT_READ;
                bWantWrite = err == SSL_ERROR_WANT_WRITE;
                return true;
            }
            const int64_t remainingMs =
                (static_cast<int64_t>(m_nSendTimeout) - 1) * 1000 - (NowMs() - started);
            if (remainingMs <= 0) {
                NerFail(eErr, sErr, kNerErrKindNetwork, u"SSL timeout on WANT_READ");
                return FailRead(eErr, sErr);
            }
            WaitForHandle(err == SSL_ERROR_WANT_READ, err == SSL_ERROR_WANT_WRITE,
                          static_cast<int>(remainingMs));
            continue;
        }
        case SSL_ERROR_SYSCALL:
            NerFail(eErr, sErr, kNerErrKindNetwork, u"SSL socket closed unexpectedly");
            return FailRead(eErr, sErr);
        case SSL_ERROR_WANT_X509_LOOKUP:
            return NerFail(eErr, sErr, kNerErrKindBadData,
                           u"Client certificate is required for this connection");
        default:
            // A peer that closes without a close_notify reads as the end of the stream in
            // OpenSSL 3's terms: the connection ended unexpectedly all the same.
            if (UnexpectedEof()) {
                NerFail(eErr, sErr, kNerErrKindNetwork, u"SSL socket closed unexpectedly");
                return FailRead(eErr, sErr);
            }
            sErr.Format(u"SSL read error: bc=%d err=%d t=%s", rc, err, NerSslErrorLineText(false));
            eErr = kNerErrKindNetwork;
            return FailRead(eErr, sErr);
        }
    }
}

namespace {

// A write-only BIO that appends what the session seals to the caller's buffer: no growth by
// small steps and no wiping of every old buffer, which a memory BIO does.
int SealedWrite(BIO* bio, const char* data, size_t length, size_t* written) {
    // The BIO's data pointer is the socket's m_sealed. Every byte is accepted, so the session sees
    // no short write here. Growing the vector may move it, which is why the sender takes its
    // address only after SSL_write has returned.
    auto* out = static_cast<std::vector<char>*>(BIO_get_data(bio));
    out->insert(out->end(), data, data + length);
    *written = length;
    return 1;
}

// The session flushes its write BIO and needs success for that; there is nothing to do, as the
// bytes are already in the vector. Other requests are answered as unsupported.
long SealedCtrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* SealedMethod() {
    // Built once, on first use, under C++'s guarded initialization of local statics, then shared
    // by all sockets. If it cannot be made, null stays for the life of the process, and large
    // blocks go by the ordinary write in TlsSend.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sealed records");
        if (m != nullptr) {
            BIO_meth_set_write_ex(m, SealedWrite);
            BIO_meth_set_ctrl(m, SealedCtrl);
            // A new BIO counts as uninitialized, and OpenSSL refuses to write to it until this
            // mark is set.
            BIO_meth_set_create(m, [](BIO* bio) {
                BIO_set_init(bio, 1);
                return 1;
            });
        }
        return m;
    }();
    return method;
}

} // namespace

bool NerSocket::TlsSendSealed(const void* pData, uint32_t length, bool& bSealed, DWORD& eErr,
                              CStringW& sErr) {
    // Returning true with bSealed false is no error: it tells TlsSend to use its ordinary write.
    // False means that the sending failed, with the error filled in.
    bSealed = false;
    BIO_METHOD* method = SealedMethod();
    BIO* wire = SSL_get_wbio(m_pTls);
    // SSL_set0_wbio releases the write BIO it replaces. The extra reference keeps the socket's BIO
    // alive during the swap and is handed back to the session when that BIO is restored.
    if (method == nullptr || wire == nullptr || BIO_up_ref(wire) != 1)
        return true;
    BIO* memory = BIO_new(method);
    if (memory == nullptr) {
        BIO_free(wire);
        return true;
    }
    // Room for the records' heads and tags beside the bytes.
    m_sealed.clear();
    // For 100000 bytes this reserves 100000 + 390 + 1024 = 101414. They make seven records of up
    // to 16384 bytes, whose heads and tags need far less than the surplus, so the vector does not
    // have to grow on the way.
    m_sealed.reserve(length + length / 256 + 1024);
    BIO_set_data(memory, &m_sealed);
    SSL_set0_wbio(m_pTls, memory);
    ERR_clear_error();
    m_bInBlockingCall.store(true);
    const int rc = SSL_write(m_pTls, pData, static_cast<int>(length));
    m_bInBlockingCall.store(false);
    // Whatever the session sealed goes, whatever the write's outcome: a record that stayed
    // behind would break the stream.
    const char* bytes = m_sealed.data();
    const long count = static_cast<long>(m_sealed.size());
    bool ok = true;
    // The kernel may take less than it is offered: of 50000 sealed bytes it might accept 30000,
    // and the next round sends the other 20000 from that offset. MSG_NOSIGNAL turns a closed peer
    // into an error code instead of a SIGPIPE, which by default ends the process.
    for (long done = 0; ok && done < count;) {
        m_bInBlockingCall.store(true);
        const ssize_t n = ::send(m_hSocket, bytes + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        const int err = errno;
        m_bInBlockingCall.store(false);
        if (Aborted("sending data", eErr, sErr))
            ok = false;
        else if (n > 0)
            done += n;
        else if (n < 0 && err == EINTR)
            continue;
        else {
            // On a blocking handle, EAGAIN is the send time-out having run out.
            const DWORD code = err == EAGAIN || err == EWOULDBLOCK ? WSAETIMEDOUT
                               : n == 0                            ? WSAECONNRESET
                                        : NerErrnoToWin32(err, NerErrnoObject::Socket);
            NerSocketErrorText(code, m_hSocket, "sending data", GetPeerText(), eErr, sErr);
            eErr = kNerErrKindNetwork;
            ok = false;
        }
    }
    // Runs after a failed send too; otherwise the session would go on writing into the vector
    // instead of the socket. The call frees the memory BIO but not the vector, whose capacity
    // remains for the next block.
    SSL_set0_wbio(m_pTls, wire);
    m_sealed.clear();
    // No falling back to the ordinary write here: some of the records may already be on the wire,
    // and sealing the block again would send its data twice.
    if (!ok)
        return false;
    bSealed = rc > 0 && static_cast<uint32_t>(rc) == length;
    if (!bSealed)
        ERR_clear_error();
    return true;
}

bool NerSocket::TlsSend(const void* pData, uint32_t length, bool bWaitAll, bool& bWantRead, bool& bWantWrite,
                        uint32_t* pSent, DWORD& eErr, CStringW& sErr) {
    const int64_t started = NowMs();
    // Both stay empty until a round has had to wait. From then on a later failure passes the
    // time-out noted there to FailAfterRetries together with its own error.
    DWORD eRemembered = 0;
    CStringW sRemembered;
    auto fail = [&]() { return FailAfterRetries(eRemembered, sRemembered, eErr, sErr); };
    // A block of several records on a blocking connection is sealed into memory and leaves in
    // one write: a system call (and a cork switched on and off) for each record cost a large
    // upload's sender nearly what the encryption did.
    if (length > kCorkAbove && bWaitAll && !m_bNonBlocking && !m_bNonBlockingSend && m_pTls != nullptr) {
        // The bound is exclusive: 16384 bytes fit one record and take the ordinary write below,
        // 16385 need two and are sealed first. A caller that does not want to wait is kept out,
        // because the sealed route sends until everything has left.
        bool sealed = false;
        if (!TlsSendSealed(pData, length, sealed, eErr, sErr))
            return false;
        if (StopRequested(eErr, sErr))
            return false;
        if (sealed) {
            // Counts the caller's bytes, not the larger number of sealed ones, and reports them
            // once after the whole block has gone to the kernel.
            m_nBytesSent += length;
            if (!ByteReport(length, eErr, sErr))
                return false;
            if (pSent != nullptr)
                *pSent = length;
            return true;
        }
    }
    // Each round repeats the write with the same pointer and length. OpenSSL requires that by
    // default after a WANT result, because part of the block may already be sealed; other
    // arguments would be refused as a bad retry.
    for (;;) {
        if (m_pTls == nullptr)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"SSL not initialized");
        ERR_clear_error();
        errno = 0;
        // A block of several records goes out in full segments: with no-delay on, each record
        // would otherwise leave as a segment of its own.
        const bool cork = length > kCorkAbove;
        if (cork)
            SetCork(true);
        m_bInBlockingCall.store(true);
        const int rc = SSL_write(m_pTls, pData, static_cast<int>(length));
        // Saved before the cork is switched off, since that system call can overwrite errno.
        const int sysErr = errno;
        m_bInBlockingCall.store(false);
        // Switched off after each write, also when a wait follows: a cork left on would hold the
        // last partial segment back in the kernel for a while.
        if (cork)
            SetCork(false);
        if (StopRequested(eErr, sErr) || Aborted("sending data", eErr, sErr))
            return fail();
        if (m_pTls == nullptr)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"SSL session closed prematurely");
        if (rc > 0) {
            const uint32_t sent = static_cast<uint32_t>(rc);
            if (sent > length) {
                sErr.Format(u"SSL written too many chars to socket: %d > %d", rc, static_cast<int>(length));
                eErr = kNerErrKindBadData;
                return false;
            }
            // Without partial writes a blocking-style SSL_write reports success only for the whole
            // block, so a shorter count here is treated as an error and not continued.
            if (sent < length && bWaitAll) {
                sErr.Format(u"SSL written not enough chars to socket: %d < %d", rc, static_cast<int>(length));
                eErr = kNerErrKindBadData;
                return false;
            }
            m_nBytesSent += sent;
            if (!ByteReport(sent, eErr, sErr))
                return false;
            if (pSent != nullptr)
                *pSent = sent;
            return true;
        }
        const int err = SSL_get_error(m_pTls, rc);
        if (err == SSL_ERROR_ZERO_RETURN) {
            NerFail(eErr, sErr, kNerErrKindNetwork, u"SSL connection closed while writing");
            return fail();
        }
        if (err == SSL_ERROR_SYSCALL) {
            char op[64];
            std::snprintf(op, sizeof op, "SSL sending [%d]", rc);
            // An errno of 0 means that the connection ended without a system error, which is
            // reported as a reset by the peer.
            const DWORD code = sysErr != 0 ? NerErrnoToWin32(sysErr, NerErrnoObject::Socket) : WSAECONNRESET;
            NerSocketErrorText(code, m_hSocket, op, GetPeerText(), eErr, sErr);
            eErr = kNerErrKindNetwork;
            return fail();
        }
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            // Success with 0 bytes sent: the caller waits for the flagged direction and then
            // offers the same block again.
            if (!bWaitAll) {
                bWantRead = err == SSL_ERROR_WANT_READ;
                bWantWrite = err == SSL_ERROR_WANT_WRITE;
                if (pSent != nullptr)
                    *pSent = 0;
                return true;
            }
            // One second is held back from the limit: with a time-out of 30 and 4 seconds spent,
            // 29000 - 4000 = 25000 ms remain. A time-out of 0 or 1 leaves no time, so the first
            // WANT result ends the send. The cast to a signed type comes before the subtraction,
            // so 0 gives -1000 and does not wrap round.
            const int64_t remainingMs =
                (static_cast<int64_t>(m_nSendTimeout) - 1) * 1000 - (NowMs() - started);
            if (remainingMs > 0) {
                eRemembered = kNerErrKindNetwork;
                sRemembered = u"Timeout on SSL_ERROR_WANT_WRITE";
                WaitForHandle(err == SSL_ERROR_WANT_READ, err == SSL_ERROR_WANT_WRITE,
                              static_cast<int>(remainingMs));
                continue;
            }
            NerFail(eErr, sErr, kNerErrKindNetwork, u"Timeout on SSL_ERROR_WANT_WRITE");
            sRemembered.Empty();
            return false;
        }
        sErr.Format(u"SSL write error: c=%d err=%d t=%s", rc, err, NerSslErrorLineText(false));
        eErr = kNerErrKindNetwork;
        return fail();
    }
}

void NerSocket::SetCork(bool bOn) {
    SetCorkOn(m_hSocket, bOn);
}

// --- closing --------------------------------------------------------------------------------------

void NerSocket::CollectTickets() {
    // A TLS 1.3 server hands its resumable sessions (tickets) over after the handshake: a
    // connection that has read nothing yet has not seen them. They are read now, waiting a moment
    // for them when nothing came at all, so that another connection can resume.
    if (m_pTls == nullptr || m_hSocket == -1 || m_bAborted.load() || SSL_is_server(m_pTls) ||
        SSL_version(m_pTls) != TLS1_3_VERSION || SSL_SESSION_is_resumable(SSL_get0_session(m_pTls)))
        return;
    // The whole set of flags is kept and put back at the end, so a handle that was non-blocking
    // before stays so. The peek below must not block, or a server that sends no tickets would hold
    // up the close.
    const int flags = ::fcntl(m_hSocket, F_GETFL);
    ::fcntl(m_hSocket, F_SETFL, flags | O_NONBLOCK);
    // With nothing received so far the tickets may still be on their way, and up to 1000 ms are
    // spent on them. Otherwise the limit is already reached: one peek takes in what has arrived,
    // and the loop ends without waiting.
    const int64_t until = NowMs() + (m_nBytesReceived == 0 ? kTicketWaitMs : 0);
    for (;;) {
        char c;
        ERR_clear_error();
        // Peeking makes the session process the ticket records it meets while leaving application
        // data in place for a later read. A positive result means that such data is next, and the
        // loop stops there, as it could not look past it.
        const int rc = SSL_peek(m_pTls, &c, 1);
        if (rc > 0 || SSL_SESSION_is_resumable(SSL_get0_session(m_pTls)) ||
            SSL_get_error(m_pTls, rc) != SSL_ERROR_WANT_READ)
            break;
        const int64_t left = until - NowMs();
        if (left <= 0 || !WaitForHandle(true, false, static_cast<int>(left)))
            break;
    }
    ERR_clear_error();
    ::fcntl(m_hSocket, F_SETFL, flags);
}

// Needs a live session. Tickets are collected first, because the session is gone afterwards and
// could no longer pass them on.
void NerSocket::ShutdownTls() {
    if (m_bStoresSessions)
        CollectTickets();
    ERR_clear_error();
    // Called once: this sends our close_notify without waiting for the peer's answer, so a silent
    // peer does not delay the close. A result of 0 is normal here and means that only our side has
    // closed.
    if (SSL_shutdown(m_pTls) < 0)
        NerSslErrorQueueText(false);
    SSL_free(m_pTls);
    m_pTls = nullptr;
    // The error queue belongs to the thread and not to the session, so leftovers of this close
    // would otherwise be met by the next TLS call on another socket.
    ERR_clear_error();
}

} // namespace NER
