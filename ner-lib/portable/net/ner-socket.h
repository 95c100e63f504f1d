// NerSocket: the one TCP connection object of the system. Every outgoing connection (HTTP, mail,
// proxies, the file-system backends) and every connection a server of the system accepts lives
// in one. It owns the socket handle, a receive and a send buffer of 32 KiB, an optional TLS
// session, three time-outs in seconds, two byte counters, and a pointer to the caller's
// progress sink, which it asks whether to stop and tells the bytes it moved.
//
// Every operation that can fail returns false with an error kind and an error text. A failed
// socket call reads "[<op> <host>:<port>]: <message>". A failed read (of any reader) or flush
// leaves the socket closed and reset; a failed write leaves it open for the caller to close.
// Every handle is made close-on-exec; writes never raise SIGPIPE.
//
// With KR_LOOPBACK_ONLY=1 a connection to any address outside 127.0.0.0/8 and ::1 is refused
// before its socket is made (portable/net/ner-address.h).
//
// Threads: a socket is used by one thread at a time and has no lock of its own. The one call
// meant for another thread is AbortBlockingCall: it shuts the connection down, which wakes the
// owner's blocked call with an error; the owner then closes the handle itself, so a handle
// number is never closed under a thread that still uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <openssl/types.h>

// Declared by <openssl/ssl.h>; named here so that this header need not include it.
typedef struct ssl_session_st SSL_SESSION;

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/net/ner-address.h"
#include "portable/net/ner-socket-util.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class NerHttpHeaderMap;
struct NerHttpPeekState;

// The TLS flags of a client session.
constexpr int kNerTlsNoSsl3 = 0x01;
constexpr int kNerTlsNoTls10 = 0x02;
constexpr int kNerTlsNoTls11 = 0x04;
constexpr int kNerTlsNoTls12 = 0x08;
constexpr int kNerTlsPadding = 0x10; // the padding extension
constexpr int kNerTlsCipherListA = 0x20;
constexpr int kNerTlsCipherListB = 0x40;
constexpr int kNerTlsCipherListC = 0x80; // the last list named wins
constexpr int kNerTlsServerName = 0x100; // the host as server name, unless it is an address
constexpr int kNerTlsNoSessionCache = 0x200;
// Padding, list A, server name, no session cache: the flags of callers without their own.
constexpr int kNerTlsDefaultFlags = 816;

constexpr int kNerSocketBufferSize = 32768;

// A server's TLS parameters: its certificate and private key (RSA or EC), and optionally a
// context of its own. The record holds one reference to the certificate and the key.
class NerSslServerParams {
public:
    NerSslServerParams() = default;
    ~NerSslServerParams();
    NerSslServerParams(const NerSslServerParams& other) { *this = other; }
    NerSslServerParams& operator=(const NerSslServerParams& other);

    void FreeCertAndKey();

    CStringW m_sCertPath; // the files last loaded into the record; the TLS start does not read them
    CStringW m_sKeyPath;
    X509* m_pCert = nullptr;
    EVP_PKEY* m_pKey = nullptr;
    SSL_CTX* m_pContext = nullptr; // not owned; null: the shared context
    bool m_bSslAllow = true;       // settings "SSL-Allow"
    bool m_bPlainAllow = true;     // settings "Plain-Allow"
};

class NerSocket {
public:
    NerSocket();
    ~NerSocket();
    NerSocket(const NerSocket&) = delete;
    NerSocket& operator=(const NerSocket&) = delete;

    // --- lifecycle and connecting ---------------------------------------------------------------

    // Closes hard and gives every member its first value (buffers of 32 KiB, time-outs 90).
    void Reset();
    bool IsConnected() const { return m_hSocket != -1; }

    // Connects to a host name or numeric address with the connect time-out (0: the system's),
    // tries each resolved address in the resolver's order, asks the sink between attempts, and
    // starts a client TLS session when asked. A send or receive time-out of 0 is 90; a sink
    // with a deferred stop pending makes every time-out 10.
    bool Connect(const CStringA& host, int port, bool bTls, bool bSkipPeerCheck, int tlsFlags,
                 int connectTimeout, int sendTimeout, int recvTimeout, ICopyProgress* pProgress, DWORD& eErr,
                 CStringW& sErr);
    // Connect repeated while it fails with kind 4: each attempt waits out the rest of the
    // period (the first connect time-out, or 90) and doubles the connect time-out.
    bool ConnectWithRetries(const CStringA& host, int port, bool bTls, bool bSkipPeerCheck, int tlsFlags,
                            int attempts, int connectTimeout, int sendTimeout, int recvTimeout,
                            ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
    // Connects to a Unix-domain stream socket at the path (a server of this computer): no
    // resolving, no TLS. The connect waits at most connectTimeout seconds (0: 10); the host
    // becomes the path.
    bool ConnectLocal(const CStringA& path, int connectTimeout, int sendTimeout, int recvTimeout,
                      ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
    // An accepted handle enters the socket (which must be closed): the host becomes the peer's
    // address text, and the time-outs are set.
    void Attach(int hAccepted, const sockaddr* pPeer, socklen_t nPeerLength, int sendTimeout,
                int recvTimeout);

    // Hard: the connection is reset (linger 0). Graceful: half-close, then at most 9 seconds for
    // the peer to close, then the full close; hard after StopGracefulClose.
    void Close(bool bHard);
    // The close of the other pieces' name: abortive as Close(true), else graceful.
    void Shutdown(bool bAbortive) { Close(bAbortive); }
    // For another thread: wakes the blocked call, which then fails ("Interrupted") and closes on
    // its own thread. From the owner itself a hard close. Nothing while no call blocks or while
    // the abort guard is set.
    void AbortBlockingCall();
    // For another thread: ends the connection both ways whether or not a call blocks on it now;
    // the owner's call in progress, or its next one, fails ("Interrupted") and the owner closes
    // the handle on its own thread.
    void EndFromAnotherThread();
    // For any thread, by whoever stops the connection's user: its peer is not waited for any
    // more, since it may never close. A graceful close from now on is hard, and one under way
    // ends its wait at once and resets the connection. Reset clears it.
    void StopGracefulClose();
    // Hands the live connection (handle, addresses, TLS session) to another object, which is
    // reset first; the send buffer must be empty. The source is left closed.
    void MoveTo(NerSocket& target);

    // --- options ----------------------------------------------------------------------------------

    // Keep-alive and no-delay on, then the receive and send time-outs (failures ignored).
    void SetTimeouts(int sendTimeout, int recvTimeout);
    void SetTimeout(int seconds) { SetTimeouts(seconds, seconds); }
    void SetRecvTimeout(int seconds);
    bool SetBlocking(bool bBlocking, DWORD& eErr, CStringW& sErr);
    bool SetSendBufferAndNoDelay(int size, bool bNoDelay, DWORD& eErr, CStringW& sErr);
    bool GetSendBufferSize(int& size, DWORD& eErr, CStringW& sErr);
    // A sender holds at most this much written and not yet sent in the kernel (TCP_NOTSENT_LOWAT):
    // a write beyond it waits for the peer's window, and the bytes leave when the write goes on,
    // on the sender's own thread. A failure is ignored: the connection works the same, only slower.
    void LimitUnsentBytes(int bytes);
    bool GetSockName(NerSocketAddress& address, DWORD& eErr, CStringW& sErr);
    // The local address of the connection (getsockname); "getting sockname" on failure.
    bool GetLocalAddress(NerSocketAddress& address, DWORD& eErr, CStringW& sErr) {
        return GetSockName(address, eErr, sErr);
    }

    // --- what the connection is -------------------------------------------------------------------

    // The numeric address connected to, without port.
    CStringA GetAddressTextA() const { return m_sAddressText; }
    // The peer's address text: the address connected to, or for an accepted connection the
    // peer's address the host holds.
    CStringA GetPeerAddress() const { return m_sAddressText.IsEmpty() ? m_sHost : m_sAddressText; }
    const NerSocketAddress& GetPeerSocketAddress() const { return m_peerAddress; }
    const CStringA& GetHost() const { return m_sHost; }
    // "<host>:<port>", the where of this socket's error texts.
    CStringW GetPeerText() const;
    uint64_t GetBytesSent() const { return m_nBytesSent; }
    uint64_t GetBytesReceived() const { return m_nBytesReceived; }
    bool IsTls() const { return m_bTls; }
    // The bytes the TLS session has decrypted and not handed out yet (0 without TLS): data that
    // a wait on the handle cannot see.
    uint32_t GetTlsPendingCount() const;
    // Whether the TLS session holds bytes a wait on the handle cannot see: decrypted ones not
    // handed out, or those of records it has read ahead of what it decrypted.
    bool HoldsTlsInput() const;
    int GetHandle() const { return m_hSocket; }

    void SetIPv6Allowed(bool bAllowed) { m_bIPv6Allowed = bAllowed; }
    bool IsIPv6Allowed() const { return m_bIPv6Allowed; }
    void SetAbortGuard(bool bGuard) { m_bAbortGuard.store(bGuard); }
    void SetFirstDataRecvTimeout(uint32_t seconds) { m_nFirstDataRecvTimeout = seconds; }
    void SetClientCertificateFile(const CStringW& path) { m_sClientCertFile = path; }
    void SetProgress(ICopyProgress* pProgress) { m_pProgress = pProgress; }
    ICopyProgress* GetProgress() const { return m_pProgress; }
    void SetSkipPeerCheck(bool bSkip) { m_bSkipPeerCheck = bSkip; }
    // How the next client TLS start trusts its server. A trust file (PEM) replaces the shared
    // roots for this connection: only a chain to one of its certificates verifies. A pin (the
    // server certificate's SHA-256 fingerprint, NerSslCheckPeerPin) replaces the whole check:
    // that certificate is accepted whoever issued it, every other one is refused, even with the
    // peer check skipped. Either keeps the session out of the shared cache, so that a session
    // verified one way is never resumed by a connection that trusts another. Reset clears both.
    void SetPeerTrust(const CStringW& trustFile, const CStringA& certPinA) {
        m_sTrustFile = trustFile;
        m_sCertPinA = certPinA;
    }
    void SetTlsContext(SSL_CTX* pContext) { m_pTlsContext = pContext; }
    // The serving thread of an accepted connection records itself.
    void SetOwnerThread(DWORD id) { m_nOwnerThread.store(id); }
    // Set by the server connection thread on an accepted connection; cleared by Reset. The HTTP
    // head reader takes a connection the client closed before a request for a quiet end.
    void SetServerConnectionMark(bool bMark) { m_bServerConnection = bMark; }
    bool HasServerConnectionMark() const { return m_bServerConnection; }
    // An accepted connection that has not logged in has this many seconds for each request head
    // (0: no limit): for the first from its accept, its set-up (the first byte, a TLS handshake)
    // included, and for each later one from the moment the server starts to read it.
    void SetHeadSeconds(int seconds) { m_nHeadSeconds = seconds > 0 ? seconds : 0; }
    int GetHeadSeconds() const { return m_nHeadSeconds; }
    // From now on, every read fails once the seconds have passed ("no complete request head
    // within N seconds"), however the peer trickles its bytes; 0 ends the deadline.
    void ArmReadDeadline(int seconds);
    bool HasReadDeadline() const { return m_nReadDeadlineMs != 0; }
    // The connection's user has logged in: no head deadline any more. Read from any thread (the
    // accept server counts the connections that have not logged in).
    void MarkLoggedIn();
    bool IsLoggedIn() const { return m_bLoggedIn.load(); }

    // --- primitive reads and writes -------------------------------------------------------------

    // One read of at most size bytes. Without wait, a read that would block is true with count 0
    // and bWantRead (over TLS bWantRead or bWantWrite, as the session asks).
    bool Recv(void* pBuffer, uint32_t size, uint32_t& count, bool& bClosed, bool bWait, bool& bWantRead,
              bool& bWantWrite, DWORD& eErr, CStringW& sErr);
    // One write. With bWaitAll every byte goes or the call fails; without, the count sent.
    bool Send(const void* pData, uint32_t length, bool bWaitAll, bool& bWantRead, bool& bWantWrite,
              uint32_t* pSent, DWORD& eErr, CStringW& sErr);

    // --- buffered reading -----------------------------------------------------------------------

    bool RecvByte(uint8_t& byte, bool& bClosed, DWORD& eErr, CStringW& sErr);
    // Exactly length bytes and a zero after them (the buffer holds length + 1).
    bool RecvExact(void* pBuffer, uint32_t length, DWORD& eErr, CStringW& sErr);
    // A line without its LF and trailing CRs; at most 32768 characters.
    bool RecvLine(CStringA& line, bool& bClosed, DWORD& eErr, CStringW& sErr);
    // Appends everything until the peer closes (fewer than 256 MiB).
    bool RecvTillTheEnd(CStringA& text, DWORD& eErr, CStringW& sErr);
    // Exactly length bytes (fewer than 256 MiB).
    bool RecvBody(int64_t length, CStringA& body, DWORD& eErr, CStringW& sErr);
    uint32_t GetRecvBufferedCount() const { return m_recv_buf_len - m_nRecvIndex; }
    // The bytes already in the receive buffer (GetRecvBufferedCount of them), for a reader that
    // scans them in place and then takes what it used with SkipBuffered.
    const uint8_t* BufferedBytes() const { return m_pRecvBuf + m_nRecvIndex; }
    void SkipBuffered(uint32_t count) {
        m_nRecvIndex += count < GetRecvBufferedCount() ? count : GetRecvBufferedCount();
    }
    // Moves at most size bytes that are already in the receive buffer to the caller's buffer,
    // without reading from the connection; the count moved.
    uint32_t TakeBuffered(void* pBuffer, uint32_t size);
    // The next size bytes without taking them (the buffer holds size + 1), outside the receive
    // buffer; fewer when the peer sends no more for now.
    bool Peek(void* pBuffer, uint32_t size, DWORD& eErr, CStringW& sErr);
    // A look without waiting at the byte at a position of the unread data (see the source).
    bool PeekRecvByte(uint32_t position, uint8_t* pByte, bool& bClosed, bool& bMayRead, bool& bWantRead,
                      bool& bWantWrite, DWORD& eErr, CStringW& sErr);

    // --- buffered writing -----------------------------------------------------------------------

    bool SendByte(uint8_t byte, DWORD& eErr, CStringW& sErr);
    bool SendData(const void* pData, uint32_t length, DWORD& eErr, CStringW& sErr);
    bool SendString(const CStringA& text, DWORD& eErr, CStringW& sErr);
    // The text, CR LF, and a flush.
    bool SendLine(const CStringA& text, DWORD& eErr, CStringW& sErr);
    bool Flush(DWORD& eErr, CStringW& sErr);
    bool NonBlockFlush(bool& bWantRead, bool& bWantWrite, bool& bDone, DWORD& eErr, CStringW& sErr);
    bool IsSendBufferEmpty() const { return m_send_buf_ix == 0; }
    // Holding: what is sent (and flushed) stays in the send buffer, which grows for it, until
    // ReleaseHeld writes it out in one go, or DropHeld forgets it. A server holds the answers to
    // requests that arrived together until it has made their changes durable.
    void HoldSends() { m_bHoldSends = true; }
    bool IsHoldingSends() const { return m_bHoldSends; }
    uint32_t HeldBytes() const { return m_bHoldSends ? m_send_buf_ix : 0; }
    bool ReleaseHeld(DWORD& eErr, CStringW& sErr);
    void DropHeld();
    // Forgets the held bytes from nOffset on (a count HeldBytes gave), keeping those before.
    void DropHeldFrom(uint32_t nOffset);
    // Writes out the first nCount held bytes and holds on to the rest.
    bool ReleaseHeldPrefix(uint32_t nCount, DWORD& eErr, CStringW& sErr);
    // Whether the peer's next bytes are here already: in the receive buffer, in the TLS
    // session, or waiting in the kernel (an end of the connection counts as input too).
    bool HasInputWaiting();
    // Waits, in slices of 2 seconds with a stop check between them, until the socket can be
    // read (bWantRead) or written (bWantWrite), or the extra socket (>= 0) can be read.
    bool WaitReadWrite(bool bWantRead, bool bWantWrite, bool& bReadable, bool& bWritable, int hExtra,
                       DWORD& eErr, CStringW& sErr);

    // --- HTTP heads and bodies (the HTTP client's head grammar, portable/http/ner-http-head) --

    // A response head: status line "HTTP/1.<digit> <code>[ <reason>]", the headers into the map
    // (emptied first) and the Set-Cookie values appended to the list. A stream that ends before
    // the head: "Unexpected EOF when reading reply", kind 4.
    bool RecvResponseHead(int64_t& n64ContentLen, NerHttpHeaderMap& headers, CNerList<CStringA>& setCookies,
                          uint32_t& nStatus, CStringA& sReason, bool& bClose, DWORD& eErr, CStringW& sErr);
    // A request head of a server connection: method, target, and the Cookie values into the
    // list. bEnd: the client closed before a request (no error).
    bool RecvRequestHead(CStringA& sMethod, CStringA& sTarget, int64_t& n64ContentLen,
                         NerHttpHeaderMap& headers, CNerList<CStringA>& cookies, bool& bClose, bool& bEnd,
                         DWORD& eErr, CStringW& sErr);
    // Scans a response head in the unread data from the state's position without taking it;
    // a want flag set means "not all there yet, ask again when the socket is ready".
    bool PeekResponseHead(bool& bMayRead, NerHttpPeekState& state, bool& bWantRead, bool& bWantWrite,
                          DWORD& eErr, CStringW& sErr);
    // "HTTP/1.1 %03d %s", the caller's header lines, the length (or chunked for -2), the server
    // line when asked, the empty line; one send.
    bool SendResponseHead(uint32_t nStatus, const CStringA& sReason, const CStringA& sHeaders,
                          int64_t n64ContentLen, bool bServerLine, DWORD& eErr, CStringW& sErr);
    // One chunk: the length in lower-case hex, CR LF, the bytes, CR LF; length 0 is the last
    // chunk with its empty trailer.
    bool SendChunk(const void* pData, uint32_t length, DWORD& eErr, CStringW& sErr);
    // A whole body into memory: chunked (-2, at most 268435455 bytes; the length becomes the
    // total), until the peer closes (-1, only with bReadToEnd), or exactly the length. A
    // failure closes and resets the socket.
    bool RecvWholeBody(bool bReadToEnd, int64_t& n64ContentLen, CStringA& sBody, DWORD& eErr, CStringW& sErr);

    // --- TLS --------------------------------------------------------------------------------------

    // A client session on the connected socket (see the TLS flags). Unless the peer check is
    // skipped, the server's certificate must verify and name the host (kind 5 otherwise).
    bool StartClientTls(const CStringA& host, const CStringW& clientCertFile, int tlsFlags, DWORD& eErr,
                        CStringW& sErr);
    bool StartClientTls(const CStringA& host, const CStringW& clientCertFile, DWORD& eErr, CStringW& sErr) {
        return StartClientTls(host, clientCertFile, kNerTlsDefaultFlags, eErr, sErr);
    }
    // A server session on an accepted socket, within the receive time-out.
    bool StartServerTls(const NerSslServerParams* pParams, DWORD& eErr, CStringW& sErr);
    // The next client start resumes the other socket's session; false (no kind) when it has none.
    bool ReuseTlsSessionFrom(NerSocket& other, CStringW& sErr);
    // "plaintext", "no session", or the protocol ("TLS1.2 ") followed by the cipher's name.
    CStringA GetTlsDescription() const;
    // "<host>:<address>:<port>", or empty without a host.
    CStringA GetSessionKey() const;

    // Public as the design names them: the port given to Connect (for an accepted connection the
    // listening port), and the non-blocking send mode (set together with SetBlocking(false)).
    int32_t m_nPort = 0;
    bool m_bNonBlockingSend = false;

private:
    bool ConnectToAddress(const NerResolvedAddress& address, int connectTimeout, DWORD& eErr, CStringW& sErr);
    bool WaitForConnect(int connectTimeout, DWORD& eErr, CStringW& sErr);
    void CloseHandle(bool bHard);
    bool FailRead(DWORD& eErr, CStringW& sErr);
    // The failure of a write that retried: the first retry's text, ", then " and the last one.
    static bool FailAfterRetries(DWORD eRemembered, const CStringW& sRemembered, DWORD& eErr, CStringW& sErr);
    bool ByteReport(uint64_t n, DWORD& eErr, CStringW& sErr);
    bool StopRequested(DWORD& eErr, CStringW& sErr);
    // True (with the error set) once an armed deadline has passed.
    bool DeadlinePassed(DWORD& eErr, CStringW& sErr);
    // The receive time-out in force (the first-data one once data came), shortened to what is
    // left of an armed deadline.
    void ApplyRecvTimeout();
    bool Aborted(const char* op, DWORD& eErr, CStringW& sErr);
    bool WaitForHandle(bool bRead, bool bWrite, int timeoutMs);
    bool TlsRecv(void* pBuffer, uint32_t size, uint32_t& count, bool& bClosed, bool bWait, bool& bWantRead,
                 bool& bWantWrite, DWORD& eErr, CStringW& sErr);
    // Several records of a blocking connection sealed into memory and written out at once; false
    // when the connection failed, bSealed false when the normal path is to send them.
    bool TlsSendSealed(const void* pData, uint32_t length, bool& bSealed, DWORD& eErr, CStringW& sErr);
    bool TlsSend(const void* pData, uint32_t length, bool bWaitAll, bool& bWantRead, bool& bWantWrite,
                 uint32_t* pSent, DWORD& eErr, CStringW& sErr);
    bool PlainSend(const void* pData, uint32_t length, bool bWaitAll, bool& bWantWrite, uint32_t* pSent,
                   DWORD& eErr, CStringW& sErr);
    void ShutdownTls();
    void CollectTickets();
    void SetCork(bool bOn);
    void AllocateBuffers();

    int m_hSocket = -1;
    NerSocketAddress m_peerAddress;
    CStringA m_sHost;
    CStringA m_sAddressText;
    bool m_bTls = false;
    bool m_bIPv6Allowed = true;
    SSL_CTX* m_pTlsContext = nullptr;
    SSL* m_pTls = nullptr;
    SSL_SESSION* m_pReuseSession = nullptr;
    uint8_t* m_pRecvBuf = nullptr;
    int32_t m_nRecvCapacity = 0;
    uint32_t m_recv_buf_len = 0;
    uint32_t m_nRecvIndex = 0;
    uint8_t* m_pSendBuf = nullptr;
    uint32_t m_send_buf_ix = 0;
    uint32_t m_nSendCapacity = 0;
    uint32_t m_nNonBlockSendPos = 0;
    bool m_bHoldSends = false;
    std::atomic<DWORD> m_nOwnerThread{0};
    ICopyProgress* m_pProgress = nullptr;
    bool m_bSkipPeerCheck = false;
    CStringW m_sClientCertFile;
    CStringW m_sTrustFile;
    CStringA m_sCertPinA;
    std::atomic<bool> m_bInBlockingCall{false};
    std::atomic<bool> m_bAbortGuard{false};
    std::atomic<bool> m_bAborted{false};
    std::atomic<bool> m_bCloseStopped{false}; // StopGracefulClose was called
    std::atomic<bool> m_bDraining{false};      // a graceful close waits for the peer
    bool m_bNonBlocking = false; // the handle's own mode
    std::vector<char> m_sealed;  // records sealed for one write (TlsSendSealed)
    int32_t m_nSendTimeout = 90;
    int32_t m_nRecvTimeout = 90;
    uint32_t m_nFirstDataRecvTimeout = 90;
    uint64_t m_nBytesSent = 0;
    uint64_t m_nBytesReceived = 0;
    bool m_bServerConnection = false;
    int32_t m_nHeadSeconds = 0;
    int32_t m_nDeadlineSeconds = 0;
    int64_t m_nReadDeadlineMs = 0; // steady clock; 0: none armed
    std::atomic<bool> m_bLoggedIn{false};
    // The client session stores its sessions in the cache (a key, no explicit session).
    bool m_bStoresSessions = false;
    // Guards the handle between its owner's close and another thread's abort.
    std::mutex m_handleLock;
};

} // namespace NER

using NER::kNerSocketBufferSize;
using NER::kNerTlsCipherListA;
using NER::kNerTlsCipherListB;
using NER::kNerTlsCipherListC;
using NER::kNerTlsDefaultFlags;
using NER::kNerTlsNoSessionCache;
using NER::kNerTlsNoSsl3;
using NER::kNerTlsNoTls10;
using NER::kNerTlsNoTls11;
using NER::kNerTlsNoTls12;
using NER::kNerTlsPadding;
using NER::kNerTlsServerName;
using NER::NerSocket;
using NER::NerSslServerParams;
