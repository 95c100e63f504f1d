// The server set: which listeners exist and how their connections are served. The Manage port
// listens on 127.0.0.1 only (port KrtpManagePort, 33334 by default); the file port (KrtpFilePort,
// and KrtpFilePort_2 when set) on 127.0.0.1 while KrtpFileLocalOnly, else on ListenOnlyIpAddr or
// every address, serving TLS and plain connections as SSL-Allow and Plain-Allow permit. The
// Manage port serves the Manage API (manage-api.h); the file port's requests go through its
// router (file-router.h), and the main maintainer (maintainer.h) runs beside it. The servers of
// later parts (web UI, discovery, the update's maintainer) are logged as not in this
// build.
//
// Threads: one accept thread per listener, one thread per connection. A stop aborts the
// connections' sockets, so a worker waiting for its next request ends at once.
#pragma once

#include <memory>
#include <string>

#include "kr-server/core/reply-hold.h"
#include "kr-server/core/local-socket.h"
#include "kr-server/core/session.h"
#include "portable/net/ner-socket-server.h"

namespace NER {

class KrServerContext;

class KrManageAcceptServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override;
    KrServerContext* m_pServer = nullptr;
};

class KrMainAcceptServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override;
    KrServerContext* m_pServer = nullptr;
};

class KrManageWorkerServer : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
    KrServerContext* m_pServer = nullptr;
};

class KrMainWorkerServer : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
    // Aborts the socket without a log line.
    void Stop() override;
    KrServerContext* m_pServer = nullptr;
    bool m_bStopAfterRequest = false;
    // Set for a connection of the local socket: the peer as the kernel reported it at connect.
    std::unique_ptr<KrLocalPeer> m_pLocalPeer;
    // The answers held until the changes of the requests that came together are durable.
    KrHeldReplies m_held;
    // Counted live while the connection is: the sessions it served are held by their client.
    KrLiveConnection m_live;
    // What is held goes out now (after its flush), before the connection is used for anything
    // but answers: a tunnel, a relayed session. False, with the text, when it could not.
    bool ReleaseHeld(DWORD& eErr, CStringW& sErr);
};

// The local socket (local-socket.h): served only by a server running as root, since every peer
// outside the elevation group acts with its own ids; otherwise the thread says so and ends. The
// socket is made when the thread starts, after any change of the process's user.
class KrLocalAcceptServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
    KrServerContext* m_pServer = nullptr;
};

// Creates the servers from the settings and adds them to the context's tree; always true.
bool KrCreateAllServers(KrServerContext& server, DWORD& eErr, CStringW& sErr);
// What the starts so far created, for the statistics page.
CStringA KrServerSummary();

} // namespace NER

using NER::KrCreateAllServers;
using NER::KrLocalAcceptServer;
using NER::KrMainAcceptServer;
using NER::KrMainWorkerServer;
using NER::KrManageAcceptServer;
using NER::KrManageWorkerServer;
using NER::KrServerSummary;
