// The socket-server framework: TCP servers on threads of their own, in a tree.
//
//   - NerServerTreeRoot owns the list of accept servers, receives every message of the tree
//     through one log callback, and is the progress sink through which a stop reaches every
//     thread and socket of the tree.
//   - NerAcceptServer runs one thread ("thread-A"). A listening one binds a port (fixed,
//     loopback-only or dynamic) and accepts connections within its connection limit; one
//     without a port is a worker thread whose loop a derived class supplies.
//   - NerConnectServer serves one accepted connection on a thread of its own ("thread-C"): it
//     tells TLS from plain text by the client's first byte, then hands the connection to the
//     derived class's ThreadFunc, which answers requests with NerServerTxn.
//
// The classes do nothing useful by themselves: derived classes override ThreadFunc and
// AcceptFork. Derived objects are made on the heap; each thread deletes its own server when it
// ends. An owner builds the tree, calls BindAll and StartAll, and ends it with StopAll and
// WaitAll before destroying the root.
//
// A stop holds until WaitAll has seen the tree empty: while it holds, nothing takes it back (a
// ResetStop from a request handler, the start of a server), and a server added and started in
// that time (a receiver that a registration under way starts) is stopped at once. So a stop sent
// while the servers start reaches those that started before it and those that start after it.
//
// Past its connection limit an accept server refuses the next connection (accepted and reset
// at once) rather than leaving it in the backlog, and stays up. What a client that has not
// logged in can hold is bounded apart: the connections of one address that have not logged in
// (m_nMaxPerAddress), all connections that have not logged in (the limit less the slots kept for
// connections that have, m_nReservedForLoggedIn), and the time each request head of such a
// connection may take, its TLS handshake included (m_nHeadSeconds). A connection counts as
// logged in once its handler says so on its socket (NerSocket::MarkLoggedIn); a newcomer past
// one of these bounds is reset at once, and a head that takes too long ends its connection.
// Addresses are counted as NerPeerGroupKey groups them (an IPv6 client by its /64). While every
// slot for connections that have not logged in is taken, a newcomer whose address holds fewer of
// them than the address holding the most is admitted in place of that address's oldest one.
//
// Threads and locks: the owner's thread binds, starts, stops and waits; one accept thread per
// started server; one thread per connection, each inside the crash guard with the system's
// thread stack (at least 1 MB). The root's lock guards its list, each accept server's lock its
// connections; the order is root, then accept server. The connection state table has a lock of
// its own, never held with another. A stop from another thread only shuts sockets down; each
// socket's own thread closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "portable/net/ner-listen-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "platform/types.h"

namespace NER {

class NerAcceptServer;
class NerConnectServer;
class NerSocket;
class NerSslServerParams;
class NerThread;

// What a connection is doing, for the server program's statistics page. The framework writes
// the state ("InitSense", "InitSSL", "InitPlain", "NoSocket"), the peer and both times; the
// rest is the handler's.
struct NerConnState {
    CStringA m_sState;
    CStringA m_sText2;
    CStringA m_sPeer;
    CStringA m_sText4;
    CStringA m_sText5;
    CStringA m_sText6;
    CStringA m_sText7;
    time_t m_tStart = 0;
    time_t m_tLast = 0;
    uint32_t m_nNumber = 0;
};

// Running connection threads of the process.
extern std::atomic<int32_t> NerConnThreadCount;
// Connection states by thread id, under NerConnStateLock.
CNerCriticalSection& NerConnStateLock();
std::map<DWORD, NerConnState>& NerConnStateTable();

class NerServerTreeRoot : public ICopyProgress {
public:
    using LogCallback = std::function<void(int nLevel, const CStringA& sText)>;

    NerServerTreeRoot() = default;
    ~NerServerTreeRoot() override;

    bool OnProgress(LONGLONG nBytesDone, int flags, DWORD& eErr, CStringW& sErr) override;
    void NotifyFileChanged(const CStringW& sPath) override;
    void Message(int level, const CStringW& sText) override;
    // Does nothing while a stop holds (see the file comment).
    void ResetStop() override;

    void AddServer(NerAcceptServer* pServer);
    // Binds every server with a port or the dynamic switch. With bContinueOnError a failure is
    // logged and that server's port becomes 0.
    bool BindAll(bool bContinueOnError, DWORD& eErr, CStringW& sErr);
    bool StartAll(DWORD& eErr, CStringW& sErr);
    void StopAll(const CStringW& sWho);
    // Returns once every accept thread has removed its server; from then on the tree may start
    // anew.
    void WaitAll();
    // StopAll has been called and WaitAll has not yet seen the tree empty.
    bool IsStopping() const { return m_bStopping.load(); }
    // Takes out and deletes the servers whose thread never started (a start that failed before
    // or during StartAll): only a thread removes its server, so WaitAll would wait for them for
    // ever. Servers that run are left to their stop.
    void DropUnstarted();
    void Log(int nLevel, const CStringA& sText);
    size_t GetServerCount();

    CNerCriticalSection& GetLock() { return m_lock; }
    void RemoveServer(NerAcceptServer* pServer);
    // Calls fn for every server in the order of registration, under the list's lock: a server
    // seen there has not yet left the tree (fn must not add or remove servers).
    void ForEachServer(const std::function<void(NerAcceptServer*)>& fn);

    uint32_t m_nLogLevel = 4;              // the owner's; the framework reads it for the dumps alone
    void (*m_pSecondCallback)() = nullptr; // the owner's; never called here
    LogCallback m_logCallback;

private:
    friend class NerAcceptServer;
    // The stop's start and end and every reset are taken under m_csStop, never held with
    // another lock but the stop control's own: a reset can never fall between the flag and
    // the request it guards.
    std::atomic<bool> m_bStopping{false};
    CNerCriticalSection m_csStop;
    std::vector<NerAcceptServer*> m_servers;
    CNerCriticalSection m_lock;
};

// The level of the dumps of every request and answer the servers handle: above what a program
// logs by default (4), so that they cost nothing unless the owner's level asks for them.
constexpr int kNerServerDumpLevel = 5;
// Whether the sink takes the dumps: a tree root when its owner's level reaches theirs, any
// other sink always.
bool NerServerDumpsWanted(ICopyProgress* pSink);

class NerAcceptServer {
public:
    explicit NerAcceptServer(const CStringA& sName);
    virtual ~NerAcceptServer();
    NerAcceptServer(const NerAcceptServer&) = delete;
    NerAcceptServer& operator=(const NerAcceptServer&) = delete;

    virtual bool ThreadFunc(DWORD& eErr, CStringW& sErr);
    // Makes the connection server for an accepted socket, which it owns from then on.
    virtual bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr);
    virtual void Stop();

    bool Bind(DWORD& eErr, CStringW& sErr);
    bool Start(DWORD& eErr, CStringW& sErr);
    // The accept loop a listening server's ThreadFunc runs; returns when the server is to end.
    bool AcceptLoop(DWORD& eErr, CStringW& sErr);

    NerServerTreeRoot* GetServerTreeRoot() const { return m_pRoot; }
    void Log(int nLevel, const CStringA& sText);
    int GetConnectionCount() const { return m_nConnectionCount.load(); }

    NerThread* m_pThread = nullptr;
    NerListenSocket m_listenSocket;
    const NerSslServerParams* m_pSslParams = nullptr;
    void* m_pUserContext = nullptr;
    CStringA m_sName;
    CNerCriticalSection m_lock;
    std::vector<NerConnectServer*> m_connections;
    NerServerTreeRoot* m_pRoot = nullptr;
    uint32_t m_nPort = 0;
    bool m_bDynamicPort = false;
    bool m_bLoopbackOnly = false;
    CStringA m_sBindAddress;
    uint32_t m_nSendTimeout = 30;
    uint32_t m_nRecvTimeout = 30;
    int32_t m_nMaxConnections = 9999;
    // 0 for each: no such bound (see the file comment).
    int32_t m_nMaxPerAddress = 0;
    int32_t m_nReservedForLoggedIn = 0;
    int32_t m_nHeadSeconds = 0;
    bool m_bKeepAwake = false;

    // The connection server's side of the list, under m_lock.
    void AddConnection(NerConnectServer* pConnection);
    void RemoveConnection(NerConnectServer* pConnection);
    // The body of the accept thread.
    bool RunThread();

private:
    // At the limit: a connection that arrives within the wait is accepted and reset at once.
    void RefuseWhileFull();
    // False (and logged, at most once a second) when the accepted socket is past a bound for
    // connections that have not logged in.
    bool AdmitGuest(const NerSocket& accepted);
    std::atomic<int> m_nConnectionCount{0};
    time_t m_tLastRefusalLine = 0;
    int32_t m_nRefusalsUnlogged = 0;
};

class NerConnectServer {
public:
    NerConnectServer(const CStringA& sName, NerAcceptServer* pAcceptServer);
    virtual ~NerConnectServer();
    NerConnectServer(const NerConnectServer&) = delete;
    NerConnectServer& operator=(const NerConnectServer&) = delete;

    virtual bool ThreadFunc(DWORD& eErr, CStringW& sErr);
    // From another thread: aborts a socket call in progress.
    virtual void Stop();

    // Takes the socket and starts the connection thread.
    bool Start(NerSocket* pSocket, DWORD& eErr, CStringW& sErr);
    // Peeks at the first byte: 0x16, 0x17 or 0x80 start server TLS; anything else stays plain.
    bool SenseTls(DWORD& eErr, CStringW& sErr);

    NerServerTreeRoot* GetServerTreeRoot() const { return m_pAcceptServer->GetServerTreeRoot(); }
    void Log(int nLevel, const CStringA& sText);

    // The body of the connection thread.
    bool RunThread();

    CStringA m_sName;
    NerThread* m_pThread = nullptr;
    NerAcceptServer* m_pAcceptServer;
    NerSocket* m_pSocket = nullptr;
    const NerSslServerParams* m_pSslParams = nullptr;
    void* m_pUserContext = nullptr;
    // The peer's address as the connection was accepted, and the group the per-address bounds
    // count it in (NerPeerGroupKey); set before the thread starts.
    CStringA m_sPeerAddress;
    CStringA m_sPeerGroup;
    // Its accept server ended it to make room for another client's (set under the server's
    // lock): it no longer counts against the bounds while its thread ends.
    std::atomic<bool> m_bEvicted{false};
};

} // namespace NER

using NER::NerAcceptServer;
using NER::NerConnectServer;
using NER::NerConnState;
using NER::NerConnStateLock;
using NER::NerConnStateTable;
using NER::NerConnThreadCount;
using NER::NerServerTreeRoot;
