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

constexpr int kConnectSeconds = 30;

bool IsThisComputer(const CStringA& host) {
    return host.CompareNoCase("localhost") == 0 || NerIsLoopbackPeer(host);
}

bool Answer(NerServerTxn& txn, int32_t status, const CStringW& text, NerSocket& sock, DWORD& eErr,
            CStringW& sErr) {
    eErr = NerServerErrKindOfStatus(status);
    return NerServerSendStatus(txn, status, text, sock, eErr, sErr);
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
    // The one pump of every tunnel: non-blocking both ways, what a side sent before its end
    // still delivered, a half-close passed on. A pump of its own that wrote with a blocking
    // send of all it had ended the tunnel whenever the end point took its bytes more slowly
    // than they came, dropping what was in flight.
    {
        CNerLockGuard guard(&user.m_cs);
        session.m_tLastActivity = KrSessionNow();
    }
    NerServerTreeRoot* root = worker.GetServerTreeRoot();
    NerServerTreeRoot standalone;
    const std::atomic<bool> never{false};
    const bool pumped = Select2ReadWrite(sock, destination, &never, &never, nullptr,
                                         root != nullptr ? root : &standalone, eErr, sErr);
    {
        CNerLockGuard guard(&user.m_cs);
        session.m_tLastActivity = KrSessionNow();
    }
    // What the pump wrote last may still wait in the socket's buffer: a reset would drop it.
    destination.Close(!pumped);
    // The connection carried raw bytes: it serves no further request.
    worker.m_bStopAfterRequest = true;
    if (!pumped) {
        sErr = u"Tunneling: " + sErr;
        return false;
    }
    return true;
}

} // namespace NER
