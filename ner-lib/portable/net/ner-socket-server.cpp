#include "portable/net/ner-socket-server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <optional>

#include "portable/net/ner-address.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"
#include "portable/system/ner-time.h"
#include "platform/sleepinhibit.h"

namespace NER {

std::atomic<int32_t> NerConnThreadCount{0};

// Never destroyed: a connection thread of a server that was not stopped may still end while
// the process exits.
CNerCriticalSection& NerConnStateLock() {
    static auto* lock = new CNerCriticalSection();
    return *lock;
}

std::map<DWORD, NerConnState>& NerConnStateTable() {
    static auto* table = new std::map<DWORD, NerConnState>();
    return *table;
}

namespace {

CStringA Narrow(const CStringW& text) {
    return NerWideToUtf8(text);
}

// How long the accept loop waits per pass while its connections are at the limit.
constexpr int kFullWaitMs = 2000;

unsigned AcceptThreadProc(void* pArg) {
    auto* server = static_cast<NerAcceptServer*>(pArg);
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, true);
    const bool ok = server->RunThread();
    NerThreadCrashGuardLeave(guard);
    return ok ? 0 : 1;
}

unsigned ConnectionThreadProc(void* pArg) {
    auto* server = static_cast<NerConnectServer*>(pArg);
    NerConnThreadCount.fetch_add(1);
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, true);
    const bool ok = server->RunThread();
    NerThreadCrashGuardLeave(guard);
    NerConnThreadCount.fetch_sub(1);
    return ok ? 0 : 1;
}

bool ThreadStartFailed(const CStringA& sName, const CStringW& sThreadErr, DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindGeneral,
                   u"Cannot create server thread: " + NerUtf8ToWide(sName) + u": " + sThreadErr);
}

} // namespace

// --- the root ------------------------------------------------------------------------------------------

NerServerTreeRoot::~NerServerTreeRoot() {
    CNerLockGuard guard(&m_lock);
    m_servers.clear();
}

bool NerServerTreeRoot::OnProgress(LONGLONG, int, DWORD&, CStringW&) {
    return true;
}

void NerServerTreeRoot::NotifyFileChanged(const CStringW&) {}

void NerServerTreeRoot::ResetStop() {
    CNerLockGuard guard(&m_csStop);
    if (!m_bStopping.load())
        ICopyProgress::ResetStop();
}

void NerServerTreeRoot::Message(int level, const CStringW& sText) {
    Log(level, Narrow(sText));
}

bool NerServerDumpsWanted(ICopyProgress* pSink) {
    if (pSink == nullptr)
        return false;
    const auto* root = dynamic_cast<const NerServerTreeRoot*>(pSink);
    return root == nullptr || root->m_nLogLevel >= static_cast<uint32_t>(kNerServerDumpLevel);
}

void NerServerTreeRoot::Log(int nLevel, const CStringA& sText) {
    if (m_logCallback)
        m_logCallback(nLevel, sText);
}

void NerServerTreeRoot::AddServer(NerAcceptServer* pServer) {
    CNerLockGuard guard(&m_lock);
    pServer->m_pRoot = this;
    m_servers.push_back(pServer);
}

void NerServerTreeRoot::ForEachServer(const std::function<void(NerAcceptServer*)>& fn) {
    CNerLockGuard guard(&m_lock);
    for (NerAcceptServer* server : m_servers)
        fn(server);
}

void NerServerTreeRoot::RemoveServer(NerAcceptServer* pServer) {
    CNerLockGuard guard(&m_lock);
    auto it = std::find(m_servers.begin(), m_servers.end(), pServer);
    if (it == m_servers.end()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"server in the root's list", 1);
        return;
    }
    m_servers.erase(it);
}

size_t NerServerTreeRoot::GetServerCount() {
    CNerLockGuard guard(&m_lock);
    return m_servers.size();
}

bool NerServerTreeRoot::BindAll(bool bContinueOnError, DWORD& eErr, CStringW& sErr) {
    Log(2, "Binding All Servers");
    CNerLockGuard guard(&m_lock);
    for (NerAcceptServer* server : m_servers) {
        if (server->m_nPort == 0 && !server->m_bDynamicPort)
            continue;
        DWORD eBind = 0;
        CStringW sBind;
        if (server->Bind(eBind, sBind))
            continue;
        if (!bContinueOnError) {
            eErr = eBind;
            sErr = sBind;
            return false;
        }
        CStringA line;
        line.Format("Binding on port %d: %s", static_cast<int>(server->m_nPort), Narrow(sBind));
        Log(0, line);
        server->m_nPort = 0;
        server->m_bDynamicPort = false;
    }
    return true;
}

bool NerServerTreeRoot::StartAll(DWORD& eErr, CStringW& sErr) {
    Log(2, "Starting All Servers");
    CNerLockGuard guard(&m_lock);
    // A server whose thread ends at once removes itself from the list under this lock, so the
    // list is walked over a copy.
    const std::vector<NerAcceptServer*> servers = m_servers;
    for (NerAcceptServer* server : servers)
        if (!server->Start(eErr, sErr))
            return false;
    return true;
}

void NerServerTreeRoot::StopAll(const CStringW& sWho) {
    Log(2, "Stopping All Servers");
    {
        CNerLockGuard stop(&m_csStop);
        m_bStopping.store(true);
        RequestStop(false, Narrow(sWho));
    }
    CNerLockGuard guard(&m_lock);
    for (NerAcceptServer* server : m_servers)
        server->Stop();
}

void NerServerTreeRoot::WaitAll() {
    for (int tick = 0;;) {
        size_t count = 0;
        {
            // Under the list's lock: a server that a running one adds is in the list before the
            // adding one has gone, so an empty list means nothing is left to start another.
            CNerLockGuard guard(&m_lock);
            count = m_servers.size();
            if (count == 0) {
                CNerLockGuard stop(&m_csStop);
                m_bStopping.store(false);
                return;
            }
        }
        if (tick++ % 20 == 0) {
            CStringA line;
            line.Format("Root waits for %d threads", static_cast<int>(count));
            Log(0, line);
        }
        NerSleepMs(50);
    }
}

void NerServerTreeRoot::DropUnstarted() {
    std::vector<NerAcceptServer*> unstarted;
    {
        CNerLockGuard guard(&m_lock);
        for (auto it = m_servers.begin(); it != m_servers.end();) {
            if ((*it)->m_pThread == nullptr) {
                unstarted.push_back(*it);
                it = m_servers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (NerAcceptServer* server : unstarted)
        delete server;
}

// --- the accept server -------------------------------------------------------------------------------

NerAcceptServer::NerAcceptServer(const CStringA& sName) : m_sName(sName) {}

NerAcceptServer::~NerAcceptServer() {
    delete m_pThread;
    m_pThread = nullptr;
    CNerLockGuard guard(&m_lock);
    m_connections.clear();
    guard.Unlock();
    m_listenSocket.Close();
}

bool NerAcceptServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindGeneral, u"ThreadFunc not implemented");
}

bool NerAcceptServer::AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) {
    delete pSocket;
    return NerFail(eErr, sErr, kNerErrKindGeneral, u"AcceptFork not implemented");
}

void NerAcceptServer::Log(int nLevel, const CStringA& sText) {
    if (m_pRoot != nullptr)
        m_pRoot->Log(nLevel, sText);
}

void NerAcceptServer::AddConnection(NerConnectServer* pConnection) {
    CNerLockGuard guard(&m_lock);
    m_connections.push_back(pConnection);
    m_nConnectionCount.fetch_add(1);
}

void NerAcceptServer::RemoveConnection(NerConnectServer* pConnection) {
    CNerLockGuard guard(&m_lock);
    auto it = std::find(m_connections.begin(), m_connections.end(), pConnection);
    if (it == m_connections.end()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"connection in the server's list", 1);
        return;
    }
    m_connections.erase(it);
    m_nConnectionCount.fetch_sub(1);
}

bool NerAcceptServer::Bind(DWORD& eErr, CStringW& sErr) {
    if (m_nPort == 0 && !m_bDynamicPort)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot accept on null port");
    NerSocketAddress address;
    CStringA text;
    if (m_bLoopbackOnly || m_sBindAddress.IsEmpty()) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(m_bLoopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        any.sin_port = htons(static_cast<uint16_t>(m_nPort));
        address.Set(reinterpret_cast<const sockaddr*>(&any), sizeof any);
        text = m_bLoopbackOnly ? "LOCAL" : "ANY";
    } else {
        // An address that cannot be read is refused: binding what it was guessed to mean would
        // listen somewhere the owner did not ask for, or nowhere, while the log says it listens.
        if (!NerParseListenAddress(m_sBindAddress, static_cast<uint16_t>(m_nPort), address, eErr, sErr)) {
            sErr.Insert(0, u"Cannot bind socket to port: ");
            return false;
        }
        text = m_sBindAddress;
    }
    if (!m_listenSocket.Listen(address.Get(), static_cast<int>(address.m_nLength), m_pRoot, eErr, sErr)) {
        sErr.Insert(0, u"Cannot bind socket to port: ");
        return false;
    }
    if (m_nPort == 0) {
        sockaddr_in bound{};
        if (!m_listenSocket.GetSockName(bound, eErr, sErr)) {
            sErr.Insert(0, u"Cannot get dynamic port: ");
            return false;
        }
        m_nPort = ntohs(bound.sin_port);
    }
    CStringA line;
    line.Format("%s service listening to port %d on IP addr %s", m_sName, static_cast<int>(m_nPort), text);
    Log(0, line);
    return true;
}

bool NerAcceptServer::Start(DWORD& eErr, CStringW& sErr) {
    if (m_pThread != nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!m_pThread", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"server thread has started already");
    }
    CNerLockGuard guard(m_pRoot != nullptr ? &m_pRoot->GetLock() : nullptr);
    m_pThread = new NerThread();
    // A tree that was stopped and waited for starts afresh; one that is stopping keeps its stop,
    // and this server learns of it below.
    bool stopping = false;
    if (m_pRoot != nullptr) {
        CNerLockGuard stop(&m_pRoot->m_csStop);
        stopping = m_pRoot->m_bStopping.load();
        if (!stopping)
            m_pRoot->ICopyProgress::ResetStop();
    }
    CStringW sThreadErr;
    if (!m_pThread->Start(AcceptThreadProc, this, THREAD_PRIORITY_NORMAL, sThreadErr)) {
        delete m_pThread;
        m_pThread = nullptr;
        return ThreadStartFailed(m_sName, sThreadErr, eErr, sErr);
    }
    // The stop reached the servers that were in the list when it came; this one came later. Its
    // thread sees the root's stop at its first check, and its own Stop wakes a wait of its own.
    // A StopAll that comes after this point finds it in the list.
    if (stopping)
        Stop();
    return true;
}

void NerAcceptServer::RefuseWhileFull() {
    pollfd entry{m_listenSocket.GetHandle(), POLLIN, 0};
    if (entry.fd == -1 || ::poll(&entry, 1, kFullWaitMs) <= 0 || (entry.revents & POLLIN) == 0)
        return;
    // A connection that ended during the wait made room: the newcomer is served.
    if (m_nConnectionCount.load() < m_nMaxConnections)
        return;
    const int fd = ::accept4(entry.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Logged before the reset, so that whoever sees the reset finds the line already written.
    CStringA line;
    line.Format("%s refused a connection: %d connections running", m_sName, m_nConnectionCount.load());
    Log(1, line);
    // Reset, not a graceful close: the client learns at once that it was not served.
    linger off{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::close(fd);
}

bool NerAcceptServer::AdmitGuest(const NerSocket& accepted) {
    if (m_nMaxPerAddress <= 0 && m_nReservedForLoggedIn <= 0)
        return true;
    const CStringA& peer = accepted.GetHost();
    const CStringA group = NerPeerGroupKey(peer);
    const int32_t guestSlots = m_nMaxConnections - m_nReservedForLoggedIn;
    CStringA why, evicted;
    {
        CNerLockGuard guard(&m_lock);
        auto isGuest = [](const NerConnectServer* connection) {
            return connection->m_pSocket != nullptr && !connection->m_pSocket->IsLoggedIn() &&
                   !connection->m_bEvicted.load();
        };
        int32_t guests = 0, fromPeer = 0;
        for (const NerConnectServer* connection : m_connections) {
            if (!isGuest(connection))
                continue;
            ++guests;
            fromPeer += connection->m_sPeerGroup == group ? 1 : 0;
        }
        if (m_nMaxPerAddress > 0 && fromPeer >= m_nMaxPerAddress) {
            why.Format("%d connections of that address have not logged in", static_cast<int>(fromPeer));
        } else if (m_nReservedForLoggedIn > 0 && guests >= guestSlots) {
            // The guest slots are full. A newcomer whose address holds fewer of them than the
            // address holding the most takes the oldest connection of that one: a few addresses
            // that fill every slot cannot keep all others out.
            std::map<std::string, int32_t> perGroup;
            for (const NerConnectServer* connection : m_connections)
                if (isGuest(connection))
                    ++perGroup[std::string(connection->m_sPeerGroup.GetString())];
            auto most = perGroup.begin();
            for (auto it = perGroup.begin(); it != perGroup.end(); ++it)
                if (it->second > most->second)
                    most = it;
            if (most != perGroup.end() && fromPeer + 1 < most->second) {
                for (NerConnectServer* connection : m_connections) {
                    if (!isGuest(connection) || !(connection->m_sPeerGroup == most->first.c_str()))
                        continue;
                    connection->m_bEvicted.store(true);
                    if (connection->m_pSocket != nullptr)
                        connection->m_pSocket->EndFromAnotherThread();
                    evicted.Format("%s ended a connection from %s that had not logged in, for one from %s: "
                                   "every slot for such connections was taken, %d of them by that address",
                                   m_sName, connection->m_sPeerAddress, peer, static_cast<int>(most->second));
                    break;
                }
            }
            if (evicted.IsEmpty())
                why.Format("%d connections have not logged in, the other %d are kept for sessions",
                           static_cast<int>(guests), static_cast<int>(m_nReservedForLoggedIn));
        } else {
            return true;
        }
    }
    // A flood must not become a flood of lines: one a second, with the count of the others.
    const time_t now = ::time(nullptr);
    if (now != m_tLastRefusalLine) {
        CStringA line = evicted;
        if (line.IsEmpty())
            line.Format("%s refused a connection from %s: %s", m_sName, peer, why);
        if (m_nRefusalsUnlogged > 0)
            line.AppendFormat(" (and %d more refused or ended since the last line)",
                              static_cast<int>(m_nRefusalsUnlogged));
        Log(evicted.IsEmpty() ? 1 : 2, line);
        m_tLastRefusalLine = now;
        m_nRefusalsUnlogged = 0;
    } else {
        ++m_nRefusalsUnlogged;
    }
    return !evicted.IsEmpty();
}

bool NerAcceptServer::AcceptLoop(DWORD& eErr, CStringW& sErr) {
    m_listenSocket.SetProgress(m_pRoot);
    auto stopped = [&](DWORD& e, CStringW& s) { return m_pRoot != nullptr && m_pRoot->CheckStop(e, s); };
    for (;;) {
        DWORD eStop = 0;
        CStringW sStop;
        if (stopped(eStop, sStop))
            break;
        if (m_nConnectionCount.load() >= m_nMaxConnections) {
            CStringA line;
            line.Format("TOO MANY CONNECTIONS (max allowed %d), WAIT", m_nMaxConnections);
            Log(0, line);
            RefuseWhileFull();
            continue;
        }
        NerSocket* accepted = nullptr;
        DWORD eAccept = 0;
        CStringW sAccept;
        const bool got = m_listenSocket.AcceptNew(accepted, 0, static_cast<int>(m_nSendTimeout),
                                                  static_cast<int>(m_nRecvTimeout), eAccept, sAccept);
        if (stopped(eErr, sErr)) {
            delete accepted;
            m_listenSocket.Close();
            return true;
        }
        if (m_listenSocket.IsClosed()) {
            delete accepted;
            eErr = eAccept;
            sErr = sAccept;
            return false;
        }
        if (got && !AdmitGuest(*accepted)) {
            // Reset at once: the client learns it was not served, and holds nothing here.
            accepted->Close(true);
            delete accepted;
            continue;
        }
        if (got) {
            DWORD eFork = 0;
            CStringW sFork;
            if (!AcceptFork(accepted, eFork, sFork)) {
                Log(1, "!!!LOAD!!! AcceptFork failed, will retry: " + Narrow(sFork));
                NerSleepSeconds(1);
            }
            continue;
        }
        Log(1, "!!!LOAD!!! AcceptSockPtr failed, will retry: " + Narrow(sAccept));
        NerSleepSeconds(1);
    }
    m_listenSocket.Close();
    return true;
}

void NerAcceptServer::Stop() {
    Log(2, m_sName + ": Stop Received");
    m_listenSocket.StopAccept();
    CNerLockGuard guard(&m_lock);
    for (NerConnectServer* connection : m_connections)
        connection->Stop();
}

bool NerAcceptServer::RunThread() {
    // Let go before the server leaves the root: once WaitAll returns, nothing keeps awake.
    std::optional<CNerSleepInhibit> awake;
    if (m_bKeepAwake)
        awake.emplace();
    Log(2, m_sName + " thread-A started");
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = ThreadFunc(eErr, sErr);
    if (ok)
        Log(3, "=== " + m_sName + " thread-A stopped OK");
    else
        Log(1, m_sName + " thread-A quit: " + Narrow(sErr));
    {
        CNerLockGuard guard(&m_lock);
        for (NerConnectServer* connection : m_connections)
            connection->Stop();
    }
    // Looked at every 50 ms, so that a server without connections ends at once; the abort and
    // the log line come once a second.
    for (int tick = 0;; ++tick) {
        if (tick > 0)
            NerSleepMs(50);
        CNerLockGuard guard(&m_lock);
        const size_t count = m_connections.size();
        if (count == 0)
            break;
        if (tick == 0 || tick % 20 != 0)
            continue;
        // A connection thread can be between two socket calls when its stop comes, and then
        // blocks in the next one; while the tree stops, the abort is repeated each second.
        DWORD eStop = 0;
        CStringW sStop;
        if (m_pRoot != nullptr && m_pRoot->CheckStop(eStop, sStop))
            for (NerConnectServer* connection : m_connections)
                connection->Stop();
        guard.Unlock();
        CStringA line;
        line.Format("%s waits for %d threads", m_sName, static_cast<int>(count));
        Log(2, line);
    }
    awake.reset();
    NerServerTreeRoot* root = m_pRoot;
    CNerLockGuard guard(root != nullptr ? &root->GetLock() : nullptr);
    if (root != nullptr)
        root->RemoveServer(this);
    if (m_pThread != nullptr)
        m_pThread->Wait(INFINITE);
    delete this;
    return ok;
}

// --- the connection server ---------------------------------------------------------------------------

NerConnectServer::NerConnectServer(const CStringA& sName, NerAcceptServer* pAcceptServer)
    : m_sName(sName), m_pAcceptServer(pAcceptServer) {}

NerConnectServer::~NerConnectServer() {
    delete m_pSocket;
    m_pSocket = nullptr;
    delete m_pThread;
    m_pThread = nullptr;
}

bool NerConnectServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindGeneral, u"ThreadFunc not implemented");
}

void NerConnectServer::Log(int nLevel, const CStringA& sText) {
    m_pAcceptServer->Log(nLevel, sText);
}

void NerConnectServer::Stop() {
    Log(2, m_sName + ": Stop received");
    if (m_pSocket != nullptr)
        m_pSocket->AbortBlockingCall();
}

bool NerConnectServer::Start(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) {
    if (m_pSocket != nullptr || m_pThread != nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, m_pSocket != nullptr ? u"!m_pSocket" : u"!m_pThread", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"connection server has started already");
    }
    // The new thread removes itself from the list under this lock, so it is in the list first.
    // The root's stop request is left alone here: a connection accepted while the tree stops
    // must not take the stop back.
    CNerLockGuard guard(&m_pAcceptServer->m_lock);
    m_pSocket = pSocket;
    m_sPeerAddress = pSocket != nullptr ? pSocket->GetHost() : CStringA();
    m_sPeerGroup = NerPeerGroupKey(m_sPeerAddress);
    if (pSocket != nullptr && m_pAcceptServer->m_nHeadSeconds > 0 && !pSocket->IsLoggedIn()) {
        pSocket->SetHeadSeconds(m_pAcceptServer->m_nHeadSeconds);
        // The first head's time runs from the accept: a client cannot add the time of its set-up
        // to it, however it trickles either.
        pSocket->ArmReadDeadline(m_pAcceptServer->m_nHeadSeconds);
    }
    m_pThread = new NerThread();
    CStringW sThreadErr;
    if (!m_pThread->Start(ConnectionThreadProc, this, THREAD_PRIORITY_NORMAL, sThreadErr)) {
        delete m_pThread;
        m_pThread = nullptr;
        return ThreadStartFailed(m_sName, sThreadErr, eErr, sErr);
    }
    m_pAcceptServer->AddConnection(this);
    return true;
}

bool NerConnectServer::SenseTls(DWORD& eErr, CStringW& sErr) {
    uint8_t first[2] = {0, 0};
    if (!m_pSocket->Peek(first, 1, eErr, sErr)) {
        sErr.Insert(0, u"PeekBuf: ");
        return false;
    }
    if (first[0] != 0x16 && first[0] != 0x17 && first[0] != 0x80)
        return true;
    Log(3, "Accepting SSL/TLS peeked");
    if (!m_pSocket->StartServerTls(m_pSslParams, eErr, sErr)) {
        sErr.Insert(0, u"AcceptSecure: ");
        return false;
    }
    return true;
}

bool NerConnectServer::RunThread() {
    const DWORD threadId = NerGetCurrentThreadId();
    const time_t started = ::time(nullptr);
    Log(3, m_sName + " thread-C started");
    DWORD eErr = 0;
    CStringW sErr;
    CStringA peer;
    auto enterState = [&](const char* state) {
        NerConnState entry;
        entry.m_sState = state;
        entry.m_sPeer = peer;
        entry.m_tStart = started;
        entry.m_tLast = started;
        CNerLockGuard guard(&NerConnStateLock());
        NerConnStateTable()[threadId] = entry;
    };
    bool ok;
    if (m_pSocket != nullptr) {
        peer = m_pSocket->GetHost();
        m_pSocket->SetOwnerThread(threadId);
        // Every wait of the connection, the TLS start too, sees the tree's stop.
        m_pSocket->SetProgress(GetServerTreeRoot());
        const NerSslServerParams* params = m_pSslParams;
        bool setUp = true;
        // The set-up (the first byte, a TLS handshake) runs under the first head's deadline,
        // armed at the accept; it stays armed until that head has been read.
        if (params != nullptr && params->m_bSslAllow && params->m_bPlainAllow) {
            enterState("InitSense");
            setUp = SenseTls(eErr, sErr);
            if (!setUp)
                sErr.Insert(0, u"SwitchingToSSL-1: ");
        } else if (params != nullptr && params->m_bSslAllow) {
            Log(3, "Accepting SSL/TLS only");
            enterState("InitSSL");
            setUp = m_pSocket->StartServerTls(params, eErr, sErr);
            if (!setUp)
                sErr.Insert(0, u"SwitchingToSSL-2: ");
        } else if (params != nullptr && !params->m_bPlainAllow) {
            // Settings that allow neither kind of connection serve nobody.
            enterState("InitPlain");
            setUp = NerFail(eErr, sErr, kNerErrKindGeneral,
                            u"connection refused: the server allows neither TLS nor plain connections");
        } else {
            enterState("InitPlain");
        }
        if (setUp) {
            ok = ThreadFunc(eErr, sErr);
        } else {
            ok = false;
            const bool closedInHandshake = sErr.Find(u"SSL accepting bc=0 se=0") >= 0;
            Log(closedInHandshake ? 2 : 1, m_sName + ": " + peer + ": " + Narrow(sErr));
        }
    } else {
        enterState("NoSocket");
        ok = ThreadFunc(eErr, sErr);
    }
    if (m_pSocket != nullptr) {
        m_pSocket->Close(!ok);
        m_pSocket->Reset();
    }
    if (ok)
        Log(3, m_sName + " thread-C stopped OK");
    else
        Log(2, m_sName + " thread-C quit: " + peer + ": " + Narrow(sErr));
    NerAcceptServer* acceptServer = m_pAcceptServer;
    {
        CNerLockGuard guard(&acceptServer->m_lock);
        acceptServer->RemoveConnection(this);
        if (m_pThread != nullptr)
            m_pThread->Wait(INFINITE);
        delete this;
    }
    CNerLockGuard guard(&NerConnStateLock());
    NerConnStateTable().erase(threadId);
    return ok;
}

} // namespace NER
