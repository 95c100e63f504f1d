#include "kr-server/dav/dav-server.h"

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/server-pieces.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/session.h"
#include "kr-server/core/user-check.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/formats/ner-html.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/thread.h"

namespace NER {

namespace {

struct DavThreadStatus {
    CStringA m_sStatus;
    CStringA m_sRequest;
    CStringA m_sClient;
    int64_t m_tStart = 0;
    int64_t m_tLast = 0;
    uint32_t m_nCount = 0;
};

std::mutex g_statusLock;
std::map<DWORD, DavThreadStatus>& StatusMap() {
    static std::map<DWORD, DavThreadStatus> map;
    return map;
}
std::atomic<int64_t> g_nProcessed{0};
const int64_t g_tStart = static_cast<int64_t>(::time(nullptr));

template <class F>
void WithStatus(F f) {
    std::lock_guard<std::mutex> guard(g_statusLock);
    f(StatusMap()[NerPlatformThreadId()]);
}

CStringA Cell(const CStringA& text) {
    return "<td>" + NerHtmlEscapeA(text) + "</td>";
}

CStringA Num(long long n) {
    CStringA s;
    s.Format("%lld", n);
    return s;
}

} // namespace

int64_t KrDavProcessedRequests() {
    return g_nProcessed.load();
}

CStringA KrDavStatsPage() {
    const int64_t now = ::time(nullptr);
    const int64_t s = now - g_tStart;
    CStringA page = "<html><head><title>DAV Server Status</title><body><center><h1>DAV Server Status</h1>";
    page += "<h2>Stats</h2><p><table width=500 border=1>";
    char stamp[64] = {};
    struct tm local {};
    const time_t t = static_cast<time_t>(now);
    ::localtime_r(&t, &local);
    ::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    page += "<tr><td>Date Time</td>" + Cell(stamp);
    CStringA running;
    running.Format("%lldd %lldh %lldm %llds", static_cast<long long>(s / 86400),
                   static_cast<long long>(s / 3600 - 24 * (s / 86400)), static_cast<long long>(s / 60 - 60 * (s / 3600)),
                   static_cast<long long>(s % 60));
    page += "<tr><td>Server Running</td>" + Cell(running);
    page += "<tr><td>Threads</td>" + Cell(Num(NerConnThreadCount.load()));
    const int64_t count = g_nProcessed.load();
    page += "<tr><td>Processed Requests</td>" + Cell(Num(count));
    page += "<tr><td>Speed (req/sec)</td>" + Cell(Num(s > 0 ? count / s : 0));
    page += "</table>";
    CStringA rows;
    int n = 0;
    {
        std::lock_guard<std::mutex> guard(g_statusLock);
        for (const auto& [id, st] : StatusMap()) {
            // The client's address and request line are the client's own text.
            rows += "<tr>" + Cell(st.m_sStatus) + Cell(st.m_sClient) + Cell(st.m_sRequest) +
                    Cell(Num(now - st.m_tLast)) + Cell(Num(now - st.m_tStart)) + Cell(Num(st.m_nCount)) + "\n";
            ++n;
        }
    }
    page += "<p><h2>Live Threads: " + Num(n) + "</h2><table border=1>\n";
    page += "<tr><td>Status</td><td>Client</td><td>Request</td><td>Last Req sec</td><td>Total sec</td>"
            "<td>Requests</td>\n";
    page += rows + "</table>\n</center></body></html>";
    return page;
}

bool KrWebDavAcceptServer::AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) {
    auto* pWorker = new KrWebDavWorkerServer("WebDav", this);
    pWorker->m_pServer = m_pServer;
    pWorker->m_pSslParams = m_pSslParams;
    if (pWorker->Start(pSocket, eErr, sErr))
        return true;
    delete pWorker;
    return false;
}

void KrWebDavWorkerServer::Stop() {
    if (m_pSocket != nullptr)
        m_pSocket->AbortBlockingCall();
}

void KrWebDavWorkerServer::AbortResponse() {
    if (m_pSocket != nullptr)
        m_pSocket->AbortBlockingCall();
}

bool KrWebDavWorkerServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    WithStatus([](DavThreadStatus& st) {
        st = DavThreadStatus();
        st.m_sStatus = "Init";
        st.m_tStart = ::time(nullptr);
    });
    NerServerAuth auth;
    auth.m_pRoot = GetServerTreeRoot();
    bool ok = true;
    for (;;) {
        NerServerTxn txn;
        bool closed = false;
        DWORD eReq = 0;
        CStringW sReq;
        const bool served = ServeRequest(auth, txn, closed, eReq, sReq);
        if (served && closed)
            break;
        const CStringA user = m_account.m_sUserID.IsEmpty() ? CStringA("-") : NerWideToUtf8(m_account.m_sUserID);
        if (served) {
            // The challenge to a request without credentials is no access.
            if (!(txn.m_nStatus == 401 && m_account.m_sUserID.IsEmpty())) {
                CStringA outcome;
                outcome.Format("%s %d", txn.m_sMethod.GetString(), static_cast<int>(txn.m_nStatus));
                NerConnectServerAccessLog(*this, user, txn.GetLoggedPeer(), CStringA(), txn.m_sUri, outcome);
            }
            if ((txn.m_nStatus < 200 || txn.m_nStatus > 299) && txn.m_nStatus != 401 && txn.m_nStatus != 404)
                Log(1, "DAV " + txn.m_sMethod + " " + NerServerHeadSafeText(txn.m_sUri) + " " + Num(txn.m_nStatus) + " " +
                           txn.m_sStatusText);
        } else {
            Log(1, "DAV " + txn.m_sMethod + " " + NerServerHeadSafeText(txn.m_sUri) + " 999 " +
                       NerServerHeadSafeText(NerWideToUtf8(sReq)));
            eErr = eReq;
            sErr = sReq;
            ok = false;
        }
        DWORD eStop = 0;
        CStringW sStop;
        if (!served || GetServerTreeRoot()->CheckStop(eStop, sStop))
            break;
        WithStatus([](DavThreadStatus& st) {
            st.m_sStatus = "-";
            st.m_sRequest = "- " + st.m_sRequest;
            ++st.m_nCount;
        });
    }
    m_state.Reset();
    m_sFsKey.Empty();
    {
        std::lock_guard<std::mutex> guard(g_statusLock);
        StatusMap().erase(NerPlatformThreadId());
    }
    // A closed connection or a failed request ends the connection; only the server's log says why.
    (void)ok;
    return true;
}

bool KrWebDavWorkerServer::ServeRequest(NerServerAuth& auth, NerServerTxn& txn, bool& bClosed, DWORD& eErr,
                                        CStringW& sErr) {
    bClosed = false;
    ++g_nProcessed;
    m_account = NerFileServerAccount();
    m_sRequestKey.Empty();
    const CStringA peer = m_pSocket->GetPeerAddress();
    WithStatus([&](DavThreadStatus& st) {
        st.m_sStatus = "Processing";
        st.m_sClient = peer;
        st.m_tLast = ::time(nullptr);
    });
    txn.m_pProgress = GetServerTreeRoot();
    bool end = false;
    if (!txn.RecvRequest(*m_pSocket, end, eErr, sErr))
        return false;
    if (end) {
        bClosed = true;
        return true;
    }
    WithStatus([&](DavThreadStatus& st) { st.m_sRequest = NerServerHeadSafeText(txn.m_sMethod + " " + txn.m_sUri); });
    txn.m_bServerHeader = true;
    if (txn.m_sMethod.IsEmpty()) {
        sErr = u"Method is empty";
        eErr = kNerErrKindBadData;
        return false;
    }
    if (txn.m_sUri.StartsWithNoCase("/Z_time_checker")) {
        CStringA now;
        now.Format("%d", static_cast<int>(::time(nullptr)));
        return NerServerSendResponseWithBody(txn, 200, "OK", CStringA(), now, *m_pSocket, eErr, sErr);
    }
    KrServerContext& server = m_pServer != nullptr ? *m_pServer : KrServer();
    {
        CNerLockGuard guard(&server.m_model.GetLock());
        auth.m_bOfferBasic = server.m_model.m_Settings.m_bOfferBasicAuth;
        auth.m_bOfferDigest = server.m_model.m_Settings.m_bOfferDigestAuth;
    }
    if (!auth.m_bOfferBasic && !auth.m_bOfferDigest)
        auth.m_bOfferDigest = true;
    NerFileServerAccount found;
    bool answered = false;
    if (!NerServerAuthenticate(auth, txn, kKrServerRealm, KrCheckHtpassUser, &found, answered, *m_pSocket, eErr,
                               sErr)) {
        return false;
    }
    if (answered)
        return true;
    CStringW user = auth.m_sAuthUser;
    if (found.m_bIsHtpassUser) {
        m_account = NerFileServerAccount();
        m_account.m_sUserID = user;
        m_account.m_bIsHtpassUser = true;
        m_account.m_bIsAdmin = false;
        m_account.m_bProtectSystem = true;
    } else {
        CStringW why;
        if (!server.GetUser(user, m_account, why)) {
            sErr.Format(u"User %s not found", user.GetString());
            eErr = kNerErrKindGeneral;
            return false;
        }
    }
    {
        // Everything the session file system is made from; another account (a second login on
        // the connection, a changed home or right) gets a file system of its own.
        const CStringW home = m_account.m_bIsHtpassUser ? KrExpandUserIdMacro(m_account.m_sUserID, server)
                                                        : m_account.m_sHomeFolder;
        CStringW flags;
        flags.Format(u"%d%d%d%d%d|%lld", m_account.m_bIsHtpassUser ? 1 : 0, m_account.m_bIsAdmin ? 1 : 0,
                     m_account.m_bReadOnly ? 1 : 0, m_account.m_bProtectSystem ? 1 : 0,
                     m_account.m_bImpersonate ? 1 : 0, static_cast<long long>(m_account.m_nDiskQuota));
        m_sRequestKey = m_account.m_sUserID + u"\n" + home + u"\n" + m_account.m_sSysUserID + u"\n" + flags;
        if (!(m_sRequestKey == m_sFsKey)) {
            m_state.Reset();
            m_sFsKey.Empty();
        }
    }
    if (txn.m_sUri.StartsWithNoCase("/dav-stats")) {
        if (!(m_account.m_sUserID == u"dav_admin"))
            return NerServerSendResponse(txn, 403, u"Forbidden", CStringA(), *m_pSocket, eErr, sErr);
        return NerServerSendResponseWithBody(txn, 200, "OK", CStringA(), KrDavStatsPage(), *m_pSocket, eErr, sErr);
    }
    NerDavContext ctx;
    ctx.m_bReadOnly = m_account.m_bReadOnly;
    ctx.m_sUserId = m_account.m_sUserID;
    ctx.m_sSysUserId = m_account.m_sSysUserID;
    ctx.m_bHtpass = m_account.m_bIsHtpassUser;
    ctx.m_bProtectSystem = m_account.m_bProtectSystem;
    ctx.m_bIsAdmin = m_account.m_bIsAdmin;
    // Each request acts as the account's system user, reverted when the request ends.
    KrImpersonation impersonation;
    if (!KrImpersonateUser(m_account, impersonation, eErr, sErr))
        return NerServerSendResponse(txn, 500, sErr, CStringA(), *m_pSocket, eErr, sErr);
    const bool ok = WebDav(txn, &ctx, *m_pSocket, eErr, sErr);
    ctx.m_pFS = nullptr;
    // A failed request ends the connection; its file system goes with it.
    if (!ok) {
        m_state.Reset();
        m_sFsKey.Empty();
    }
    return ok;
}

bool KrWebDavWorkerServer::MapRequestPath(NerDavRequestInfo& req, NerDavContext& ctx, int32_t& status,
                                          CStringW& sErr) {
    CStringW path;
    if (!NerDavDecodeRequestPath(req.m_sUri, path, sErr)) {
        status = 400;
        return false;
    }
    NerRemoveTrailingSlash(path);
    req.m_sRequestPath = path;
    if (ctx.m_sUserId.IsEmpty()) {
        status = 500;
        sErr = u"Empty user ID";
        return false;
    }
    KrServerContext& server = m_pServer != nullptr ? *m_pServer : KrServer();
    CStringW home;
    if (ctx.m_bHtpass) {
        home = KrExpandUserIdMacro(ctx.m_sUserId, server);
    } else {
        NerFileServerAccount account;
        CStringW why;
        if (!server.GetUser(ctx.m_sUserId, account, why)) {
            status = 500;
            sErr.Format(u"Cannot get home folder for user %s: %s", ctx.m_sUserId.GetString(), why.GetString());
            return false;
        }
        home = account.m_sHomeFolder;
    }
    if (home.IsEmpty() && (ctx.m_bHtpass || !ctx.m_bIsAdmin)) {
        status = 403;
        sErr = u"Empty home folder for non-admin user is not allowed: " + ctx.m_sUserId;
        return false;
    }
    m_sHome = home;
    m_account.m_sHomeFolder = home;
    if (home.IsEmpty()) {
        // An administrator without a home browses this computer from its root.
        req.m_conn.m_sUrl = u"file://";
        req.m_sFsPath = path.IsEmpty() ? CStringW(u"/") : path;
        ctx.m_sLockScope = u"file://";
    } else {
        CStringW name;
        CStringW trimmed = home;
        NerRemoveTrailingSlash(trimmed);
        NerGetFileName(name, trimmed);
        m_sHomeName = name;
        req.m_conn.m_sUrl = u"qhome://S0";
        req.m_sFsPath = u"/" + name + path;
        ctx.m_sLockScope = home;
    }
    return true;
}

bool KrWebDavWorkerServer::GetFileSysForRequest(NerDavRequestInfo& req, NerDavContext& ctx, int32_t& status,
                                                DWORD& eErr, CStringW& sErr) {
    if (ctx.m_pFS)
        return true;
    if (m_state.m_pFS && m_sFsKey == m_sRequestKey && !m_sFsKey.IsEmpty()) {
        ctx.m_pFS = m_state.m_pFS;
        return true;
    }
    m_state.Reset();
    m_sFsKey.Empty();
    KrFileSysPtr fs;
    const bool home = !m_sHome.IsEmpty();
    if (!KrConnectSessionFileSys(fs, home ? CStringW(u"qhome://") : CStringW(u"file:///"), m_account, m_state, eErr,
                                 sErr)) {
        status = 500;
        sErr = u"No file system for path " + req.m_conn.m_sUrl + u": " + sErr;
        return false;
    }
    fs->SetSystemUserId(ctx.m_sSysUserId);
    KrConnectInfo conn;
    conn.m_sUrl = home ? CStringW(u"qhome://S0") : CStringW(u"file:///");
    if (!fs->Connect(conn, GetServerTreeRoot(), eErr, sErr)) {
        status = 500;
        sErr = u"Cannot connect FS: " + sErr;
        return false;
    }
    m_state.m_pFS = fs;
    ctx.m_pFS = fs;
    m_sFsKey = m_sRequestKey;
    return true;
}

bool KrWebDavWorkerServer::IsForbiddenPath(const CStringW& path, CStringW& sErr) {
    sErr.Empty();
    if (path.EndsWithNoCase(u"/.htaccess")) {
        sErr = u"Forbidden";
        return true;
    }
    if (m_state.m_pFS) {
        DWORD eErr = 0;
        CStringW why;
        if (!KrCheckSessionReadAllowed(m_account, m_state, path, eErr, why)) {
            sErr = why;
            return true;
        }
    }
    return false;
}

bool KrWebDavWorkerServer::IsHiddenInListing(const NerFileInfo& item) {
    return item.m_sName.CompareNoCase(u".htaccess") == 0;
}

bool KrWebDavWorkerServer::IsWriteForbidden(const CStringW& path, NerDavContext&, CStringW& sErr) {
    DWORD eErr = 0;
    if (m_state.m_pFS && !KrCheckSessionWriteAllowed(m_account, m_state, path, eErr, sErr))
        return true;
    return false;
}

} // namespace NER
