#include "krfilesys/tunnel/KrTunnel.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "platform/spawn.h"
#include "portable/http/ner-httptxn.h"
#include "portable/net/ner-select2.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// How long a request waits for the host's earlier tunnel to end: its pump looks at its stop
// every second, so this is only reached when something is badly stuck.
constexpr int kStopWaitMs = 30000;

CStringW ErrnoText(int error) {
    return NerUtf8ToWide(CStringA(std::strerror(error)));
}

class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

bool KrLoopbackPeerUid(int fd, uid_t& uid, DWORD& eErr, CStringW& sErr) {
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Cannot name the connection's ends: " + ErrnoText(errno));
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET ||
        (ntohl(peer.sin_addr.s_addr) >> 24) != 127)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Not a loopback IPv4 connection");
    CFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.Get() < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Cannot open socket diagnostics: " + ErrnoText(errno));
    timeval wait{2, 0};
    ::setsockopt(diag.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    // The peer's socket seen from its side: its source is our destination and the other way.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = 1;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    ask.request.id.idiag_sport = peer.sin_port;
    ask.request.id.idiag_dport = local.sin_port;
    ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.Get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot ask socket diagnostics: " + ErrnoText(errno));
    alignas(nlmsghdr) char reply[8192];
    ssize_t got;
    do
        got = ::recv(diag.Get(), reply, sizeof reply, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"No answer from socket diagnostics: " + ErrnoText(errno));
    auto length = static_cast<unsigned>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                break;
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"The peer's socket is not known: " + ErrnoText(-error->error));
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (found->id.idiag_sport != peer.sin_port || found->id.idiag_dport != local.sin_port ||
            found->id.idiag_src[0] != peer.sin_addr.s_addr || found->id.idiag_dst[0] != local.sin_addr.s_addr)
            continue;
        uid = found->idiag_uid;
        return true;
    }
    return NerFail(eErr, sErr, kNerErrKindGeneral, u"The peer's socket is not known");
}

// --- the listener ------------------------------------------------------------------------------

KrTunnelAcceptServer::KrTunnelAcceptServer(const CStringW& sHost, const KrConnectInfo& bookmark,
                                           int nRemotePort)
    : NerAcceptServer("RDC Tunnel " + NerWideToUtf8(NerMaskUrlPasswords(u"krtp://" + sHost)).Mid(7)),
      m_conn(bookmark), m_nRemotePort(nRemotePort), m_ownerUid(::geteuid()) {
    m_conn.m_sUrl = u"krtp://" + sHost;
    m_nPort = 0;
    m_bDynamicPort = true;
    m_bLoopbackOnly = true;
}

bool KrTunnelAcceptServer::AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) {
    uid_t uid = 0;
    DWORD eWho = 0;
    CStringW sWho;
    if (!KrLoopbackPeerUid(pSocket->GetHandle(), uid, eWho, sWho) || uid != m_ownerUid) {
        CStringA line;
        if (sWho.IsEmpty())
            line.Format("%s: connection from %s refused: it belongs to uid %u, not to uid %u", m_sName,
                        pSocket->GetHost(), static_cast<unsigned>(uid), static_cast<unsigned>(m_ownerUid));
        else
            line.Format("%s: connection from %s refused: %s", m_sName, pSocket->GetHost(),
                        NerWideToUtf8(sWho));
        Log(1, line);
        delete pSocket;
        return true;
    }
    auto* pConnection = new KrTunnelConnectServer(this);
    if (pConnection->Start(pSocket, eErr, sErr))
        return true;
    delete pConnection;
    return false;
}

// --- one connection ----------------------------------------------------------------------------

KrTunnelConnectServer::KrTunnelConnectServer(KrTunnelAcceptServer* pParent)
    : NerConnectServer("Tunnel", pParent), m_conn(pParent->m_conn), m_nRemotePort(pParent->m_nRemotePort) {}

void KrTunnelConnectServer::Stop() {
    m_bStop = true;
    // Neither end is asked to close first: an idle desktop session never would. Called under
    // the accept server's lock, which this object is deleted under, so the socket is there.
    if (m_pSocket != nullptr)
        m_pSocket->StopGracefulClose();
    m_server.StopGracefulClose();
}

bool KrTunnelConnectServer::BuildTunnel(DWORD& eErr, CStringW& sErr) {
    KrFileSysPtr fs = KrCreateFileSysForUrl(m_conn.m_sUrl);
    if (!fs)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"No File System for URL " + NerMaskUrlPasswords(m_conn.m_sUrl));
    DWORD e = 0;
    CStringW s;
    if (!fs->Connect(m_conn, nullptr, e, s))
        return NerFail(eErr, sErr, e, u"Cannot Connect Tunnel: " + s);
    NerHttpTxn txn;
    CStringW endPoint;
    endPoint.Format(u"127.0.0.1:%d", m_nRemotePort);
    if (!fs->SendRecvKrtpReqResp(txn, "BuildTcpTunnel", endPoint, e, s))
        return NerFail(eErr, sErr, e, u"Cannot Build Tunnel: " + s);
    if (!fs->DetachSocketTo(m_server, e, s))
        return NerFail(eErr, sErr, e, u"Cannot Detach Socket: " + s);
    // A lost connection must fail, not log in again: a new session is no tunnel.
    fs->SetOptionInt(kKrOptRetryConnection, 0);
    const std::atomic<bool> never{false};
    NerServerTreeRoot* root = GetServerTreeRoot();
    bool ok = Select2ReadWrite(*m_pSocket, m_server, &m_bStop, &never, nullptr, root, e, s);
    DWORD eStop = 0;
    CStringW sStop;
    const bool rootStopped = root != nullptr && root->CheckStop(eStop, sStop);
    if (rootStopped)
        ok = true;
    // A stopped tunnel resets both connections at once. Marked again here: a stop that came
    // before the take-over lost its mark in the socket's reset there.
    if (rootStopped || m_bStop.load()) {
        m_pSocket->StopGracefulClose();
        m_server.StopGracefulClose();
    }
    m_server.Close(false);
    if (!ok)
        return NerFail(eErr, sErr, e, s);
    return true;
}

bool KrTunnelConnectServer::ThreadFunc(DWORD&, CStringW&) {
    DWORD eErr = 0;
    CStringW sErr;
    const CStringW text = BuildTunnel(eErr, sErr) ? CStringW(u"Korvelan Tunnel closed OK")
                                                  : u"Korvelan Tunnel closed with ERROR: " + sErr;
    if (NerServerTreeRoot* root = GetServerTreeRoot())
        root->Message(0, text);
    return true;
}

// --- the command -------------------------------------------------------------------------------

bool KrOpenRemoteDesktop(NerServerTreeRoot& root, const KrConnectInfo& bookmark, int nRemotePort,
                         const KrRemoteDesktopClient& client, int& nPort, DWORD& eErr, CStringW& sErr) {
    nPort = 0;
    if (bookmark.m_sUrl.Left(4).CompareNoCase(u"krtp") != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Only KRTP server can build tunnels");
    const CStringW host = KrUrlGetHost(bookmark.m_sUrl);
    const CStringW key = u"krtp://" + host;

    // The host's tunnel that still listens goes first; it leaves the root when it has ended.
    NerAcceptServer* pOld = nullptr;
    root.ForEachServer([&](NerAcceptServer* pServer) {
        auto* pTunnel = dynamic_cast<KrTunnelAcceptServer*>(pServer);
        if (pOld == nullptr && pTunnel != nullptr && pTunnel->m_conn.m_sUrl == key) {
            pOld = pServer;
            pServer->Stop();
        }
    });
    for (int waited = 0; pOld != nullptr && waited < kStopWaitMs; waited += 20) {
        bool present = false;
        root.ForEachServer([&](NerAcceptServer* pServer) { present = present || pServer == pOld; });
        if (!present)
            break;
        NerSleepMs(20);
    }

    auto* pTunnel = new KrTunnelAcceptServer(host, bookmark, nRemotePort);
    root.AddServer(pTunnel);
    DWORD e = 0;
    CStringW s;
    if (!pTunnel->Bind(e, s) || !pTunnel->Start(e, s)) {
        // A server whose thread never ran would hold the root's wait for ever.
        root.RemoveServer(pTunnel);
        delete pTunnel;
        return NerFail(eErr, sErr, e, u"Cannot start Local Server thread: " + s);
    }
    nPort = static_cast<int>(pTunnel->m_nPort);

    std::string program;
    if (client.m_program.empty() || !NerFindProgram(client.m_program[0], program))
        return NerFail(
            eErr, sErr, kNerErrKindGeneral,
            u"Cannot start Remote Desktop client: " +
                NerUtf8ToWide(CStringA(client.m_program.empty() ? "" : client.m_program[0].c_str())) +
                u" is not installed (the package freerdp2-x11 has it)");
    std::vector<std::string> argv = client.m_program;
    argv[0] = program;
    argv.push_back("/v:127.0.0.1:" + std::to_string(nPort));
    NerChildStdio stdio;
    stdio.nullStdin = true;
    pid_t pid = -1;
    if (const int rc = NerSpawnProgram(argv, stdio, true, pid); rc != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Cannot start Remote Desktop client: " + ErrnoText(rc));
    return true;
}

} // namespace NER
