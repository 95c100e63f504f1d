// NerListenSocket: the listening end of the socket servers (and of active-mode data
// connections). It binds and listens on an IPv4 or an IPv6 address (IPv6 only, never both) with
// SO_REUSEADDR (so a restarted server rebinds over its own connections in TIME_WAIT), trying a
// second time when the port is in use, and accepts one connection at a time into a NerSocket.
//
// An accepted socket keeps the server's receive time-out for every read, its first read too
// (a slow client cannot hold a serving thread for the longer client-side time-out), and carries
// the server-connection mark the HTTP head reader reads.
//
// Threads: one thread (the owner, which called Listen) accepts and closes. StopAccept is the one
// call for another thread: it shuts the listening socket down, which wakes a blocked accept;
// the owner then closes the handle itself, so a handle number is never closed under a thread
// that still waits on it.
#pragma once

#include <atomic>
#include <cstdint>

#include <netinet/in.h>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class NerSocket;

constexpr int kNerListenBacklog = 8192;

class NerListenSocket {
public:
    NerListenSocket() { Reset(); }
    ~NerListenSocket() { Close(); }
    NerListenSocket(const NerListenSocket&) = delete;
    NerListenSocket& operator=(const NerListenSocket&) = delete;

    void Reset();
    // Binds (a second time with SO_REUSEADDR when the port is in use) and listens.
    bool Listen(const sockaddr* pAddress, int nLength, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
    // Waits for a connection (wait limit in seconds, 0: no limit) and attaches it to the target.
    bool Accept(NerSocket& target, int nWaitLimit, int sendTimeout, int recvTimeout, DWORD& eErr,
                CStringW& sErr);
    // The same into a socket made on the heap; null on failure.
    bool AcceptNew(NerSocket*& pNew, int nWaitLimit, int sendTimeout, int recvTimeout, DWORD& eErr,
                   CStringW& sErr);
    // The address bound to (the port the system chose for port 0).
    bool GetSockName(sockaddr_in& address, DWORD& eErr, CStringW& sErr);
    void Close();
    // For another thread: ends an accept in progress; nothing while none runs.
    void StopAccept();
    // "at <address>:<port>", the where of this socket's error texts.
    CStringW GetAddressText() const;

    bool IsClosed() const { return m_hSocket.load() == -1; }
    void SetProgress(ICopyProgress* pProgress) { m_pProgress = pProgress; }
    int GetHandle() const { return m_hSocket.load(); }

private:
    bool StopRequested(DWORD& eErr, CStringW& sErr);
    bool WaitForConnection(int nWaitLimit, DWORD& eErr, CStringW& sErr);

    std::atomic<int> m_hSocket{-1};
    sockaddr_in6 m_address{}; // room for either family; the port lies at the same place in both
    int32_t m_nAddressLength = 0;
    ICopyProgress* m_pProgress = nullptr;
    std::atomic<DWORD> m_nOwnerThread{0};
    std::atomic<bool> m_bAccepting{false};
    std::atomic<bool> m_bStopped{false}; // StopAccept shut the handle down under the accept
};

} // namespace NER

using NER::kNerListenBacklog;
using NER::NerListenSocket;
