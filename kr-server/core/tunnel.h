// "BuildTcpTunnel": the session's connection becomes a raw byte stream to an end point that the
// server connects from this computer. Since that reaches whatever this computer reaches (hosts
// inside its network, its own Manage port), a tunnel is opened only
//   - for an administrator, or to an end point of KrDirectSessionLimits().m_tunnelAllowList;
//   - never to one of the server's own ports;
// and its TLS leg checks the destination's certificate unless the destination is this computer.
//
// Threads: the connection's; the pump keeps the session's last activity current under the
// user's lock.
#pragma once

#include "kr-server/core/session.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/net/ner-server-txn.h"

namespace NER {

class KrMainWorkerServer;
class NerSocket;

// The refusal of the end point for the account, or empty when the tunnel may be opened;
// ownPorts are the server's listening ports. A session on another user's share ticket
// (bShareSession) is given folders, never a way into the account's network: always refused.
CStringW KrTunnelRefusal(const NerFileServerAccount& account, const CStringA& host, int32_t port,
                         const std::vector<int32_t>& ownPorts, bool bShareSession);

// Answers the request and, once the tunnel stands, pumps bytes until either side closes; then
// the connection ends.
bool KrServeTunnel(KrMainWorkerServer& worker, NerServerTxn& txn, const NerFileServerAccount& account,
                   DirectOrReceiverUser& user, KrServerSession& session, NerSocket& sock, DWORD& eErr,
                   CStringW& sErr);

} // namespace NER

using NER::KrServeTunnel;
using NER::KrTunnelRefusal;
