// The DAV port: kr-server publishes each user's home folder over WebDAV (setting DavPort, when
// DavServer is on; 127.0.0.1 only while DavLocalOnly). One worker per connection reads request
// after request, authenticates each against users.tix and the htpass folder (Basic only on TLS
// or loopback connections, Digest everywhere), and hands it to the WebDAV engine, whose hooks
// confine the user to his home: the home is the root of his tree, reached through the qhome://
// file system (with its quota) and the session guards of the file port (system folders, the
// server's own files, the home's .htaccess). Every request runs in the account's impersonation
// scope. "/Z_time_checker" answers the time without a login; "/dav-stats" shows the live
// connections to the account "dav_admin", every cell HTML-escaped.
//
// Threads: one per connection; the status table is under its own lock, the request count is
// atomic.
#pragma once

#include <cstdint>

#include "kr-server/core/session-fs.h"
#include "kr-server/dav/dav-engine.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/net/ner-socket-server.h"

namespace NER {

class KrServerContext;
struct NerServerAuth;

class KrWebDavAcceptServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override;
    KrServerContext* m_pServer = nullptr;
};

class KrWebDavWorkerServer : public NerConnectServer, public NerWebDavServer {
public:
    using NerConnectServer::NerConnectServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
    void Stop() override;

    // One request read and answered; false ends the connection. bClosed: the peer closed.
    bool ServeRequest(NerServerAuth& auth, NerServerTxn& txn, bool& bClosed, DWORD& eErr, CStringW& sErr);

    bool MapRequestPath(NerDavRequestInfo& req, NerDavContext& ctx, int32_t& status, CStringW& sErr) override;
    bool GetFileSysForRequest(NerDavRequestInfo& req, NerDavContext& ctx, int32_t& status, DWORD& eErr,
                              CStringW& sErr) override;
    bool IsForbiddenPath(const CStringW& path, CStringW& sErr) override;
    bool IsHiddenInListing(const NerFileInfo& item) override;
    bool IsWriteForbidden(const CStringW& path, NerDavContext& ctx, CStringW& sErr) override;
    bool AllowFolderIndex(NerDavContext&) override { return true; }
    bool AfterWrite(NerDavRequestInfo&, NerDavContext&, DWORD&, CStringW&) override { return true; }
    void AbortResponse() override;

    KrServerContext* m_pServer = nullptr;

private:
    // The account and session state of the request being served. The connected file system
    // stays for the next request of the connection while that request's account makes the same
    // one (m_sFsKey names what it was made for): opening a home for each of a keep-alive
    // client's requests was most of a small upload's cost.
    NerFileServerAccount m_account;
    KrSessionFsState m_state;
    CStringW m_sFsKey;
    CStringW m_sRequestKey;
    CStringW m_sHome;
    CStringW m_sHomeName;
};

// The status page's HTML (tests).
CStringA KrDavStatsPage();
// Requests the DAV port has begun since the start.
int64_t KrDavProcessedRequests();

} // namespace NER

using NER::KrWebDavAcceptServer;
using NER::KrWebDavWorkerServer;
