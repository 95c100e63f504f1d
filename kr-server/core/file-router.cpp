#include "kr-server/core/file-router.h"

#include <atomic>
#include <ctime>

#include "kr-server/core/context.h"
#include "kr-server/core/direct-session.h"
#include "kr-server/core/server-pieces.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/servers.h"
#include "kr-server/core/stats-pages.h"
#include "kr-server/relay/forwarder.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket-server.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "platform/thread.h"

namespace NER {

namespace {

std::atomic<int64_t> g_nProcessed{0};

// This thread's line of the status table; the request and the version only when given.
void SetStatus(const char* state, const CStringA* pRequest = nullptr, const CStringA* pVersion = nullptr) {
    CNerLockGuard guard(&NerConnStateLock());
    auto it = NerConnStateTable().find(NerPlatformThreadId());
    if (it == NerConnStateTable().end())
        return;
    it->second.m_sState = state;
    it->second.m_tLast = ::time(nullptr);
    if (pRequest != nullptr)
        it->second.m_sText2 = *pRequest;
    if (pVersion != nullptr)
        it->second.m_sText5 = *pVersion;
}

bool Answer(NerServerTxn& txn, int32_t status, const CStringW& text, NerSocket& sock, DWORD& eErr,
            CStringW& sErr) {
    eErr = NerServerErrKindOfStatus(status);
    return NerServerSendStatus(txn, status, text, sock, eErr, sErr);
}

bool IsRelayVerb(const CStringA& method) {
    return method == "SendReq" || method == "PickupSessions" || method == "PickupRequest" ||
           method == "DepositResponse" || method.StartsWithNoCase("Pipe");
}

bool EchoTest(NerServerTxn& txn, NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    SetStatus("Body Recv");
    // Anyone may send this before logging in: the body must stay small.
    if (txn.m_n64BodyLen < 0 || txn.m_n64BodyLen > kKrEchoBodyCap) {
        CStringW text;
        text.Format(u"TestUploadDownload body above %d bytes", static_cast<int>(kKrEchoBodyCap));
        return Answer(txn, 413, text, sock, eErr, sErr);
    }
    if (!txn.RecvBody(sock, eErr, sErr))
        return false;
    SetStatus("Replying");
    CStringA user = txn.GetHeader("user");
    KrSanitizeConnectIdA(user);
    if (user.IsEmpty())
        return Answer(txn, 500, u"Empty to-user in TestUploadDownload", sock, eErr, sErr);
    CStringA computer = txn.GetHeader("computer");
    KrSanitizeConnectIdA(computer);
    if (computer.IsEmpty())
        return Answer(txn, 500, u"Empty computer in TestUploadDownload", sock, eErr, sErr);
    const CStringA own = KrServerComputerId();
    if (!(computer == own))
        return Answer(txn, 500, NerUtf8ToWide("This is not " + computer + ", this is " + own), sock, eErr,
                      sErr);
    const CStringA body = txn.m_sBody;
    return NerServerSendResponseWithBody(txn, 200, "OK", CStringA(), body, sock, eErr, sErr);
}

} // namespace

int64_t KrProcessedRequestCount() {
    return g_nProcessed.load();
}

CStringA KrServerComputerId() {
    CStringW id;
    {
        KrServerContext& server = KrServer();
        CNerLockGuard guard(&server.m_model.GetLock());
        id = server.m_model.m_Settings.m_sComputerId;
    }
    if (id.IsEmpty())
        id = NerGetComputerName();
    KrSanitizeConnectId(id);
    return NerWideToUtf8(id);
}

namespace {

bool ServeRequest(KrMainWorkerServer& worker, NerServerTxn& txn, NerSocket& sock, NerServerAuth& auth,
                  bool& bClose, DWORD& eErr, CStringW& sErr) {
    const CStringA none;
    SetStatus("Wait/Recv", &none);
    txn.m_pProgress = worker.GetServerTreeRoot();
    txn.m_bDeferContinue = true;
    bool end = false;
    if (!txn.RecvRequest(sock, end, eErr, sErr))
        return false;
    if (end) {
        bClose = true;
        return true;
    }
    {
        const CStringA request = txn.m_sMethod + " " + txn.m_sUri;
        CStringA version;
        const NerVersionInfo& v = txn.m_agentVersion;
        version.Format("%d.%d.%d.%d", static_cast<int>(v.m_nMajor), static_cast<int>(v.m_nMinor),
                       static_cast<int>(v.m_nRelease), static_cast<int>(v.m_nBuild));
        if (!txn.m_agentVersion.m_sText.IsEmpty())
            version += " " + txn.m_agentVersion.m_sText;
        version = version.Left(36);
        SetStatus("Processing", &request, &version);
    }
    if (worker.GetServerTreeRoot()->CheckStop(eErr, sErr))
        return false;

    if (txn.m_sMethod.IsEmpty()) {
        NerConnectServerAccessLog(worker, none, txn.GetLoggedPeer(), none, txn.m_sUri, none);
        return Answer(txn, 400, u"Method is empty", sock, eErr, sErr);
    }
    if (txn.m_sUri.StartsWithNoCase("/Z_time_checker")) {
        NerConnectServerAccessLog(worker, none, txn.GetLoggedPeer(), none, txn.m_sUri, "time");
        bClose = true;
        txn.m_bCloseRequested = true;
        CStringA now;
        now.Format("%d", static_cast<int>(::time(nullptr)));
        return NerServerSendResponseWithBody(txn, 200, "OK", CStringA(), now, sock, eErr, sErr);
    }
    const CStringA method = txn.m_sMethod;
    const CStringA target = txn.m_sUri;
    if (txn.m_sMethod.CompareNoCase("POST") == 0) {
        CStringA verb = txn.m_sUri;
        if (!verb.IsEmpty() && verb[0] == '/')
            verb = verb.Mid(1);
        if (verb.IsEmpty())
            return Answer(txn, 400, u"No verb in Post Uri", sock, eErr, sErr);
        txn.m_sMethod = verb;
        txn.m_sUri = txn.GetHeader("uri");
    }
    if (worker.m_pServer != nullptr)
        txn.m_sServerId = worker.m_pServer->m_sInstanceId;

    if (IsRelayVerb(txn.m_sMethod)) {
        bool forwarder = false;
        if (worker.m_pServer != nullptr) {
            CNerLockGuard guard(&worker.m_pServer->m_model.GetLock());
            forwarder = worker.m_pServer->m_model.m_Settings.m_bForwarderServer;
        }
        if (!forwarder)
            return Answer(txn, 500, u"No Forwarder server here", sock, eErr, sErr);
        NerConnectServerAccessLog(worker, none, txn.GetLoggedPeer(), none, target, txn.m_sMethod);
        // The forwarder writes to the connection itself: what is held goes first.
        if (!worker.ReleaseHeld(eErr, sErr))
            return false;
        return KrServeForwarder(txn, sock, bClose, worker.GetServerTreeRoot(), nullptr, eErr, sErr);
    }
    if (txn.m_sUri.StartsWithNoCase("/krtp-stats"))
        return KrServeStatsPage(worker, txn, txn.m_sUri.Mid(11), auth, sock, eErr, sErr);
    if (txn.m_sMethod == "PING")
        return Answer(txn, 500, u"PING are not expected no more", sock, eErr, sErr);
    if (txn.m_sMethod == "TestUploadDownload")
        return EchoTest(txn, sock, eErr, sErr);
    // An answer at all: a status with nothing written would leave the client waiting.
    if (txn.m_sUri == "/ai-krmb-crash")
        return Answer(txn, 404, u"Not found", sock, eErr, sErr);
    return KrServeDirectSession(worker, txn, method, target, auth, sock, eErr, sErr);
}

} // namespace

bool KrServeFileRequest(KrMainWorkerServer& worker, NerSocket& sock, NerServerAuth& auth, bool& bClose,
                        DWORD& eErr, CStringW& sErr) {
    bClose = false;
    ++g_nProcessed;
    NerServerTxn txn;
    const bool served = ServeRequest(worker, txn, sock, auth, bClose, eErr, sErr);
    // An answer that ends the connection (a refused body left unread) is the last on it: what
    // follows on the connection is that body, never a request, and the held answers must go
    // out now instead of waiting on a read that cannot bring one.
    if (txn.m_bCloseRequested)
        bClose = true;
    return served;
}

} // namespace NER
