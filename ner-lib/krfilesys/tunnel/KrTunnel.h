// The remote desktop tunnel: a listener on 127.0.0.1 at a port the system chooses, and for each
// connection a desktop client makes to it, a krtp connection to the bookmark's kr-server that
// "BuildTcpTunnel" turns into a raw stream to the remote computer's desktop port; bytes are
// pumped both ways until either side closes.
//
//   - KrTunnelAcceptServer listens (loopback only) and admits only connections whose peer
//     socket belongs to this process's user: the listener is reachable by every local user,
//     and a stranger's connection would ride on our login to the server. Others are closed and
//     logged.
//   - KrTunnelConnectServer serves one connection: connect, "BuildTcpTunnel", take over the
//     socket, pump. It reports its end ("Korvelan Tunnel closed OK", or "Korvelan Tunnel closed
//     with ERROR: " and the reason) to the root's log callback at level 0.
//   - KrOpenRemoteDesktop is the file manager's command without its window: it checks the
//     bookmark, stops the host's tunnel that still listens, starts a new one and the client.
//
// The servers live in a server tree root owned by the caller, which ends them all with StopAll
// and WaitAll. A server whose thread ended leaves the root by itself, so the root holds only the
// tunnels that still listen.
//
// Threads: KrOpenRemoteDesktop on the caller's (the window) thread; one accept thread per tunnel,
// one thread per connection.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "krfilesys/core/KrConnectInfo.h"
#include "portable/net/ner-socket-server.h"
#include "portable/net/ner-socket.h"

namespace NER {

// The remote computer's desktop port as its server sees it, unless the caller sets another.
constexpr int kKrTunnelDefaultRemotePort = 3389;

class KrTunnelAcceptServer : public NerAcceptServer {
public:
    // sHost: the bookmark's host part (user and port included), the tunnel's key.
    KrTunnelAcceptServer(const CStringW& sHost, const KrConnectInfo& bookmark, int nRemotePort);

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override;

    KrConnectInfo m_conn; // the bookmark's record with the URL "krtp://" + host
    int m_nRemotePort;
    uid_t m_ownerUid; // whose connections are carried: this process's user
};

class KrTunnelConnectServer : public NerConnectServer {
public:
    explicit KrTunnelConnectServer(KrTunnelAcceptServer* pParent);

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
    // Ends the pump within its next cycle (a second at most), so that stopping one tunnel
    // never waits for the desktop client to close; a close of either connection, also one
    // under way, then resets it instead of waiting for its peer.
    void Stop() override;
    bool BuildTunnel(DWORD& eErr, CStringW& sErr);

    KrConnectInfo m_conn;
    int m_nRemotePort;
    std::atomic<bool> m_bStop{false};
    // The connection to the server that carries the tunnel; a member so that Stop reaches it.
    NerSocket m_server;
};

// The user of the socket at the other end of a TCP connection over loopback (asked of the
// kernel's socket diagnostics); false when the kernel knows no such socket.
bool KrLoopbackPeerUid(int fd, uid_t& uid, DWORD& eErr, CStringW& sErr);

// The desktop client started against the tunnel: the program, then "/v:127.0.0.1:<port>".
struct KrRemoteDesktopClient {
    std::vector<std::string> m_program{"xfreerdp"};
};

// The file manager's Remote Desktop command for a bookmark's connection. False with kind 6 and
// "Only KRTP server can build tunnels" for any other URL; "Cannot start Local Server thread: "
// and the cause when the listener cannot start; "Cannot start Remote Desktop client: " and the
// cause when the client cannot (a missing client says which program to install), the listener
// then staying. nPort is the tunnel's local port once it listens.
bool KrOpenRemoteDesktop(NerServerTreeRoot& root, const KrConnectInfo& bookmark, int nRemotePort,
                         const KrRemoteDesktopClient& client, int& nPort, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kKrTunnelDefaultRemotePort;
using NER::KrLoopbackPeerUid;
using NER::KrOpenRemoteDesktop;
using NER::KrRemoteDesktopClient;
using NER::KrTunnelAcceptServer;
using NER::KrTunnelConnectServer;
