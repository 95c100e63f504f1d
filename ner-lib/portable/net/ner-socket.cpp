// The socket object: lifecycle, connecting, options, closing, the abort from another thread and
// the hand-over to another object.
#include "portable/net/ner-socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"
#include "portable/system/ner-time.h"
#include "platform/errors.h"

namespace NER {

namespace {

// Connects, configures, closes and hands over one stream socket, plain or with TLS on top. Connect
// resolves the host, tries its addresses through ConnectToAddress, sets the time-outs and then
// starts TLS if asked; Attach takes over an accepted handle instead. The thread that works with
// the socket closes it, while other threads set atomic flags and shut the connection down under
// m_handleLock, which wakes a blocked call. Failures come back as a kind in eErr and a text in
// sErr. Reset brings the object back to its starting state and serves the constructor, the
// destructor and failed connects. Deadlines and retry pauses are measured on the steady clock.
int64_t MonotonicSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Read deadlines are kept in this unit. The steady clock makes them immune to changes of the
// system time.
int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// --- NerSslServerParams -------------------------------------------------------------------------

NerSslServerParams::~NerSslServerParams() {
    FreeCertAndKey();
}

NerSslServerParams& NerSslServerParams::operator=(const NerSslServerParams& other) {
    // Without this check a self-assignment would free the certificate and key first and then copy
    // the null pointers left behind.
    if (this == &other)
        return *this;
    FreeCertAndKey();
    m_sCertPath = other.m_sCertPath;
    m_sKeyPath = other.m_sKeyPath;
    m_pCert = other.m_pCert;
    m_pKey = other.m_pKey;
    // Each object holds its own reference to the certificate and the key, so the copy raises the
    // counts and either object may be destroyed first.
    if (m_pCert != nullptr)
        X509_up_ref(m_pCert);
    if (m_pKey != nullptr)
        EVP_PKEY_up_ref(m_pKey);
    m_pContext = other.m_pContext;
    m_bSslAllow = other.m_bSslAllow;
    m_bPlainAllow = other.m_bPlainAllow;
    return *this;
}

// The OpenSSL free functions accept null and drop one reference. Setting the pointers to null
// makes a second call harmless, as when the destructor follows an assignment from an empty object.
void NerSslServerParams::FreeCertAndKey() {
    X509_free(m_pCert);
    m_pCert = nullptr;
    EVP_PKEY_free(m_pKey);
    m_pKey = nullptr;
}

// --- lifecycle ------------------------------------------------------------------------------------

NerSocket::NerSocket() {
    Reset();
}

// Reset closes the connection and frees the TLS objects but keeps the two buffers for reuse, so
// they are freed here, after it.
NerSocket::~NerSocket() {
    Reset();
    std::free(m_pRecvBuf);
    std::free(m_pSendBuf);
}

// Runs on each Reset and normally finds both buffers in the right size, so they are allocated once
// and then kept. A buffer of another size is replaced and its content dropped.
void NerSocket::AllocateBuffers() {
    if (m_pRecvBuf == nullptr || m_nRecvCapacity != kNerSocketBufferSize) {
        std::free(m_pRecvBuf);
        m_pRecvBuf = static_cast<uint8_t*>(std::malloc(kNerSocketBufferSize));
    }
    if (m_pSendBuf == nullptr || m_nSendCapacity != static_cast<uint32_t>(kNerSocketBufferSize)) {
        std::free(m_pSendBuf);
        m_pSendBuf = static_cast<uint8_t*>(std::malloc(kNerSocketBufferSize));
    }
    if (m_pRecvBuf == nullptr || m_pSendBuf == nullptr)
        NerAssertReport(__FILE__, __LINE__, E_OUTOFMEMORY, u"socket buffers", 1);
    // After a failed allocation the capacity becomes 0, so the field never promises room that does
    // not exist, and the next Reset tries again.
    m_nRecvCapacity = m_pRecvBuf != nullptr ? kNerSocketBufferSize : 0;
    m_nSendCapacity = m_pSendBuf != nullptr ? kNerSocketBufferSize : 0;
}

// The constructor calls this too, so the handle and the pointers tested here must already hold
// their empty values when its body runs.
void NerSocket::Reset() {
    // Must come first: Close needs m_bTls and m_pTls for the TLS shutdown, and both are cleared
    // below.
    Close(true);
    m_peerAddress.Clear();
    m_sHost.Empty();
    m_sAddressText.Empty();
    m_nPort = 0;
    m_bTls = false;
    m_bIPv6Allowed = true;
    if (m_pTls != nullptr) {
        SSL_free(m_pTls);
        m_pTls = nullptr;
    }
    m_pTlsContext = nullptr;
    if (m_pReuseSession != nullptr) {
        SSL_SESSION_free(m_pReuseSession);
        m_pReuseSession = nullptr;
    }
    m_nRecvIndex = 0;
    m_recv_buf_len = 0;
    m_send_buf_ix = 0;
    m_bHoldSends = false;
    AllocateBuffers();
    // Thread id 0 stands for no recorded owner; Connect and ConnectLocal record the calling thread
    // again.
    m_nOwnerThread.store(0);
    m_pProgress = nullptr;
    m_bSkipPeerCheck = false;
    m_sClientCertFile.Empty();
    m_sTrustFile.Empty();
    m_sCertPinA.Empty();
    m_bInBlockingCall.store(false);
    m_bAbortGuard.store(false);
    // The abort and stop flags stay set until this point. An object that was aborted therefore has
    // to go through Reset before its next connection, or the new one would be reported as
    // interrupted.
    m_bAborted.store(false);
    m_bCloseStopped.store(false);
    m_bDraining.store(false);
    m_bNonBlockingSend = false;
    m_bNonBlocking = false;
    m_nSendTimeout = 90;
    m_nRecvTimeout = 90;
    m_nFirstDataRecvTimeout = 90;
    m_nBytesSent = 0;
    m_nBytesReceived = 0;
    m_bServerConnection = false;
    m_bStoresSessions = false;
    m_nHeadSeconds = 0;
    m_nDeadlineSeconds = 0;
    m_nReadDeadlineMs = 0;
    m_bLoggedIn.store(false);
}

CStringW NerSocket::GetPeerText() const {
    CStringW text;
    // Gives "mail.test:993" for the error texts. ConnectLocal stores its path as the host with
    // port 0, so its texts show the path followed by ":0".
    text.Format(u"%S:%d", m_sHost, m_nPort);
    return text;
}

bool NerSocket::StopRequested(DWORD& eErr, CStringW& sErr) {
    // The user's stop is asked first, and the deadline is looked at just when there is none, so
    // eErr and sErr describe one cause. A null progress object leaves the deadline alone to
    // decide.
    return (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr)) || DeadlinePassed(eErr, sErr);
}

bool NerSocket::DeadlinePassed(DWORD& eErr, CStringW& sErr) {
    // Zero means that no deadline is armed. True is the failure answer here: the deadline has
    // passed and the error is already filled in.
    if (m_nReadDeadlineMs == 0 || SteadyNowMs() < m_nReadDeadlineMs)
        return false;
    CStringW text;
    text.Format(u"no complete request head within %d seconds", static_cast<int>(m_nDeadlineSeconds));
    NerFail(eErr, sErr, kNerErrKindNetwork, text);
    return true;
}

void NerSocket::ArmReadDeadline(int seconds) {
    // Disarming what is not armed returns early and spares the system call that would set the same
    // receive time-out again.
    if (seconds <= 0 && m_nReadDeadlineMs == 0)
        return;
    m_nDeadlineSeconds = seconds > 0 ? seconds : 0;
    // Armed with 20 seconds at clock value 5000, the deadline becomes 25000. The widening to 64
    // bits comes before the multiplication, so a large number of seconds cannot overflow.
    m_nReadDeadlineMs = seconds > 0 ? SteadyNowMs() + static_cast<int64_t>(seconds) * 1000 : 0;
    // Needed for both directions: arming shortens the time-out in the kernel to the deadline, and
    // disarming restores the ordinary one.
    ApplyRecvTimeout();
}

void NerSocket::MarkLoggedIn() {
    m_bLoggedIn.store(true);
    m_nHeadSeconds = 0;
    // The limit on the request head applies until the login; lifting the deadline also gives the
    // receive calls back their ordinary time-out.
    ArmReadDeadline(0);
}

void NerSocket::ApplyRecvTimeout() {
    // Once any byte has been received, m_nFirstDataRecvTimeout applies if it is not zero; before
    // that, or when it is zero, m_nRecvTimeout does.
    int64_t ms = static_cast<int64_t>(m_nBytesReceived > 0 && m_nFirstDataRecvTimeout != 0
                                          ? static_cast<int32_t>(m_nFirstDataRecvTimeout)
                                          : m_nRecvTimeout) *
                 1000;
    if (m_nReadDeadlineMs != 0) {
        const int64_t left = m_nReadDeadlineMs - SteadyNowMs();
        // The shorter of the time-out and the time left wins: 90 seconds with 2500 ms left gives 2
        // s and 500000 us. At least 1 ms is kept, because a zero SO_RCVTIMEO means waiting without
        // limit.
        ms = left < ms ? (left < 1 ? 1 : left) : ms;
    }
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool NerSocket::Aborted(const char* op, DWORD& eErr, CStringW& sErr) {
    if (!m_bAborted.load())
        return false;
    // Reports the abort as WSAEINTR instead of the errno that the shutdown by the other thread
    // happened to cause. The flag is left set, so later checks fail the same way.
    NerSocketErrorText(WSAEINTR, m_hSocket, op, GetPeerText(), eErr, sErr);
    return true;
}

// --- connecting -----------------------------------------------------------------------------------

bool NerSocket::Connect(const CStringA& host, int port, bool bTls, bool bSkipPeerCheck, int tlsFlags,
                        int connectTimeout, int sendTimeout, int recvTimeout, ICopyProgress* pProgress,
                        DWORD& eErr, CStringW& sErr) {
    if (!NerSocketsStartup(eErr, sErr))
        return false;
    if (IsConnected()) {
        Close(true);
        Reset();
    }
    // Recorded after the Reset above, which clears both the owner and the progress object.
    // AbortBlockingCall compares the owner with its caller to choose between a shutdown and a full
    // close.
    m_nOwnerThread.store(NerGetCurrentThreadId());
    m_pProgress = pProgress;
    m_nBytesSent = 0;
    m_nBytesReceived = 0;
    m_bSkipPeerCheck = bSkipPeerCheck;
    m_sHost = host;
    m_nPort = port;
    if (pProgress != nullptr && pProgress->IsStopDeferred()) {
        // A stop waits for this work to end: it must not wait long.
        connectTimeout = 10;
        sendTimeout = 10;
        recvTimeout = 10;
    }
    if (sendTimeout == 0)
        sendTimeout = 90;
    if (recvTimeout == 0)
        recvTimeout = 90;
    // Saved because Reset sets the member back to true; failReset puts the caller's choice back,
    // so a failed connect does not change it.
    const bool bIPv6Allowed = m_bIPv6Allowed;
    auto failReset = [&]() {
        Close(true);
        Reset();
        m_bIPv6Allowed = bIPv6Allowed;
        return false;
    };

    const in_addr_t numeric = ::inet_addr(host.GetString());
    if (numeric != INADDR_NONE) {
        NerResolvedAddress address;
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(port));
        in.sin_addr.s_addr = numeric;
        address.m_address.Set(reinterpret_cast<const sockaddr*>(&in), sizeof in);
        // A failed attempt keeps its handle until the next connect, reset or destruction.
        const bool ok = ConnectToAddress(address, connectTimeout, eErr, sErr);
        m_bIPv6Allowed = bIPv6Allowed;
        if (!ok)
            return false;
    } else {
        char portText[16];
        std::snprintf(portText, sizeof portText, "%d", port);
        std::vector<NerResolvedAddress> addresses;
        int err = 0;
        const int rc =
            NerResolveHost(host.GetString(), portText, bIPv6Allowed ? AF_UNSPEC : AF_INET, addresses, err);
        if (rc != 0 || addresses.empty())
            return NerGetAddrInfoErrorText(rc != 0 ? NerGaiErrorToWin32(rc, err) : WSAHOST_NOT_FOUND, host,
                                           CStringA(portText), eErr, sErr);
        // Tries the addresses in the resolver's order until one connects. After the last one
        // fails, the error of that last attempt is what the caller sees.
        for (size_t i = 0; i < addresses.size(); ++i) {
            const bool last = i + 1 == addresses.size();
            if (addresses[i].m_address.GetFamily() == AF_INET6 && !m_bIPv6Allowed) {
                if (!last)
                    continue;
                NerFail(eErr, sErr, kNerErrKindNetwork, u"No IP v4 addresses when IP v6 is now allowed");
                return failReset();
            }
            if (ConnectToAddress(addresses[i], connectTimeout, eErr, sErr))
                break;
            if (last)
                return failReset();
            // The stop is collected in separate variables, so the connect error in eErr survives
            // for the fatal check below when nobody asked to stop.
            DWORD eStop = 0;
            CStringW sStop;
            if (StopRequested(eStop, sStop)) {
                eErr = eStop;
                sErr = sStop;
                return failReset();
            }
            if (NerIsFatalCopyError(eErr))
                return failReset();
            // The next attempt stores a new handle over m_hSocket, so the failed one has to be
            // closed first or it would leak.
            CloseHandle(true);
            m_bIPv6Allowed = bIPv6Allowed;
        }
        m_bIPv6Allowed = bIPv6Allowed;
    }
    // Set after connecting, on the handle that succeeded; StartClientTls below therefore already
    // runs under these limits.
    SetTimeouts(sendTimeout, recvTimeout);
    if (!bTls)
        return true;
    // A failed handshake resets the whole object, so no half-open plain connection is left for a
    // caller that asked for TLS.
    if (!StartClientTls(m_sHost, m_sClientCertFile, tlsFlags, eErr, sErr))
        return failReset();
    return true;
}

bool NerSocket::ConnectLocal(const CStringA& path, int connectTimeout, int sendTimeout, int recvTimeout,
                             ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    if (IsConnected()) {
        Close(true);
        Reset();
    }
    m_nOwnerThread.store(NerGetCurrentThreadId());
    m_pProgress = pProgress;
    m_nBytesSent = 0;
    m_nBytesReceived = 0;
    m_sHost = path;
    m_nPort = 0;
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    // The path must leave room for the closing zero byte: with the 108 bytes of sun_path on Linux,
    // 107 bytes is the longest one accepted. The zeroed structure supplies that byte, since the
    // copy below does not.
    if (path.IsEmpty() || static_cast<size_t>(path.GetLength()) >= sizeof target.sun_path)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"bad local socket path: " + NerUtf8ToWide(path));
    std::memcpy(target.sun_path, path.GetString(), static_cast<size_t>(path.GetLength()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return NerSocketErrnoText(errno, "creating socket", GetPeerText(), eErr, sErr);
    {
        // Other threads read the handle under this lock to shut it down, so it is also published
        // under it.
        std::lock_guard<std::mutex> guard(m_handleLock);
        m_hSocket = fd;
    }
    m_bNonBlocking = false;
    m_sAddressText = "local-socket";
    // A blocking connect to a Unix-domain socket waits for room in the listener's backlog at
    // most as long as the send time-out says.
    SetTimeouts(connectTimeout > 0 ? connectTimeout : 10, connectTimeout > 0 ? connectTimeout : 10);
    m_bInBlockingCall.store(true);
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    while (rc != 0 && errno == EINTR && !m_bAborted.load());
    // Saved at once, since the calls that follow may change errno.
    const int err = errno;
    m_bInBlockingCall.store(false);
    if (rc != 0) {
        // The reasons of a local socket are the file system's (no such file, permission denied)
        // as much as the network's: the system's own text says which.
        eErr = err == EACCES || err == EPERM ? kNerErrKindAccess : kNerErrKindNetwork;
        sErr = u"cannot connect to local socket " + NerUtf8ToWide(path) + u": " +
               NerUtf8ToWide(std::strerror(err));
        // The error text is complete before this point; Reset clears the host, the progress object
        // and the time-outs.
        Close(true);
        Reset();
        return false;
    }
    // Replaces the connect time-outs set above with those for the transfer; values of zero or less
    // become 90 seconds.
    SetTimeouts(sendTimeout > 0 ? sendTimeout : 90, recvTimeout > 0 ? recvTimeout : 90);
    return true;
}

// On failure the handle may stay open in m_hSocket; closing it is left to the caller, as Connect
// does between two addresses.
bool NerSocket::ConnectToAddress(const NerResolvedAddress& address, int connectTimeout, DWORD& eErr,
                                 CStringW& sErr) {
    const NerSocketAddress& target = address.m_address;
    // Checked before the socket exists: a refused address never sees a packet.
    if (!NerLoopbackGuardAllows(target.Get(), target.m_nLength, eErr, sErr))
        return false;
    const int fd = ::socket(target.GetFamily(), address.m_nSocketType | SOCK_CLOEXEC, address.m_nProtocol);
    if (fd < 0)
        return NerSocketErrnoText(errno, "creating socket", GetPeerText(), eErr, sErr);
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        m_hSocket = fd;
    }
    m_bNonBlocking = false;
    m_peerAddress = target;
    m_sAddressText = NerSocketAddressToText(target, false);

    // Without a time-out the connect blocks for as long as the system allows, and just a signal,
    // an abort or the system's own limit ends it.
    if (connectTimeout <= 0) {
        m_bInBlockingCall.store(true);
        int rc;
        do
            rc = ::connect(fd, target.Get(), target.m_nLength);
        while (rc != 0 && errno == EINTR && !m_bAborted.load());
        const int err = errno;
        m_bInBlockingCall.store(false);
        // Checked before the result: a stop or an abort that came in during the call counts as
        // failure even when the connection was made.
        if (StopRequested(eErr, sErr) || Aborted("connecting", eErr, sErr))
            return false;
        return rc == 0 || NerSocketErrnoText(err, "connecting", GetPeerText(), eErr, sErr);
    }
    if (!SetBlocking(false, eErr, sErr))
        return false;
    m_bInBlockingCall.store(true);
    const int rc = ::connect(fd, target.Get(), target.m_nLength);
    const int err = errno;
    m_bInBlockingCall.store(false);
    // A non-blocking connect that is under way says so with EINPROGRESS: the timed wait follows.
    if (rc != 0 && err != EINPROGRESS && err != EAGAIN)
        return NerSocketErrnoText(err, "connecting", GetPeerText(), eErr, sErr);
    if (rc != 0 && !WaitForConnect(connectTimeout, eErr, sErr))
        return false;
    // The non-blocking mode serves the timed wait alone; reads and writes afterwards rely on the
    // socket blocking with its time-outs.
    return SetBlocking(true, eErr, sErr);
}

bool NerSocket::WaitForConnect(int connectTimeout, DWORD& eErr, CStringW& sErr) {
    bool event = false;
    // Waits in steps of one second, so a stop is noticed within about a second: a time-out of 10
    // means at most ten polls. A poll cut short by a signal uses up its step as well.
    for (int i = 0; i < connectTimeout && !event; ++i) {
        pollfd p{m_hSocket, POLLIN | POLLOUT, 0};
        m_bInBlockingCall.store(true);
        const int n = ::poll(&p, 1, 1000);
        const int err = errno;
        m_bInBlockingCall.store(false);
        if (StopRequested(eErr, sErr) || Aborted("waiting for connection", eErr, sErr))
            return false;
        if (n < 0 && err != EINTR)
            return NerSocketErrnoText(err, "waiting for connection", GetPeerText(), eErr, sErr);
        event = n > 0;
    }
    if (!event)
        return NerFail(eErr, sErr, kNerErrKindNetwork, u"Connection timeout");
    // A failed connect also makes the socket ready, so readiness alone proves nothing. SO_ERROR
    // holds the outcome: 0 for connected, otherwise the errno of the failure.
    int soError = 0;
    socklen_t length = sizeof soError;
    if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
        return NerSocketErrnoText(errno, "detect socket error", GetPeerText(), eErr, sErr);
    if (soError != 0)
        return NerSocketErrnoText(soError, "establishing connection", GetPeerText(), eErr, sErr);
    return true;
}

bool NerSocket::ConnectWithRetries(const CStringA& host, int port, bool bTls, bool bSkipPeerCheck,
                                   int tlsFlags, int attempts, int connectTimeout, int sendTimeout,
                                   int recvTimeout, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    // Attempts start at least this far apart, and the distance stays fixed while the connect
    // time-out doubles. With 10 seconds and three attempts, a refusal after 1 second is followed
    // by a pause of 9, and the time-outs are 10, 20 and 40.
    const int64_t period = connectTimeout != 0 ? connectTimeout : 90;
    for (int attempt = 1;; ++attempt) {
        const int64_t started = MonotonicSeconds();
        if (Connect(host, port, bTls, bSkipPeerCheck, tlsFlags, connectTimeout, sendTimeout, recvTimeout,
                    pProgress, eErr, sErr))
            return true;
        // Just the network kind is worth another try; a refused login or a bad certificate would
        // fail the same way again. Values of attempts below 1 still give one try.
        if (eErr != kNerErrKindNetwork || attempt >= attempts)
            return false;
        const int64_t spent = MonotonicSeconds() - started;
        if (spent < period) {
            DWORD eStop = 0;
            CStringW sStop;
            // The pause ends early on a stop, whose error then replaces that of the failed
            // attempt.
            if (!NerSleepWithStopCheck(static_cast<int>(period - spent), pProgress, eStop, sStop)) {
                eErr = eStop;
                sErr = sStop;
                return false;
            }
        }
        connectTimeout *= 2;
    }
}

// Takes over the accepted handle, which CloseHandle closes later. No owner thread or progress
// object is recorded here.
void NerSocket::Attach(int hAccepted, const sockaddr* pPeer, socklen_t nPeerLength, int sendTimeout,
                       int recvTimeout) {
    DWORD eErr = 0;
    CStringW sErr;
    NerSocketsStartup(eErr, sErr);
    if (IsConnected())
        NerAssertReport(__FILE__, __LINE__, 0, u"!IsConnected()", 1);
    ::fcntl(hAccepted, F_SETFD, FD_CLOEXEC);
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        m_hSocket = hAccepted;
    }
    m_sHost = NerSocketAddressToText(pPeer, nPeerLength, false);
    SetTimeouts(sendTimeout, recvTimeout);
}

// --- closing ---------------------------------------------------------------------------------------

void NerSocket::CloseHandle(bool bHard) {
    if (m_hSocket == -1)
        return;
    // The graceful way: the end of sending is announced first, then the peer's remaining data is
    // drained. A stop that was already requested skips all of it.
    if (!bHard && !m_bCloseStopped.load()) {
        ::shutdown(m_hSocket, SHUT_WR);
        // What the peer sent and nobody read (a body refused before it was read) is taken and
        // dropped until the peer closes too: a close over unread bytes resets the connection,
        // and the reset can discard the last answer before the peer has read it. Bounded in
        // time and bytes, since the peer decides how long it goes on sending.
        constexpr size_t kDrainCap = 1 << 20;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(9);
        char scratch[4096];
        size_t drained = 0;
        m_bInBlockingCall.store(true);
        // Set before the stop is looked at, and the stop sets its flag before it looks at this
        // one: either the loop sees the stop or the stop wakes the loop's wait.
        m_bDraining.store(true);
        // Ends at 1 MiB, after 9 seconds in total, when the peer closes, on an error or on a stop.
        // The cap is tested before each read, so up to one scratch buffer less a byte can go
        // beyond it.
        while (drained < kDrainCap && !m_bCloseStopped.load()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd pfd{m_hSocket, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                break;
            // MSG_DONTWAIT keeps a wrong readiness report from blocking here past the deadline; a
            // result of 0 means the peer has closed.
            const ssize_t n = ::recv(m_hSocket, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n <= 0)
                break;
            drained += static_cast<size_t>(n);
        }
        m_bDraining.store(false);
        m_bInBlockingCall.store(false);
        if (!m_bCloseStopped.load())
            ::shutdown(m_hSocket, SHUT_RDWR);
    }
    // A connection whose user was stopped is not waited for: whoever stopped it wants it gone,
    // and its peer is told so at once.
    if (bHard || m_bCloseStopped.load()) {
        // Linger switched on with zero seconds makes close drop unsent data and send a reset
        // instead of an orderly end.
        linger off{1, 0};
        ::setsockopt(m_hSocket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }
    // Closing and setting -1 form one step under the lock. Another thread could otherwise shut
    // down a number that the system has already given to a different file.
    std::lock_guard<std::mutex> guard(m_handleLock);
    ::close(m_hSocket);
    m_hSocket = -1;
}

void NerSocket::Close(bool bHard) {
    // The TLS shutdown comes first because it may still need the open connection. Reset frees the
    // TLS object if it is still there.
    if (m_bTls && m_pTls != nullptr)
        ShutdownTls();
    CloseHandle(bHard);
}

void NerSocket::AbortBlockingCall() {
    // Without a blocking call there is nothing to wake, and m_bAbortGuard lets a piece of work
    // forbid the abort; in both cases the request is dropped.
    if (!m_bInBlockingCall.load() || m_bAbortGuard.load())
        return;
    // A call blocks, so it is another thread's, also when no owner was recorded (an accepted
    // socket whose serving thread has not recorded itself): only the owner closes. A handle
    // closed here could be reused by another open before the owner's call returns, and the owner
    // would then act on a stranger's file.
    if (m_nOwnerThread.load() != NerGetCurrentThreadId()) {
        std::lock_guard<std::mutex> guard(m_handleLock);
        if (m_hSocket != -1) {
            // Set before the shutdown, so the woken owner finds the flag when it asks Aborted and
            // reports an interruption.
            m_bAborted.store(true);
            ::shutdown(m_hSocket, SHUT_RDWR);
        }
        return;
    }
    // On the owner's own thread no other call can be using the handle, so the full close runs at
    // once.
    Close(true);
}

// Unlike AbortBlockingCall this does not ask whether a call is blocked: the flag also fails the
// owner's next check. The handle stays open for the owner to close.
void NerSocket::EndFromAnotherThread() {
    std::lock_guard<std::mutex> guard(m_handleLock);
    if (m_hSocket == -1)
        return;
    m_bAborted.store(true);
    ::shutdown(m_hSocket, SHUT_RDWR);
}

void NerSocket::StopGracefulClose() {
    // Works for closes to come as well: until the next Reset, CloseHandle skips the drain and
    // resets the connection even when called with bHard false.
    m_bCloseStopped.store(true);
    std::lock_guard<std::mutex> guard(m_handleLock);
    // The end of reading wakes the drain's wait; the owner then closes the handle itself.
    if (m_hSocket != -1 && m_bDraining.load())
        ::shutdown(m_hSocket, SHUT_RD);
}

void NerSocket::MoveTo(NerSocket& target) {
    if (&target == this)
        return;
    // Must run before the locks are taken: it closes the target's old connection, and CloseHandle
    // locks m_handleLock itself, which a std::mutex does not allow twice.
    target.Reset();
    // Bytes waiting in the send buffer are not moved, so the caller has to flush before the
    // hand-over.
    if (m_send_buf_ix != 0)
        NerAssertReport(__FILE__, __LINE__, 0, u"m_send_buf_ix == 0", 1);
    {
        // scoped_lock takes both locks without risk of deadlock when two threads move in opposite
        // directions.
        std::scoped_lock guard(m_handleLock, target.m_handleLock);
        target.m_hSocket = m_hSocket;
        m_hSocket = -1;
    }
    target.m_bNonBlocking = m_bNonBlocking;
    m_bNonBlocking = false;
    target.m_peerAddress = m_peerAddress;
    m_peerAddress.Clear();
    target.m_sHost = m_sHost;
    m_sHost.Empty();
    target.m_sAddressText = m_sAddressText;
    m_sAddressText.Empty();
    target.m_nPort = m_nPort;
    m_nPort = 0;
    target.m_bTls = m_bTls;
    m_bTls = false;
    target.m_bIPv6Allowed = m_bIPv6Allowed;
    m_bIPv6Allowed = false;
    // The TLS object changes hands without a count, so the source must forget it; otherwise both
    // objects would free it in Reset.
    target.m_pTls = m_pTls;
    m_pTls = nullptr;
    target.m_pTlsContext = m_pTlsContext;
    m_pTlsContext = nullptr;
    target.m_bStoresSessions = m_bStoresSessions;
    m_bStoresSessions = false;
    // The counters are copied and stay in the source too. The time-out fields, the progress object
    // and the owner thread are not carried over: the target keeps the values Reset gave it.
    target.m_nBytesSent = m_nBytesSent;
    target.m_nBytesReceived = m_nBytesReceived;
}

// --- options ----------------------------------------------------------------------------------------

void NerSocket::SetTimeouts(int sendTimeout, int recvTimeout) {
    m_nSendTimeout = sendTimeout;
    m_nRecvTimeout = recvTimeout;
    const int on = 1;
    ::setsockopt(m_hSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetRecvTimeout(recvTimeout);
    timeval tv{sendTimeout, 0};
    ::setsockopt(m_hSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Changes the kernel's value but not m_nRecvTimeout, so the next ApplyRecvTimeout computes from
// the stored fields and overrides it.
void NerSocket::SetRecvTimeout(int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool NerSocket::SetBlocking(bool bBlocking, DWORD& eErr, CStringW& sErr) {
    // The flags are read first so that just O_NONBLOCK changes and the others survive.
    const int flags = ::fcntl(m_hSocket, F_GETFL);
    if (flags < 0 ||
        ::fcntl(m_hSocket, F_SETFL, bBlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) != 0)
        return NerSocketErrnoText(errno, "setting blocking mode", GetPeerText(), eErr, sErr);
    m_bNonBlocking = !bBlocking;
    // In non-blocking mode a TLS write may finish in part and be repeated from another buffer
    // address; in blocking mode a read goes on over records that carry no application data.
    // SSL_set_mode adds bits and does not clear earlier ones.
    if (m_bTls && m_pTls != nullptr)
        SSL_set_mode(m_pTls, bBlocking
                                 ? SSL_MODE_AUTO_RETRY
                                 : (SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER));
    return true;
}

// The order matters on failure: when the buffer size is refused, TCP_NODELAY is left as it was.
bool NerSocket::SetSendBufferAndNoDelay(int size, bool bNoDelay, DWORD& eErr, CStringW& sErr) {
    if (::setsockopt(m_hSocket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        return NerSocketErrnoText(errno, "setting SO_SNDBUF option", GetPeerText(), eErr, sErr);
    const int noDelay = bNoDelay ? 1 : 0;
    if (::setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0)
        return NerSocketErrnoText(errno, "setting TCP_NODELAY option", GetPeerText(), eErr, sErr);
    return true;
}

// Caps the data the kernel holds but has not sent: the socket counts as writable again once less
// than this is waiting. It is a tuning aid, so a failure is not reported.
void NerSocket::LimitUnsentBytes(int bytes) {
    ::setsockopt(m_hSocket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
}

// Linux doubles a requested size for its own bookkeeping, so 65536 set above reads back as 131072
// if the system limit allows it.
bool NerSocket::GetSendBufferSize(int& size, DWORD& eErr, CStringW& sErr) {
    socklen_t length = sizeof size;
    if (::getsockopt(m_hSocket, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0)
        return NerSocketErrnoText(errno, "getting SO_SNDBUF option", GetPeerText(), eErr, sErr);
    return true;
}

bool NerSocket::GetSockName(NerSocketAddress& address, DWORD& eErr, CStringW& sErr) {
    address.Clear();
    // Goes in as the room available and comes back as the length of the address, which differs
    // between IPv4 and IPv6.
    socklen_t length = sizeof address.m_storage;
    if (::getsockname(m_hSocket, address.Get(), &length) != 0)
        return NerSocketErrnoText(errno, "getting sockname", GetPeerText(), eErr, sErr);
    address.m_nLength = length;
    return true;
}

} // namespace NER
