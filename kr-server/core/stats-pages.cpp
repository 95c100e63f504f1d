#include "kr-server/core/stats-pages.h"

#include <atomic>
#include <ctime>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/direct-session.h"
#include "kr-server/core/file-router.h"
#include "kr-server/core/server-pieces.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/servers.h"
#include "kr-server/core/session.h"
#include "kr-server/core/start.h"
#include "kr-server/core/user-check.h"
#include "portable/formats/ner-html.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket-server.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

std::atomic<KrForwarderStatsWriter> g_forwarderWriter{nullptr};

CStringA Cell(const CStringA& value) {
    return "<td>" + NerHtmlEscapeA(value) + "</td>";
}

CStringA Number(int64_t value) {
    CStringA text;
    text.Format("%lld", static_cast<long long>(value));
    return text;
}

void Summary(int64_t now, CStringA& page) {
    KrServerContext& server = KrServer();
    const int64_t started = static_cast<int64_t>(server.m_tStarted);
    const int64_t running = started > 0 && now > started ? now - started : 0;
    const int64_t processed = KrProcessedRequestCount();
    char when[32] = "";
    const time_t t = static_cast<time_t>(now);
    struct tm local {};
    if (::localtime_r(&t, &local) != nullptr)
        ::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    page += "<h2>" + NerHtmlEscapeA(NerWideToUtf8(KrServerVersionText())) + "</h2><p><table width=500 border=1>";
    page += "<tr><td>Date Time</td>" + Cell(when);
    page += "<tr><td>Server Running</td>" + Cell(KrStatsRunningTime(running));
    page += "<tr><td><a href='/krtp-stats/threads-live'>Threads Live</a></td>" +
            Cell(Number(NerConnThreadCount.load()));
    page += "<tr><td><a href='/krtp-stats/threads-work'>Threads Working</a></td><td>click</td>";
    page += "<tr><td>Processed Requests</td>" + Cell(Number(processed));
    page += "<tr><td>Speed (req/sec)</td>" + Cell(Number(running > 0 ? processed / running : 0));
    page += "<tr><td><a href='/krtp-stats/direct-sessions'>Direct Sessions</a></td><td>click to see</td>";
    page += "<tr><td><a href='/krtp-stats/forwarder-sessions'>Forwarder Sessions</a></td><td>click to see</td>";
    page += "</table>";
}

void Threads(bool workingOnly, int64_t now, CStringA& page) {
    CStringA rows;
    int count = 0;
    {
        CNerLockGuard guard(&NerConnStateLock());
        for (const auto& [id, state] : NerConnStateTable()) {
            if (workingOnly && state.m_sText2.StartsWith("- "))
                continue;
            rows += "<tr>" + Cell(state.m_sState) + Cell(state.m_sPeer) + Cell(state.m_sText4) +
                    Cell(state.m_sText6) + Cell(state.m_sText2) +
                    Cell(Number(now - static_cast<int64_t>(state.m_tLast))) +
                    Cell(Number(now - static_cast<int64_t>(state.m_tStart))) + Cell(Number(state.m_nNumber)) +
                    Cell(state.m_sText5) + "\n";
            ++count;
        }
    }
    page.AppendFormat("<p><h2>%s Threads: %d</h2><table border=1>\n", workingOnly ? "Working" : "Live", count);
    page += "<tr><td>Status</td><td>Client</td><td>User</td><td>Comp</td><td>Request</td><td>Since Last</td>"
            "<td>Total sec</td><td>Requests</td><td>Version</td>\n";
    page += rows + "</table>\n";
}

void DirectSessions(CStringA& page) {
    page += "<h2>Main Sessions</h2><p><table border=1><tr><td>IP addr</td><td>SSL</td><td>User</td>"
            "<td>Computer</td><td>Verb</td><td>URI</td>";
    int count = 0;
    KrServerUsers& users = KrDirectUsers();
    CNerLockGuard guard(&users.Lock());
    for (auto& [key, pUser] : users.Records()) {
        CNerLockGuard userGuard(&pUser->m_cs);
        for (auto& [id, pSession] : pUser->m_sessions) {
            const KrDirectTransaction* pLast = nullptr;
            auto it = pSession->m_transactions.find(pSession->m_nLastSeq);
            if (it != pSession->m_transactions.end())
                pLast = dynamic_cast<const KrDirectTransaction*>(it->second.get());
            static const NerServerTxn s_none;
            const NerServerTxn& txn = pLast != nullptr ? pLast->m_txn : s_none;
            page += "<tr>" + Cell(pSession->m_sClientAddress) + Cell(Number(txn.m_bTls ? 1 : 0)) +
                    Cell(txn.GetHeader("user")) + Cell(txn.GetHeader("computer")) + Cell(txn.m_sMethod) +
                    Cell(txn.m_sUri);
            ++count;
        }
    }
    page.AppendFormat("</table><p>Main Sessions: %d", count);
}

bool IsAdministrator(const CStringW& user) {
    if (user.IsEmpty() || user == CStringW(kKrLimitedAccountId))
        return false;
    NerFileServerAccount account;
    CStringW why;
    return KrServer().GetUser(user, account, why) && account.m_bIsAdmin && !account.m_bIsHtpassUser;
}

} // namespace

void KrSetForwarderStatsWriter(KrForwarderStatsWriter writer) {
    g_forwarderWriter.store(writer);
}

CStringA KrStatsRunningTime(int64_t seconds) {
    const int64_t days = seconds / 86400;
    const int64_t hours = seconds / 3600 - days * 24;
    const int64_t minutes = seconds / 60 - (seconds / 3600) * 60;
    const int64_t rest = seconds - (seconds / 60) * 60;
    CStringA text;
    text.Format("%lldd %lldh %lldm %llds", static_cast<long long>(days), static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(rest));
    return text;
}

bool KrBuildStatsPage(const CStringA& rest, int64_t now, CStringA& page, CStringW& sErr) {
    page = "<html><head><title>Korvelan Server Status</title><body><center>";
    if (rest.IsEmpty()) {
        Summary(now, page);
    } else if (rest == "/threads-live" || rest == "/threads-work") {
        Threads(rest == "/threads-work", now, page);
    } else if (rest == "/direct-sessions") {
        DirectSessions(page);
    } else if (rest == "/forwarder-sessions") {
        const KrForwarderStatsWriter writer = g_forwarderWriter.load();
        if (writer == nullptr)
            page += "<h2>Forwarder Sessions</h2><p>Forwarder Sessions: 0";
        else if (!writer(page, sErr))
            return false;
    }
    page += "</center></body></html>\n";
    return true;
}

bool KrServeStatsPage(KrMainWorkerServer& worker, NerServerTxn& txn, const CStringA& rest, NerServerAuth& auth,
                      NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    if (!auth.m_bAuthenticated || auth.m_sAuthUser.IsEmpty()) {
        KrServerContext& server = KrServer();
        {
            CNerLockGuard guard(&server.m_model.GetLock());
            auth.m_bOfferBasic = server.m_model.m_Settings.m_bOfferBasicAuth;
            auth.m_bOfferDigest = server.m_model.m_Settings.m_bOfferDigestAuth;
        }
        if (!auth.m_bOfferBasic && !auth.m_bOfferDigest)
            auth.m_bOfferDigest = true;
        auth.m_bSharedNerAuth = true;
        bool answered = false;
        DWORD eAuth = 0;
        CStringW sAuth;
        if (!NerServerAuthenticate(auth, txn, kKrServerRealm, KrCheckHtpassUser, nullptr, answered, sock, eAuth,
                                   sAuth)) {
            eErr = eAuth;
            return NerServerSendStatus(txn, 500, sAuth, sock, eErr, sErr);
        }
        if (answered)
            return true;
    }
    const CStringA user = NerWideToUtf8(auth.m_sAuthUser);
    NerConnectServerAccessLog(worker, user, txn.GetLoggedPeer(), CStringA(), txn.m_sUri, txn.m_sMethod);
    if (!IsAdministrator(auth.m_sAuthUser)) {
        eErr = NerServerErrKindOfStatus(403);
        return NerServerSendStatus(txn, 403, u"Statistics pages are for administrators only", sock, eErr, sErr);
    }
    CStringA page;
    CStringW why;
    if (!KrBuildStatsPage(rest, static_cast<int64_t>(::time(nullptr)), page, why)) {
        eErr = NerServerErrKindOfStatus(400);
        return NerServerSendStatus(txn, 400, why, sock, eErr, sErr);
    }
    return NerServerSendResponseWithBody(txn, 200, "OK", CStringA(), page, sock, eErr, sErr);
}

} // namespace NER
