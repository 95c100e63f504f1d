#include "kr-server/core/direct-session.h"

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/delegated.h"
#include "kr-server/core/file-router.h"
#include "kr-server/core/local-socket.h"
#include "kr-server/core/server-pieces.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/servers.h"
#include "kr-server/core/user-check.h"
#include "kr-server/core/tunnel.h"
#include "kr-server/core/verbs-frame.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char16_t* kUndefinedUser = u"-(undefined)-";

// The session this request claimed; released under its user's lock on every exit, except while
// writes of the session wait for their digests' checks: the last check releases it.
class ClaimedSession {
public:
    ClaimedSession(KrMainWorkerServer& worker, DirectOrReceiverUser& user, KrServerSession* pSession)
        : m_worker(worker), m_user(user), m_pSession(pSession) {
        m_worker.m_held.AdoptClaim(pSession);
    }
    ~ClaimedSession() {
        if (m_pSession == nullptr || m_worker.m_held.HoldsClaim(m_pSession))
            return;
        CNerLockGuard guard(&m_user.m_cs);
        m_pSession->m_pBusyWorker = nullptr;
    }
    ClaimedSession(const ClaimedSession&) = delete;
    ClaimedSession& operator=(const ClaimedSession&) = delete;
    KrServerSession* Get() const { return m_pSession; }
    // The session went with "Disconnect": nothing to release.
    void Forget() { m_pSession = nullptr; }

private:
    KrMainWorkerServer& m_worker;
    DirectOrReceiverUser& m_user;
    KrServerSession* m_pSession;
};

// The text is taken by value: callers pass the error text they are about to overwrite.
bool SendWithKind(NerServerTxn& txn, int32_t status, DWORD kind, const CStringW text, NerSocket& sock,
                  DWORD& eErr, CStringW& sErr) {
    eErr = kind;
    return NerServerSendStatus(txn, status, text, sock, eErr, sErr);
}

bool SendText(NerServerTxn& txn, int32_t status, const CStringW& text, NerSocket& sock, DWORD& eErr,
              CStringW& sErr) {
    return SendWithKind(txn, status, NerServerErrKindOfStatus(status), text, sock, eErr, sErr);
}

void AccessLog(KrMainWorkerServer& worker, const NerServerTxn& txn, const CStringA& outcome) {
    NerConnectServerAccessLog(worker, txn.GetHeader("user"), txn.GetLoggedPeer(), txn.m_sSession, txn.m_sUri,
                              outcome);
}

// The one line of a carried-out request: its verb and the status it was answered with.
CStringA VerbOutcome(const NerServerTxn& txn, int32_t status) {
    CStringA outcome;
    outcome.Format("%s %d", txn.m_sMethod.GetString(), static_cast<int>(status));
    return outcome;
}

// The sessions of an account of the server's table that has been deleted end at the next
// request that names it (one inside a request ends with it). Accounts of the htpass folder and
// the limited account are not in the table; their records stay.
void EndSessionsOfGoneAccount(const CStringW& key) {
    DirectOrReceiverUser* pUser = nullptr;
    {
        CNerLockGuard guard(&KrDirectUsers().Lock());
        pUser = KrDirectUsers().Find(key);
    }
    if (pUser == nullptr)
        return;
    CNerLockGuard guard(&pUser->m_cs);
    const NerFileServerAccount& was = pUser->m_account;
    if (was.m_sUserID.IsEmpty() || was.m_bIsHtpassUser || was.m_sUserID == kKrLimitedAccountId)
        return;
    for (auto it = pUser->m_sessions.begin(); it != pUser->m_sessions.end();) {
        if (it->second->m_pBusyWorker == nullptr && it->second->m_pReceiver == nullptr) {
            KrServerTrace(2, CStringA("Delete Session: account gone: ") + it->second->m_sId);
            it = pUser->m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    pUser->m_account = NerFileServerAccount();
}

void AddBodyChecksum(NerServerTxn& txn) {
    if (!txn.m_sRespBody.IsEmpty())
        txn.m_sExtraHeaders += "x-ner-content-md5: " + NerMd5Hex(txn.m_sRespBody) + "\r\n";
}

constexpr const char16_t* kBodyMismatch =
    u"Server Received from Client: Checksum of body does not match x-ner-content-md5 header";

// The request's "dix", 0 when it has none, as the verbs read it.
bool HandleOf(const NerServerTxn& txn, uint64_t& h) {
    h = 0;
    const CStringA dix = txn.GetHeader("dix");
    DWORD e = 0;
    CStringW s;
    return dix.IsEmpty() || KrParseUInt64(dix, "dix", h, e, s);
}

// A large write into a file that this session created or emptied goes ahead while its body's
// digest is checked: should the body have come damaged, the file holds nothing anyone kept, and
// the write is answered with the failure. A write into a file kept open for changes in place is
// checked first, as is every body short enough to come with its request's head.
bool WritesBesideCheck(const NerServerTxn& txn, KrServerSession& session) {
    if ((txn.m_sMethod != "WriteBuf" && txn.m_sMethod != "WriteBufPosn") || txn.m_bBodyRead ||
        txn.m_n64BodyLen <= kNerServerPreHandlerBody || txn.m_nSeqNo != session.m_nLastSeq + 1 ||
        txn.GetHeader("x-ner-content-md5").IsEmpty() || !session.m_fs.m_pFS ||
        !session.m_fs.m_pFS->IsConnected())
        return false;
    uint64_t h = 0;
    if (!HandleOf(txn, h))
        return false;
    DWORD e = 0;
    CStringW s;
    DWORD mode = 0;
    CStringW path;
    if (!session.m_fs.m_pFS->GetFileModePath(h, mode, path, e, s))
        return false;
    return (mode & 3) != 0 &&
           (mode & (kKrOpenCreateNew | kKrOpenTruncateExisting | kKrOpenCreateAlways)) != 0;
}

bool RunsAgainOnResend(const NerServerTxn& txn) {
    return txn.m_sMethod == "ReadBufPosn" || txn.m_sMethod == "ReadBufCrcPosn";
}

bool IsLimitedVerb(const CStringA& verb) {
    return verb.CompareNoCase("GetVolumeSnapshot") == 0 || verb.CompareNoCase("Connect") == 0 ||
           verb.CompareNoCase("Disconnect") == 0;
}

// Steps after the session is claimed and the request authenticated: a resend answered from
// memory, or a new transaction stored and carried out.
bool RunTransaction(KrMainWorkerServer& worker, NerServerTxn& txn, NerFileServerAccount& account,
                    DirectOrReceiverUser& user, ClaimedSession& claim, NerSocket& sock, DWORD& eErr,
                    CStringW& sErr) {
    KrServerSession& session = *claim.Get();
    session.m_tRequestStart = KrSessionNow();
    const bool bBeside = WritesBesideCheck(txn, session);
    // Whatever else runs sees every write before it done and its body verified.
    if (!bBeside)
        worker.m_held.SettleChecks();
    // Behind a body that came damaged nothing more is carried out: a close and a rename sent
    // after it would put the file with the damaged block in place before the resend mends it.
    // The connection ends; the resends run the damaged write and everything after it again.
    if (worker.m_held.BodyMismatch())
        return NerFail(eErr, sErr, kNerErrKindNetwork, kBodyMismatch);
    if (txn.m_nSeqNo <= session.m_nLastSeq) {
        auto it = session.m_transactions.find(txn.m_nSeqNo);
        if (it == session.m_transactions.end()) {
            CStringW text;
            text.Format(u"Server (direct) cannot find stored transaction %d", txn.m_nSeqNo);
            return NerServerSendResponse(txn, 400, text, CStringA(), sock, eErr, sErr);
        }
        auto& stored = static_cast<KrDirectTransaction&>(*it->second);
        if (!stored.m_bResponseReady)
            return NerServerSendResponse(txn, 518, u"End Server is still computing response",
                                         "progress: ServerStillComputingResponse\r\n", sock, eErr, sErr);
        if (stored.m_bBodyDropped) {
            NerServerTxn& again = stored.m_txn;
            again.m_nStatus = 0;
            again.m_eErrKind = 0;
            again.m_sStatusText.Empty();
            again.m_sExtraHeaders.Empty();
            again.m_sRespBody = CStringA();
            if (!KrtpExecuteVerb(again, account, session.m_fs, *worker.m_pServer, worker.GetServerTreeRoot(),
                                 eErr, sErr))
                return false;
            AddBodyChecksum(again);
        }
        NerServerCopySendBody(txn, stored.m_txn);
        if (stored.m_bBodyDropped)
            stored.m_txn.m_sRespBody = CStringA();
        return txn.SendResponse(sock, eErr, sErr);
    }

    if (txn.m_nSeqNo != session.m_nLastSeq + 1) {
        CStringA line;
        line.Format("Client SKIP forward: got %d seq-no, expected %d", txn.m_nSeqNo, session.m_nLastSeq);
        worker.Log(2, line);
    }
    if (!txn.RecvBody(sock, eErr, sErr, !bBeside))
        return false;
    std::shared_ptr<KrBodyDigest> digest;
    // Where a write at the file's own position starts: should its body prove damaged, the file
    // goes back there and the resend writes it again.
    LONGLONG nStartedAt = -1;
    uint64_t nHandle = 0;
    if (bBeside) {
        digest = KrStartBodyDigest(txn.m_sBody);
        DWORD e = 0;
        CStringW s;
        if (txn.m_sMethod == "WriteBuf" &&
            (!HandleOf(txn, nHandle) || !session.m_fs.m_pFS->GetFilePosn(nHandle, nStartedAt, e, s)))
            nStartedAt = -1;
    }
    while (session.m_transactions.size() >= kKrStoredTransactionsKept) {
        session.m_transactions.erase(session.m_nOldestSeq);
        ++session.m_nOldestSeq;
    }
    session.m_nLastSeq = txn.m_nSeqNo;
    auto made = std::make_unique<KrDirectTransaction>();
    KrDirectTransaction& stored = *made;
    session.m_transactions[txn.m_nSeqNo] = std::move(made);
    // From here the request's headers are the stored record's; the request keeps its user.
    NerServerTakeRecvBody(stored.m_txn, txn);
    stored.m_txn.m_pProgress = txn.m_pProgress;
    stored.m_txn.m_bTls = txn.m_bTls;
    stored.m_txn.m_sServerId = txn.m_sServerId;
    stored.m_txn.m_bBodyRead = true;

    const bool bDisconnect = txn.m_sMethod.CompareNoCase("Disconnect") == 0;
    // A close on a local volume leaves its sync to the flush the held answers wait for; should
    // that flush fail, the session goes, so that no resend is answered from what it promised.
    worker.m_held.BeginVerb(session.m_fs.m_pFS.Get());
    bool ran;
    {
        // The verb's checks judge its paths once, however often they ask.
        KrKernelPathMemo memo;
        ran = KrtpExecuteVerb(stored.m_txn, account, session.m_fs, *worker.m_pServer,
                              worker.GetServerTreeRoot(), eErr, sErr);
    }
    const std::string sessionId(session.m_sId.GetString());
    DirectOrReceiverUser* pUser = &user;
    worker.m_held.EndVerb(txn.m_sMethod, [pUser, sessionId] {
        CNerLockGuard guard(&pUser->m_cs);
        auto it = pUser->m_sessions.find(sessionId);
        if (it != pUser->m_sessions.end() && it->second->m_pBusyWorker == nullptr)
            pUser->m_sessions.erase(it);
    });
    if (!ran) {
        AccessLog(worker, txn, txn.m_sMethod + " " + NerWideToUtf8(sErr));
        return false;
    }
    AddBodyChecksum(stored.m_txn);
    // A resend is answered from the answer: the request's body has done its work.
    stored.m_txn.m_sBody = CStringA();
    // A write that failed anyway is answered as it is; one that went is answered once its body's
    // digest agrees, until then a resend hears that the answer is being worked out.
    const bool bChecking = digest && stored.m_txn.m_nStatus >= 200 && stored.m_txn.m_nStatus <= 299;
    stored.m_bResponseReady = !bChecking;
    const CStringA sentDigest = bChecking ? stored.m_txn.GetHeader("x-ner-content-md5") : CStringA();
    KrTrimStoredAnswers(session);
    session.m_tLastActivity = KrSessionNow();

    DWORD eStop = 0;
    CStringW sStop;
    if (worker.GetServerTreeRoot()->CheckStop(eStop, sStop)) {
        stored.m_bResponseReady = true;
        return true;
    }
    NerServerCopySendBody(txn, stored.m_txn);
    const uint32_t answerAt = sock.HeldBytes();
    if (!txn.SendResponse(sock, eErr, sErr)) {
        stored.m_bResponseReady = true;
        AccessLog(worker, txn, txn.m_sMethod + " " + NerWideToUtf8(sErr));
        return false;
    }
    if (bChecking) {
        KrServerSession* pSession = &session;
        const int32_t seq = txn.m_nSeqNo;
        const bool bOwnPosition = txn.m_sMethod == "WriteBuf";
        auto settle = [pSession, seq, bOwnPosition, nHandle, nStartedAt](bool agrees) {
            auto it = pSession->m_transactions.find(seq);
            if (it == pSession->m_transactions.end())
                return; // forgotten with a damaged write before it
            auto& one = static_cast<KrDirectTransaction&>(*it->second);
            one.m_bResponseReady = true;
            if (agrees)
                return;
            // The damaged write and every one after it are forgotten, the file back where the
            // damaged one started: their resends run them again, as if this connection had
            // ended before they came. Where the place cannot be restored, the resend hears of
            // the failure instead.
            DWORD e = 0;
            CStringW s;
            if (bOwnPosition &&
                (nStartedAt < 0 || !pSession->m_fs.m_pFS->SetFilePosn(nHandle, nStartedAt, e, s))) {
                KrtpSetStatusError(one.m_txn, 500, kNerErrKindNetwork, kBodyMismatch);
                return;
            }
            pSession->m_transactions.erase(it, pSession->m_transactions.end());
            pSession->m_nLastSeq = seq - 1;
        };
        const std::string claimed(session.m_sId.GetString());
        DirectOrReceiverUser* pClaimUser = &user;
        const void* pWorker = &worker;
        auto release = [pClaimUser, claimed, pWorker] {
            CNerLockGuard guard(&pClaimUser->m_cs);
            auto it = pClaimUser->m_sessions.find(claimed);
            if (it != pClaimUser->m_sessions.end() && it->second->m_pBusyWorker == pWorker)
                it->second->m_pBusyWorker = nullptr;
        };
        worker.m_held.CheckBeside(sock, answerAt, digest, sentDigest, &session, settle, release);
    }
    session.m_tRequestStart = 0;
    AccessLog(worker, txn, VerbOutcome(txn, stored.m_txn.m_nStatus));
    if (bDisconnect) {
        CNerLockGuard guard(&user.m_cs);
        const std::string id(session.m_sId.GetString());
        worker.Log(2, CStringA("Delete Session: Closed (Direct): ") + session.m_sId);
        claim.Forget();
        user.m_sessions.erase(id);
    }
    return true;
}

// A request on a ticket of the mediator: the session's client and ticket confirmed (once per
// pair, KrConfirmedTicket's rule), the session bound to that client and given the folders its
// ticket allows. False when it was refused: the answer went (or failed to go) and nothing ran.
bool CheckDelegated(KrMainWorkerServer& worker, NerServerTxn& txn, const NerFileServerAccount& account,
                    KrServerSession& session, bool& answered, NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    const CStringA ticket = txn.GetHeader("ticket");
    CStringA frUser = txn.GetHeader("fr-user");
    // A client of the account itself names no other user: its ticket is checked as the account's.
    if (frUser.IsEmpty())
        frUser = NerWideToUtf8(account.m_sUserID);
    if (ticket.IsEmpty()) {
        answered = SendWithKind(txn, 403, 2, u"No Auth Ticket", sock, eErr, sErr);
        return false;
    }
    KrConfirmedTicket held;
    held.Keep(session.m_sTicketUser, session.m_sTicket);
    if (held.Holds(frUser, ticket))
        return true;
    CStringA granted;
    DWORD ce = 0;
    CStringW why;
    if (!KrConfirmDelegatedTicket(account, KrServerComputerId(), frUser, ticket, session.m_fs,
                                  session.m_sTicketUser, granted, worker.GetServerTreeRoot(), ce, why)) {
        const CStringW text = u"Direct KrGetServerSharedFolder: " + why;
        worker.Log(1, NerWideToUtf8(text) + " (fr-user " + frUser + ")");
        answered = SendWithKind(txn, 403, 2, text, sock, eErr, sErr);
        return false;
    }
    session.m_sTicket = ticket;
    return true;
}

// The steps after the account is known: the user and session records, the session claimed,
// this request's identity taken, the transaction run.
bool ServeAccount(KrMainWorkerServer& worker, NerServerTxn& txn, const CStringW& key,
                  NerFileServerAccount& account, bool bLimited, bool bDelegated, NerSocket& sock, DWORD& eErr,
                  CStringW& sErr) {
    // Records only now, for an authenticated account.
    DirectOrReceiverUser* pUser = nullptr;
    {
        CNerLockGuard guard(&KrDirectUsers().Lock());
        if (KrDirectUsers().Find(key) == nullptr)
            worker.Log(2, "New User: " + NerWideToUtf8(key));
        pUser = &KrDirectUsers().FindOrAdd(key);
    }
    KrServerSession* pSession = nullptr;
    bool bNewSession = false;
    {
        CNerLockGuard guard(&pUser->m_cs);
        pUser->m_account = account;
        const std::string id(txn.m_sSession.GetString());
        auto it = pUser->m_sessions.find(id);
        if (it == pUser->m_sessions.end()) {
            // A client that runs its job again gives up what its killed or stopped runs left. A
            // request on a ticket is not yet known to be the account's: it takes nobody's place.
            CStringA clientJob, clientRun;
            const int32_t most = KrDirectSessionLimits().m_nMaxSessionsPerUser;
            const size_t limit = static_cast<size_t>(most > 0 ? most : 0);
            if (!bDelegated) {
                KrClientRunOf(txn.GetHeader("fr-device-id"), txn.GetHeader("fr-computer"),
                              txn.GetHeader("fr-job"), txn.GetHeader("fr-run"), clientJob, clientRun);
                KrGiveUpEarlierRuns(*pUser, clientJob, clientRun);
            }
            if (bDelegated ? pUser->m_sessions.size() >= limit : !KrMakeRoomForSession(*pUser, limit)) {
                CStringW text;
                text.Format(u"Too many sessions for user %s (at most %d)", key, most);
                return SendText(txn, 503, text, sock, eErr, sErr);
            }
            auto made = std::make_unique<KrServerSession>();
            made->m_sClientAddress = txn.m_sPeerAddress;
            made->m_sClientJob = clientJob;
            made->m_sClientRun = clientRun;
            made->m_sId = txn.m_sSession;
            worker.Log(2, "New Session: " + txn.m_sSession);
            it = pUser->m_sessions.emplace(id, std::move(made)).first;
            bNewSession = true;
        }
        pSession = it->second.get();
        // The connection's own claim is the one its writes' checks keep.
        if (pSession->m_pBusyWorker != nullptr && pSession->m_pBusyWorker != &worker)
            return NerServerSendResponse(txn, 518,
                                         u"End Server is already processing this Request in this Session",
                                         "progress: ServerProcessingRequest\r\n", sock, eErr, sErr);
        pSession->m_pBusyWorker = &worker;
        pSession->m_nLastConnection = worker.m_live.Serial();
        pSession->m_tLastActivity = KrSessionNow();
    }
    ClaimedSession claim(worker, *pUser, pSession);
    if (bDelegated) {
        bool answered = false;
        if (!CheckDelegated(worker, txn, account, *pSession, answered, sock, eErr, sErr)) {
            // A refused ticket leaves no session behind: strangers cannot use up the account's.
            if (bNewSession) {
                CNerLockGuard guard(&pUser->m_cs);
                claim.Forget();
                pUser->m_sessions.erase(std::string(txn.m_sSession.GetString()));
            }
            return answered;
        }
    }

    // A tunnel serves remote desktops, not the programs of this computer.
    if (txn.m_sMethod == "BuildTcpTunnel" && account.m_bLocalPeer)
        return SendText(txn, 403, u"No tunnels through the local socket", sock, eErr, sErr);
    if (txn.m_sMethod == "BuildTcpTunnel") {
        // The tunnel writes to the connection itself: what is held goes first.
        if (!worker.ReleaseHeld(eErr, sErr))
            return false;
        return KrServeTunnel(worker, txn, account, *pUser, *pSession, sock, eErr, sErr);
    }

    // This request's identity only: the scope reverts when the call ends.
    KrImpersonation impersonation;
    if (account.m_bLocalPeer) {
        const KrLocalPeer& peer = *worker.m_pLocalPeer;
        const std::vector<uint32_t> groups(peer.m_groups.begin(), peer.m_groups.end());
        if (account.m_bImpersonate &&
            !KrImpersonateIds(peer.m_uid, peer.m_gid, groups, impersonation, eErr, sErr))
            return SendWithKind(txn, 500, eErr, sErr, sock, eErr, sErr);
    } else if (!bLimited && !KrImpersonateUser(account, impersonation, eErr, sErr)) {
        return SendWithKind(txn, 500, eErr, sErr, sock, eErr, sErr);
    }
    return RunTransaction(worker, txn, account, *pUser, claim, sock, eErr, sErr);
}

// A program of this computer on the local socket: who it is the kernel said when it connected.
// No password, "user" header or system user it names counts; its session is its uid's, at the
// computer root, and acts with its own file-system ids, unless it belongs to the elevation group,
// when it acts with the server's. The system-folder guard holds for both.
bool ServeLocalPeer(KrMainWorkerServer& worker, NerServerTxn& txn, const KrLocalPeer& peer, NerSocket& sock,
                    DWORD& eErr, CStringW& sErr) {
    CStringA group;
    {
        KrServerContext& server = *worker.m_pServer;
        CNerLockGuard guard(&server.m_model.GetLock());
        group = server.m_model.m_Settings.m_sLocalElevationGroup;
    }
    const bool bElevated = KrLocalPeerInElevationGroup(peer, group);
    NerFileServerAccount account;
    // Spaces and brackets never survive the user-id rules, so no account of the table shares it.
    CStringW key;
    // Handles opened with the server's rights stay with the sessions of elevated connections.
    key.Format(bElevated ? u"(local uid %u elevated)" : u"(local uid %u)", static_cast<unsigned>(peer.m_uid));
    account.m_sUserID = key;
    account.m_bLocalPeer = true;
    account.m_bIsAdmin = true;
    account.m_bImpersonate = !bElevated;
    account.m_bProtectSystem = true;
    account.m_bRegisterWithMediator = false;
    NerAccount system;
    if (NerLookupUserByUid(peer.m_uid, system))
        account.m_sSysUserID = NerUtf8ToWide(system.name.c_str());
    return ServeAccount(worker, txn, key, account, false, false, sock, eErr, sErr);
}

} // namespace

void KrTrimStoredAnswers(KrServerSession& session) {
    size_t kept = 0;
    bool newest = true;
    for (auto it = session.m_transactions.rbegin(); it != session.m_transactions.rend(); ++it) {
        auto& stored = static_cast<KrDirectTransaction&>(*it->second);
        if (!stored.m_bResponseReady || stored.m_bBodyDropped)
            continue;
        const size_t size = static_cast<size_t>(stored.m_txn.m_sRespBody.GetLength());
        if (newest || kept + size <= kKrStoredAnswerBytes || !RunsAgainOnResend(stored.m_txn)) {
            kept += size;
            newest = false;
            continue;
        }
        stored.m_txn.m_sRespBody = CStringA();
        stored.m_bBodyDropped = true;
    }
}

size_t KrStoredAnswerBytes(const KrServerSession& session) {
    size_t bytes = 0;
    for (const auto& [seq, stored] : session.m_transactions)
        bytes += static_cast<size_t>(
            static_cast<const KrDirectTransaction&>(*stored).m_txn.m_sRespBody.GetLength());
    return bytes;
}

KrDirectSessionSettings& KrDirectSessionLimits() {
    static KrDirectSessionSettings settings;
    return settings;
}

bool KrDirectNeedsAuthentication(bool bSettingRequestsAuth, const CStringA& peerAddress, bool bAccountKnown,
                                 bool bAccountIsAdmin) {
    if (bSettingRequestsAuth)
        return true;
    return !(NerIsLoopbackPeer(peerAddress) && bAccountKnown && !bAccountIsAdmin);
}

CStringW KrDirectUserKey(const CStringA& userHeader) {
    CStringA key = userHeader;
    KrSanitizeConnectIdA(key);
    return key.IsEmpty() ? CStringW(kUndefinedUser) : NerUtf8ToWide(key);
}

bool KrServeDirectSession(KrMainWorkerServer& worker, NerServerTxn& txn, const CStringA& sMethod,
                          const CStringA& sTarget, NerServerAuth& auth, NerSocket& sock, DWORD& eErr,
                          CStringW& sErr) {
    KrServerContext& server = *worker.m_pServer;
    if (txn.m_sSession.IsEmpty())
        return SendText(txn, 500, u"Empty SessionID", sock, eErr, sErr);
    if (worker.m_pLocalPeer != nullptr)
        return ServeLocalPeer(worker, txn, *worker.m_pLocalPeer, sock, eErr, sErr);
    const CStringW key = KrDirectUserKey(txn.GetHeader("user"));
    CStringA computer = txn.GetHeader("computer");
    KrSanitizeConnectIdA(computer);
    const CStringA own = KrServerComputerId();
    if (!computer.IsEmpty() && !(computer == own))
        return SendText(txn, 525, NerUtf8ToWide("Calling Wrong Computer: " + computer + " != " + own), sock,
                        eErr, sErr);
    // On a ticket of the mediator: the ticket stands for the login, checked once the session is
    // claimed; the account must be one of this server's.
    if (txn.GetHeader("dele-auth") == "1") {
        NerFileServerAccount account;
        CStringW lookup;
        if (!server.GetUser(key, account, lookup)) {
            EndSessionsOfGoneAccount(key);
            return SendWithKind(txn, 500, 2, u"Cannot get user: " + lookup, sock, eErr, sErr);
        }
        return ServeAccount(worker, txn, key, account, false, true, sock, eErr, sErr);
    }

    bool bRequestAuth = true;
    {
        CNerLockGuard guard(&server.m_model.GetLock());
        bRequestAuth = server.m_model.m_Settings.m_bRequestAuthentication;
        auth.m_bOfferBasic = server.m_model.m_Settings.m_bOfferBasicAuth;
        auth.m_bOfferDigest = server.m_model.m_Settings.m_bOfferDigestAuth;
    }
    if (!auth.m_bOfferBasic && !auth.m_bOfferDigest)
        auth.m_bOfferDigest = true;
    auth.m_bSharedNerAuth = false;

    // The account as it stands now: read afresh at every request.
    NerFileServerAccount account;
    CStringW lookup;
    const bool bKnown = server.GetRequestUser(key, account, lookup);
    if (!bKnown)
        EndSessionsOfGoneAccount(key);
    if (KrDirectNeedsAuthentication(bRequestAuth, txn.m_sPeerAddress, bKnown, account.m_bIsAdmin)) {
        bool answered = false;
        account = NerFileServerAccount();
        // The login is checked against the target as sent, not the verb's path taken from "uri".
        const CStringA uri = txn.m_sUri;
        const CStringA verb = txn.m_sMethod;
        txn.m_sUri = sTarget;
        txn.m_sMethod = sMethod;
        const bool ok = NerServerAuthenticate(auth, txn, kKrServerRealm, KrCheckHtpassUser, &account,
                                              answered, sock, eErr, sErr);
        txn.m_sUri = uri;
        txn.m_sMethod = verb;
        if (!ok)
            return false;
        if (answered) {
            AccessLog(worker, txn, "401");
            return true;
        }
        CStringW authUser = auth.m_sAuthUser;
        KrSanitizeConnectId(authUser);
        if (!(key == kUndefinedUser) && !(authUser == key)) {
            CStringW text = u"Users disagree: auth '" + authUser + u"' vs '" + key + u"'";
            worker.Log(2, NerWideToUtf8(text));
            return SendWithKind(txn, 500, 2, text, sock, eErr, sErr);
        }
        if (account.m_sUserID.IsEmpty() && authUser == kKrLimitedAccountId)
            account.m_sUserID = authUser;
        if (account.m_sUserID.IsEmpty() && account.m_bIsHtpassUser)
            account.m_sUserID = authUser;
    }
    if (account.m_sUserID.IsEmpty()) {
        return SendWithKind(txn, 500, 2, u"Cannot get user: " + lookup, sock, eErr, sErr);
    }
    const bool bLimited = account.m_sUserID == kKrLimitedAccountId;
    if (bLimited && !IsLimitedVerb(txn.m_sMethod))
        return SendText(txn, 403, u"Forbidden for Limited User", sock, eErr, sErr);
    if (account.m_bIsHtpassUser && account.m_sHomeFolder.IsEmpty())
        account.m_sHomeFolder = KrExpandUserIdMacro(key, server);
    return ServeAccount(worker, txn, key, account, bLimited, false, sock, eErr, sErr);
}

} // namespace NER
