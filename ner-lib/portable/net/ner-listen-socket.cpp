#include "portable/net/ner-listen-socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "portable/net/ner-address.h"
#include "portable/net/ner-socket-util.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-thread.h"
#include "platform/errors.h"

namespace NER {

namespace {

bool SocketFail(int err, const char* op, const CStringW& where, DWORD& eErr, CStringW& sErr) {
    return NerSocketErrnoText(err, op, where, eErr, sErr);
}

// The accept wait's slice: a stop is seen within it.
constexpr int kWaitSliceSeconds = 5;

} // namespace

void NerListenSocket::Reset() {
    m_hSocket.store(-1);
    m_address = sockaddr_in6{};
    m_nAddressLength = 0;
    m_pProgress = nullptr;
    m_nOwnerThread.store(0);
    m_bAccepting.store(false);
    m_bStopped.store(false);
}

CStringW NerListenSocket::GetAddressText() const {
    return u"at " + CStringW(NerSocketAddressToText(reinterpret_cast<const sockaddr*>(&m_address),
                                                    sizeof m_address, true));
}

bool NerListenSocket::StopRequested(DWORD& eErr, CStringW& sErr) {
    return m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr);
}

bool NerListenSocket::Listen(const sockaddr* pAddress, int nLength, ICopyProgress* pProgress, DWORD& eErr,
                             CStringW& sErr) {
    if (!NerSocketsStartup(eErr, sErr))
        return false;
    m_nOwnerThread.store(NerGetCurrentThreadId());
    m_pProgress = pProgress;
    m_bStopped.store(false);
    auto fail = [&]() {
        Close();
        return false;
    };
    for (int pass = 1; pass <= 2; ++pass) {
        const int fd = ::socket(pAddress->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return SocketFail(errno, "creating socket", GetAddressText(), eErr, sErr), fail();
        m_hSocket.store(fd);
        // SO_REUSEADDR never lets two sockets listen on one port here; it lets a listener take
        // a port whose earlier connections linger in TIME_WAIT, which a server restarting after
        // it closed its own connections first always leaves behind. Both ends must carry it, so
        // the first try sets it too.
        {
            const int one = 1;
            if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
                return SocketFail(errno, "setting bind option", GetAddressText(), eErr, sErr), fail();
        }
        // An IPv6 socket serves IPv6 alone: the IPv4 address of the same port stays another
        // socket's to bind.
        if (pAddress->sa_family == AF_INET6) {
            const int one = 1;
            if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
                return SocketFail(errno, "setting bind option", GetAddressText(), eErr, sErr), fail();
        }
        m_address = sockaddr_in6{};
        const int stored = nLength < static_cast<int>(sizeof m_address) ? nLength : sizeof m_address;
        std::memcpy(&m_address, pAddress, static_cast<size_t>(stored));
        m_nAddressLength = nLength;
        if (::bind(fd, pAddress, static_cast<socklen_t>(nLength)) == 0) {
            if (::listen(fd, kNerListenBacklog) == 0) {
                // For port 0 the address keeps the port the system chose: accepted sockets and
                // error texts name the real listening port.
                socklen_t length = sizeof m_address;
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&m_address), &length);
                return true;
            }
            return SocketFail(errno, "calling listen", GetAddressText(), eErr, sErr), fail();
        }
        const int err = errno;
        if (pass == 1 && err == EADDRINUSE) {
            SocketFail(err, "binding socket", GetAddressText(), eErr, sErr);
            m_hSocket.store(-1);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            if (m_pProgress != nullptr)
                m_pProgress->Message(2, u"Port is used, turn on SO_REUSEADDR");
            continue;
        }
        if (pass == 2) {
            DWORD eSecond = 0;
            CStringW sSecond;
            SocketFail(err, "binding socket", GetAddressText(), eSecond, sSecond);
            sErr += u"; 2nd try: " + sSecond;
            return fail();
        }
        return SocketFail(err, "binding socket", GetAddressText(), eErr, sErr), fail();
    }
    return fail();
}

bool NerListenSocket::WaitForConnection(int nWaitLimit, DWORD& eErr, CStringW& sErr) {
    for (int waited = 0;; waited += kWaitSliceSeconds) {
        if (waited >= nWaitLimit)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"accept is waiting too long");
        pollfd entry{m_hSocket.load(), POLLIN, 0};
        const int n = ::poll(&entry, 1, kWaitSliceSeconds * 1000);
        const int err = errno;
        if (StopRequested(eErr, sErr))
            return false;
        if (n < 0 && err != EINTR)
            return SocketFail(err, "accepting conn", GetAddressText(), eErr, sErr);
        if (n > 0)
            return true;
    }
}

bool NerListenSocket::Accept(NerSocket& target, int nWaitLimit, int sendTimeout, int recvTimeout, DWORD& eErr,
                             CStringW& sErr) {
    target.Reset();
    // The thread that accepts is the one that closes; a stopper on any other thread only shuts
    // the handle down.
    m_nOwnerThread.store(NerGetCurrentThreadId());
    if (StopRequested(eErr, sErr))
        return false;
    if (nWaitLimit > 0 && !WaitForConnection(nWaitLimit, eErr, sErr))
        return false;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    // The flag goes up before the last stop check: a stopper that sets the stop after that check
    // sees the flag and shuts the handle down, so the accept below cannot block past a stop.
    m_bAccepting.store(true);
    int fd = -1;
    int err = 0;
    if (!StopRequested(eErr, sErr) && !m_bStopped.load()) {
        do {
            fd = ::accept4(m_hSocket.load(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
            err = errno;
        } while (fd < 0 && err == EINTR && !m_bStopped.load());
    }
    m_bAccepting.store(false);
    if (m_bStopped.load()) {
        if (fd >= 0)
            ::close(fd);
        // The stopper only shut the handle down; closing it is the owner's part.
        const int old = m_hSocket.exchange(-1);
        if (old != -1)
            ::close(old);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"not accepting on closed listen socket");
    }
    if (StopRequested(eErr, sErr)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (fd < 0)
        return SocketFail(err, "accepting connection", GetAddressText(), eErr, sErr);
    target.Attach(fd, reinterpret_cast<sockaddr*>(&peer), peerLength, sendTimeout, recvTimeout);
    target.SetFirstDataRecvTimeout(static_cast<uint32_t>(recvTimeout));
    target.SetServerConnectionMark(true);
    if (m_address.sin6_family != AF_INET && m_address.sin6_family != AF_INET6)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Bad protocol in accept");
    if (target.m_nPort != 0)
        NerAssertReport(__FILE__, __LINE__, 0, u"m_nPort==0", 1);
    target.m_nPort = ntohs(m_address.sin6_port);
    return true;
}

bool NerListenSocket::AcceptNew(NerSocket*& pNew, int nWaitLimit, int sendTimeout, int recvTimeout,
                                DWORD& eErr, CStringW& sErr) {
    pNew = new NerSocket();
    if (Accept(*pNew, nWaitLimit, sendTimeout, recvTimeout, eErr, sErr))
        return true;
    delete pNew;
    pNew = nullptr;
    return false;
}

bool NerListenSocket::GetSockName(sockaddr_in& address, DWORD& eErr, CStringW& sErr) {
    address = sockaddr_in{};
    socklen_t length = sizeof address;
    if (::getsockname(m_hSocket.load(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Close();
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot get sockname");
    }
    return true;
}

void NerListenSocket::Close() {
    const int old = m_hSocket.exchange(-1);
    if (old != -1) {
        ::shutdown(old, SHUT_RDWR);
        ::close(old);
    }
    Reset();
}

void NerListenSocket::StopAccept() {
    const DWORD owner = m_nOwnerThread.load();
    if (owner != 0 && owner != NerGetCurrentThreadId()) {
        // The stop stands even when no accept runs yet: an accept thread that has not reached
        // its accept sees the flag there, since it raises its own flag before it looks (and a
        // stopper that comes after that sees the accepting flag and shuts the handle down).
        m_bStopped.store(true);
        if (!m_bAccepting.load())
            return;
        const int fd = m_hSocket.load();
        if (fd != -1)
            ::shutdown(fd, SHUT_RDWR);
        return;
    }
    if (m_bAccepting.load())
        Close();
}

} // namespace NER
