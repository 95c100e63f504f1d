#include "kr-server/core/tunnel.h"

#include <algorithm>

#include "kr-server/core/address.h"
#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/direct-session.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/servers.h"
#include "portable/net/ner-select2.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr uint32_t kPumpPiece = 65536;
constexpr int kConnectSeconds = 30;

bool IsThisComputer(const CStringA& host) {
    return host.CompareNoCase("localhost") == 0 || NerIsLoopbackPeer(host);
}

bool Answer(NerServerTxn& txn, int32_t status, const CStringW& text, NerSocket& sock, DWORD& eErr,
            CStringW& sErr) {
    eErr = NerServerErrKindOfStatus(status);
    return NerServerSendStatus(txn, status, text, sock, eErr, sErr);
}

// Moves what one side has to the other; bClosed when the side closed.
bool Move(NerSocket& from, NerSocket& to, char* buffer, bool& bClosed, DWORD& eErr, CStringW& sErr) {
    uint32_t count = 0;
    bool wantRead = false, wantWrite = false;
    if (!from.Recv(buffer, kPumpPiece, count, bClosed, false, wantRead, wantWrite, eErr, sErr))
        return false;
    if (count == 0)
        return true;
    return to.Send(buffer, count, true, wantRead, wantWrite, nullptr, eErr, sErr);
}

} // namespace

CStringW KrTunnelRefusal(const NerFileServerAccount& account, const CStringA& host, int32_t port,
                         const std::vector<int32_t>& ownPorts, bool bShareSession) {
    if (bShareSession)
        return u"No tunnels for a shared-folder session";
    if (std::find(ownPorts.begin(), ownPorts.end(), port) != ownPorts.end())
        return u"Tunnels to the server's own ports are not opened";
    if (account.m_bIsAdmin)
        return CStringW();
    CStringA end = host;
    end.MakeLower();
    end.AppendFormat(":%d", port);
    const auto& allowed = KrDirectSessionLimits().m_tunnelAllowList;
    if (std::find(allowed.begin(), allowed.end(), std::string(end.GetString())) != allowed.end())
        return CStringW();
    return u"Tunnel to " + NerUtf8ToWide(end) + u" is not allowed for this account";
}

bool KrServeTunnel(KrMainWorkerServer& worker, NerServerTxn& txn, const NerFileServerAccount& account,
                   DirectOrReceiverUser& user, KrServerSession& session, NerSocket& sock, DWORD& eErr,
                   CStringW& sErr) {
    const CStringA uri = txn.m_sUri;
    const int colon = uri.Find(":");
    if (colon < 0)
        return Answer(txn, 400, u"Bad tunnel end point: " + NerUtf8ToWide(uri), sock, eErr, sErr);
    const CStringA host = uri.Left(colon);
    const CStringA portText = uri.Mid(colon + 1);
    int32_t port = 0;
    DWORD e = 0;
    CStringW t;
    if (!KrParseInt32(portText, "port", port, e, t))
        return Answer(txn, 400, u"Bad port end point: " + NerUtf8ToWide(portText), sock, eErr, sErr);
    std::vector<int32_t> ownPorts;
    if (worker.m_pServer != nullptr) {
        KrServerContext& server = *worker.m_pServer;
        ownPorts = {server.m_nManagePort, server.m_nFilePort, server.m_nFilePort2};
        CNerLockGuard guard(&server.m_model.GetLock());
        const NerFileServerSettings& st = server.m_model.m_Settings;
        for (int32_t p :
             {st.m_nKrtpManagePort, st.m_nKrtpFilePort, st.m_nKrtpFilePort2, st.m_nWebUiPort, st.m_nDavPort})
            ownPorts.push_back(p);
    }
    ownPorts.erase(std::remove(ownPorts.begin(), ownPorts.end(), 0), ownPorts.end());
    const CStringW refusal = KrTunnelRefusal(account, host, port, ownPorts, session.m_fs.m_bShareSession);
    if (!refusal.IsEmpty()) {
        worker.Log(2, "Tunnel refused: " + NerWideToUtf8(refusal));
        return Answer(txn, 403, refusal, sock, eErr, sErr);
    }

    NerSocket destination;
    if (!destination.Connect(host, port, sock.IsTls(), IsThisComputer(host), 0, kConnectSeconds, 0, 0,
                             worker.GetServerTreeRoot(), eErr, sErr))
        return Answer(txn, 500, u"Cannot connect destination " + NerUtf8ToWide(uri) + u": " + sErr, sock,
                      eErr, sErr);
    if (!NerServerSendResponse(txn, 200, u"OK", CStringA(), sock, eErr, sErr)) {
        sErr = u"Sending OK: " + sErr;
        return false;
    }
    std::vector<char> buffer(kPumpPiece);
    time_t lastMove = KrSessionNow();
    for (;;) {
        NerSocketPairReadiness wanted, found;
        wanted.m_bFirstRead = wanted.m_bSecondRead = true;
        if (!NerSelectTwoSockets(sock, destination, wanted, 1, found, worker.GetServerTreeRoot(), eErr,
                                 sErr)) {
            sErr = u"Tunneling: " + sErr;
            return false;
        }
        bool closed = false;
        if ((found.m_bFirstRead && !Move(sock, destination, buffer.data(), closed, eErr, sErr)) ||
            (!closed && found.m_bSecondRead && !Move(destination, sock, buffer.data(), closed, eErr, sErr))) {
            sErr = u"Tunneling: " + sErr;
            return false;
        }
        if (closed) {
            // The connection carried raw bytes: it serves no further request.
            worker.m_bStopAfterRequest = true;
            return true;
        }
        const time_t now = KrSessionNow();
        if (found.m_bFirstRead || found.m_bSecondRead) {
            lastMove = now;
            CNerLockGuard guard(&user.m_cs);
            session.m_tLastActivity = now;
        } else if (now - lastMove >= kKrSessionDeleteAfter) {
            sErr = u"Tunneling: idle too long";
            return false;
        }
    }
}

} // namespace NER
