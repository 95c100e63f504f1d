/*
 * Builds the server set from one copy of the settings and runs the loops that serve the Manage
 * port, the file ports and the local socket. KrCreateAllServers fills in each server object before
 * adding it to the tree under the context's root. An accept server then starts one worker for each
 * connection, and the worker handles requests until one fails, the connection is to close or the
 * root reports a stop. File workers pass their answers through a hold, which is released between
 * requests and at the end. The summary text is shared between threads and has its own lock.
 */
#include "kr-server/core/servers.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/file-router.h"
#include "kr-server/core/auto-update.h"
#include "kr-server/core/maintainer.h"
#include "kr-server/discovery/mediator-register.h"
#include "kr-server/relay/receiver-server.h"
#include "kr-server/discovery/slow-maintenance.h"
#include "kr-server/core/manage-api.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/stats-pages.h"
#include "kr-server/core/user-check.h"
#include "kr-server/dav/dav-engine.h"
#include "kr-server/dav/dav-server.h"
#include "kr-server/relay/forwarder.h"
#include "kr-server/web-ui/web-ui.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "platform/runfolder.h"
#include "platform/thread.h"

namespace NER {

namespace {

// Guards g_sSummary, which the start extends piece by piece while a statistics page may be reading
// it.
std::mutex g_summaryLock;
CStringA g_sSummary;

void AddSummary(const CStringA& piece) {
    std::lock_guard<std::mutex> guard(g_summaryLock);
    g_sSummary += piece;
}

// Shared by the Manage and file listeners, which differ only in the worker type and its name. The
// context and TLS parameters are set before Start, because the new thread may use them at once. A
// worker that did not start is deleted here; after a successful Start it is not touched again.
template <class Worker, class Accept>
bool Fork(Accept& accept, const char* name, NerSocket* pSocket, DWORD& eErr, CStringW& sErr) {
    auto* pWorker = new Worker(name, &accept);
    pWorker->m_pServer = accept.m_pServer;
    pWorker->m_pSslParams = accept.m_pSslParams;
    if (pWorker->Start(pSocket, eErr, sErr))
        return true;
    delete pWorker;
    return false;
}

// What a client that has not logged in may hold on a listener, from the settings; at most half
// of the slots are kept for connections that have logged in.
void BoundGuests(NerAcceptServer& listener, const NerFileServerSettings& st) {
    // A setting of zero or below becomes 0 here. The half is taken from m_nMaxConnections, so
    // callers set that first. With 100 slots, a setting of 80 keeps 50 and a setting of 20 keeps
    // 20; with a single slot the half is 0 and nothing is kept.
    listener.m_nMaxPerAddress = st.m_nMaxConnectionsPerAddress > 0 ? st.m_nMaxConnectionsPerAddress : 0;
    const int32_t kept = st.m_nConnectionsKeptForSessions;
    const int32_t half = listener.m_nMaxConnections / 2;
    listener.m_nReservedForLoggedIn = kept <= 0 ? 0 : kept < half ? kept : half;
    listener.m_nHeadSeconds = st.m_nRequestHeadSeconds > 0 ? st.m_nRequestHeadSeconds : 0;
}

// Updates the calling thread's own row in the connection table: state, time and a running number.
// A thread without a row is passed over, so no row is created here.
void SetThreadStatus(const char* status) {
    CNerLockGuard guard(&NerConnStateLock());
    auto it = NerConnStateTable().find(NerPlatformThreadId());
    if (it == NerConnStateTable().end())
        return;
    it->second.m_sState = status;
    it->second.m_tLast = ::time(nullptr);
    ++it->second.m_nNumber;
}

} // namespace

bool KrManageAcceptServer::AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) {
    return Fork<KrManageWorkerServer>(*this, "Manage", pSocket, eErr, sErr);
}

// Used by both file ports, so connections of the second port also get workers named "File".
bool KrMainAcceptServer::AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) {
    return Fork<KrMainWorkerServer>(*this, "File", pSocket, eErr, sErr);
}

// The login state lives outside the loop, so what one request establishes holds for the next on
// the same connection. A failed call ends the thread with its error, while a close or a stop ends
// it with success.
bool KrManageWorkerServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    NerServerAuth auth;
    auth.m_pRoot = GetServerTreeRoot();
    for (;;) {
        bool closed = false;
        if (!KrManageHandleCall(*this, auth, closed, eErr, sErr))
            return false;
        // The stop's own kind and text go into locals, so an orderly stop does not show up as an
        // error of the connection.
        DWORD eStop = 0;
        CStringW sStop;
        if (closed || GetServerTreeRoot()->CheckStop(eStop, sStop))
            return true;
    }
}

bool KrMainWorkerServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    // The system-folder guard proves a folder once for the files of it this connection changes.
    KrKernelFolderMemo folders;
    NerServerAuth auth;
    auth.m_pRoot = GetServerTreeRoot();
    bool ok = true;
    for (;;) {
        bool bClose = false;
        // Each answer is held: it goes out with the others of the requests that came together,
        // after the flush of what they changed.
        m_held.Hold(*m_pSocket);
        const bool served = KrServeFileRequest(*this, *m_pSocket, auth, bClose, eErr, sErr);
        DWORD eStop = 0;
        CStringW sStop;
        // Worked out before anything is released, because a connection that is ending has no later
        // pass in which held answers could go out. A failed request counts as ending too, so
        // answers held from earlier requests are still sent.
        const bool ending =
            !served || bClose || GetServerTreeRoot()->CheckStop(eStop, sStop) || m_bStopAfterRequest;
        // KeepHolding is asked only when the connection goes on; ending always takes the full
        // Release below.
        if (!ending && m_held.KeepHolding(*m_pSocket)) {
            DWORD eHeld = 0;
            CStringW sHeld;
            if (!m_held.ReleaseChecked(*m_pSocket, eHeld, sHeld)) {
                Log(1, "File port: the held answers did not go out: " + NerWideToUtf8(sHeld));
                ok = false;
                break;
            }
        } else {
            DWORD eHeld = 0;
            CStringW sHeld;
            if (!m_held.Release(*m_pSocket, eHeld, sHeld)) {
                Log(1, "File port: the held answers did not go out: " + NerWideToUtf8(sHeld));
                // When the request itself failed, its error is the cause and is kept; the failed
                // release is then only logged.
                if (served) {
                    eErr = eHeld;
                    sErr = sHeld;
                }
                ok = false;
                break;
            }
        }
        if (!served) {
            ok = false;
            break;
        }
        if (ending)
            break;
        SetThreadStatus("=FinReq=");
    }
    SetThreadStatus("=Exiting=");
    return ok;
}

// Without a socket there is nothing to send, which counts as success.
bool KrMainWorkerServer::ReleaseHeld(DWORD& eErr, CStringW& sErr) {
    return m_pSocket == nullptr || m_held.Release(*m_pSocket, eErr, sErr);
}

// Aborting the socket wakes a worker blocked in a read or write; its thread then leaves through
// its own loop.
void KrMainWorkerServer::Stop() {
    if (m_pSocket != nullptr)
        m_pSocket->AbortBlockingCall();
}

// Runs its own accept loop instead of AcceptLoop, since each peer has to be identified from its
// descriptor before a worker exists. Setup that fails, or a server not running as root, is logged
// and ends the thread with success, as the local socket is an optional way in.
bool KrLocalAcceptServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    if (::geteuid() != 0) {
        Log(2, "Local socket: not served, the server does not run as root");
        return true;
    }
    std::string folder;
    if (!NerRootRuntimeFolder(folder)) {
        Log(1, "Local socket: no runtime folder: " + NerWideToUtf8(NerGetLastErrorText()));
        return true;
    }
    int listening = -1;
    if (!KrListenLocalSocket(folder, listening, eErr, sErr)) {
        Log(1, "Local socket: " + NerWideToUtf8(sErr));
        return true;
    }
    Log(2, CStringA("Local socket: listening at ") + (folder + "/" + kKrLocalSocketName).c_str());
    for (;;) {
        DWORD eStop = 0;
        CStringW sStop;
        if (GetServerTreeRoot()->CheckStop(eStop, sStop))
            break;
        // Waiting in poll rather than in accept4 lets the loop return to the stop check. A timeout
        // and an interrupted wait both just go round again.
        pollfd waiting{listening, POLLIN, 0};
        // A stop is seen within this long.
        if (::poll(&waiting, 1, 250) <= 0)
            continue;
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto peer = std::make_unique<KrLocalPeer>();
        DWORD ePeer = 0;
        CStringW sPeer;
        // A peer that cannot be identified, or one beyond the connection limit, is closed before a
        // socket object or worker is made for it. With a limit of 100, the connection arriving
        // while 100 are counted is turned away.
        if (!KrReadLocalPeer(fd, *peer, ePeer, sPeer) || GetConnectionCount() >= m_nMaxConnections) {
            ::close(fd);
            continue;
        }
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        auto* pSocket = new NerSocket();
        pSocket->Attach(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where,
                        static_cast<int>(m_nSendTimeout), static_cast<int>(m_nRecvTimeout));
        // The kernel told who the peer is: it needs no login.
        pSocket->MarkLoggedIn();
        auto* pWorker = new KrMainWorkerServer("Local", this);
        pWorker->m_pServer = m_pServer;
        // Handed over before Start, so the worker's thread finds its peer from the first request
        // on. No TLS parameters are set, unlike in Fork.
        pWorker->m_pLocalPeer = std::move(peer);
        DWORD eFork = 0;
        CStringW sFork;
        if (!pWorker->Start(pSocket, eFork, sFork)) {
            Log(1, "Local socket: cannot serve a connection: " + NerWideToUtf8(sFork));
            delete pWorker;
        }
    }
    ::close(listening);
    return true;
}

CStringA KrServerSummary() {
    std::lock_guard<std::mutex> guard(g_summaryLock);
    return g_sSummary;
}

bool KrCreateAllServers(KrServerContext& server, DWORD& eErr, CStringW& sErr) {
    NerFileServerSettings st;
    {
        // The lock covers only the change and the copy. Everything below works from st, so all
        // servers of this start see the same settings.
        CNerLockGuard guard(&server.m_model.GetLock());
        server.m_model.m_Settings.m_bKrtpManageServer = true;
        // MaxConnections stays as the load left it (never 0 there).
        st = server.m_model.m_Settings;
    }
    CStringA piece;
    piece.Format("Server %s: ", "10.8.3.3");
    AddSummary(piece);

    // Created whatever the settings say, and bound to loopback. It gets no TLS parameters, and no
    // limits from the settings are applied to it.
    auto* pManage = new KrManageAcceptServer("Manage");
    pManage->m_pServer = &server;
    pManage->m_nPort = static_cast<uint32_t>(st.m_nKrtpManagePort);
    pManage->m_bLoopbackOnly = true;
    server.m_root.AddServer(pManage);
    piece.Format("Manage=%d; ", st.m_nKrtpManagePort);
    AddSummary(piece);

    if (st.m_bWebUiServer) {
        auto* pWebUi = new KrWebIfaceAcceptServer("Web UI");
        pWebUi->m_pServer = &server;
        pWebUi->m_nPort = static_cast<uint32_t>(st.m_nWebUiPort);
        pWebUi->m_bLoopbackOnly = st.m_bWebUiLocalOnly;
        pWebUi->m_pSslParams = &server.m_sslParams;
        // Every connection is a thread: the web UI has the same total as the other listeners.
        pWebUi->m_nMaxConnections = st.m_nMaxConnections;
        BoundGuests(*pWebUi, st);
        server.m_root.AddServer(pWebUi);
        piece.Format("WebUI=%d Loc=%d; ", st.m_nWebUiPort, st.m_bWebUiLocalOnly ? 1 : 0);
        AddSummary(piece);
    }

    // The statistics pages show the forwarder's sessions only where it runs.
    KrSetForwarderStatsWriter(st.m_bForwarderServer ? +[](CStringA& page, CStringW& sErr) {
        // The writer's signature has no room for an error kind, so it is dropped and only the text
        // reaches the page.
        DWORD eErr = 0;
        return KrForwarderStatsPage(page, eErr, sErr);
    }
                                                    : nullptr);
    // The file server and the forwarder share this port, so either one being on opens it. The
    // local socket and the maintainer below depend on the same condition.
    if (st.m_bKrtpFileServer || st.m_bForwarderServer) {
        // Both file ports get the same address, TLS parameters and limits, and differ only in name
        // and number. The connection limit is set before BoundGuests, which derives the reserved
        // slots from it.
        auto make = [&](const char* name, int32_t port) {
            auto* pFile = new KrMainAcceptServer(name);
            pFile->m_pServer = &server;
            pFile->m_nPort = static_cast<uint32_t>(port);
            pFile->m_bLoopbackOnly = st.m_bKrtpFileLocalOnly;
            pFile->m_sBindAddress = st.m_sListenOnlyIpAddr;
            pFile->m_pSslParams = &server.m_sslParams;
            pFile->m_bKeepAwake = st.m_bPreventSleep;
            pFile->m_nMaxConnections = st.m_nMaxConnections;
            BoundGuests(*pFile, st);
            server.m_root.AddServer(pFile);
        };
        make("FileServer", st.m_nKrtpFilePort);
        piece.Format("Main ip=%s:%d Loc=%d File=%d Forw=%d; ", st.m_sListenOnlyIpAddr, st.m_nKrtpFilePort,
                     st.m_bKrtpFileLocalOnly ? 1 : 0, st.m_bKrtpFileServer ? 1 : 0,
                     st.m_bForwarderServer ? 1 : 0);
        AddSummary(piece);
        // Port 0 means that there is no second port.
        if (st.m_nKrtpFilePort2 != 0) {
            make("SecServer", st.m_nKrtpFilePort2);
            piece.Format("Secondary ip=%s:%d Loc=%d; ", st.m_sListenOnlyIpAddr, st.m_nKrtpFilePort2,
                         st.m_bKrtpFileLocalOnly ? 1 : 0);
            AddSummary(piece);
        }
        auto* pLocal = new KrLocalAcceptServer("LocalSocket");
        pLocal->m_pServer = &server;
        pLocal->m_nMaxConnections = st.m_nMaxConnections;
        server.m_root.AddServer(pLocal);
        auto* pMaintainer = new KrMainServerMaintainer("Maintenance");
        pMaintainer->m_pServer = &server;
        pMaintainer->m_nRetainLogDays = st.m_nRetainLogDays;
        server.m_root.AddServer(pMaintainer);
    }
    if (st.m_bGlobalDiscovery) {
        auto* pRegister = new KrMediatorRegisterServer();
        pRegister->m_pContext = &server;
        // The register server is given a way to start the receiver rather than a running one, so
        // no receiver is created here.
        pRegister->m_startReceiver = KrReceiverStarter(server);
        server.m_root.AddServer(pRegister);
        auto* pUpnp = new KrSlowMaintenanceServer();
        pUpnp->m_pContext = &server;
        server.m_root.AddServer(pUpnp);
    }
    if (st.m_bDavServer) {
        NerDavLockLimits limits;
        // Limits of zero or below become 1, so a bad setting cannot rule out locks altogether or
        // turn into a huge size_t; -5 gives 1 and 20 stays 20.
        auto atLeastOne = [](int32_t n) { return static_cast<size_t>(n > 0 ? n : 1); };
        limits.perUser = atLeastOne(st.m_nDavMaxLocksPerUser);
        limits.total = atLeastOne(st.m_nDavMaxLocks);
        limits.ownerBytes = atLeastOne(st.m_nDavMaxLockOwnerBytes);
        limits.maxSeconds = st.m_nDavMaxLockSeconds > 0 ? st.m_nDavMaxLockSeconds : 1;
        // Set before the listener is added, so its requests do not run under other limits.
        NerDavSetLockLimits(limits);
        auto* pDav = new KrWebDavAcceptServer("WebDav");
        pDav->m_pServer = &server;
        pDav->m_nPort = static_cast<uint32_t>(st.m_nDavPort);
        pDav->m_bLoopbackOnly = st.m_bDavLocalOnly;
        pDav->m_pSslParams = &server.m_sslParams;
        pDav->m_nMaxConnections = st.m_nMaxConnections;
        BoundGuests(*pDav, st);
        server.m_root.AddServer(pDav);
        piece.Format("WebDav=%d Loc=%d; ", st.m_nDavPort, st.m_bDavLocalOnly ? 1 : 0);
        AddSummary(piece);
    }
    // Added whatever the settings say. With every optional server off, the summary for a Manage
    // port of 33334 ends in "Manage=33334; KrMaint; ".
    server.m_root.AddServer(new KrServerUpdateMaintainer("KrServer maintenance"));
    AddSummary("KrMaint; ");
    return true;
}

} // namespace NER
