#include "kr-server/relay/receiver.h"

#include <ctime>
#include <thread>

#include "kr-server/core/address.h"
#include "kr-server/core/context.h"
#include "kr-server/core/session.h"
#include "kr-server/core/verbs-frame.h"
#include "krfilesys/krtp/KrMediator.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-headers.h"
#include "portable/http/ner-httptxn.h"
#include "portable/net/ner-server-txn.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int64_t kPingSeconds = 40;
constexpr int kRetrySeconds = 20;
constexpr int kDatagramMax = 1600;

int64_t Now() {
    return static_cast<int64_t>(::time(nullptr));
}

// The first line and the header lines of a datagram (CR LF separated).
bool ParseDatagram(const CStringA& data, CStringA& first, NerHttpHeaderMap& headers) {
    const int at = data.Find("\r\n");
    if (at < 0)
        return false;
    first = data.Left(at);
    return KrForEachHeaderLine(data.Mid(at + 2), [&headers](const CStringA& name, const CStringA& value,
                                                             const CStringA&) { headers.Add(name, value); });
}

} // namespace

KrUdpReceiverServer::KrUdpReceiverServer(const CStringA& mediatorAddress, uint16_t mediatorPort, const CStringA& user,
                                         const CStringA& computer, const CStringA& ticket, ICopyProgress* pRoot,
                                         KrSessionStarter starter)
    : m_sMediator(mediatorAddress), m_nMediatorPort(mediatorPort), m_sUser(user), m_sComputer(computer),
      m_sTicket(ticket), m_pRoot(pRoot), m_starter(std::move(starter)) {}

bool KrUdpReceiverServer::MediatorEndpoint(CStringA& address, uint16_t& port, DWORD& eErr, CStringW& sErr) {
    KrMediatorSettings settings;
    if (!KrGetMediatorSettings(settings, eErr, sErr))
        return false;
    sockaddr_in resolved{};
    if (!NerResolveAddress(settings.m_sHostA, static_cast<unsigned>(settings.m_nUdpPort), resolved, address, eErr,
                           sErr)) {
        sErr = u"Cannot get IP addr of mediator: " + sErr;
        return false;
    }
    port = static_cast<uint16_t>(settings.m_nUdpPort);
    return true;
}

bool KrUdpReceiverServer::Round(int32_t receiveSeconds, DWORD& eErr, CStringW& sErr) {
    if (!m_bOpen) {
        if (!m_socket.Create(m_pRoot, eErr, sErr))
            return false;
        m_bOpen = true;
        m_tStart = Now();
    }
    const int64_t now = Now();
    if (m_tLastPing == 0 || now - m_tLastPing >= kPingSeconds) {
        m_tLastPing = now;
        const int64_t slmb = m_tLastMedback == 0 ? -1 : now - m_tLastMedback;
        ++m_nSeq;
        CStringA ping;
        ping.Format("MEDPING\r\nuser: %s\r\ncomputer: %s\r\nticket: %s\r\nseq: %d\r\nslmb: %d\r\n\r\n",
                    m_sUser.GetString(), m_sComputer.GetString(), m_sTicket.GetString(), static_cast<int>(m_nSeq),
                    static_cast<int>(slmb));
        DWORD e = 0;
        CStringW t;
        if (!m_socket.Send(m_sMediator, m_nMediatorPort, ping, e, t))
            KrServerTrace(1, "UDP err: send: " + NerWideToUtf8(t));
    }
    CStringA data, sender;
    uint32_t senderPort = 0;
    if (!m_socket.Receive(receiveSeconds, kDatagramMax, data, sender, senderPort, eErr, sErr)) {
        if (eErr == 12)
            return true;
        m_socket.Close();
        m_bOpen = false;
        KrServerTrace(1, "UDP err: recv: err=" + NerWideToUtf8(sErr));
        return false;
    }
    Handle(data, sender, senderPort);
    return true;
}

bool KrUdpReceiverServer::Handle(const CStringA& data, const CStringA& sender, uint32_t senderPort) {
    CStringA where;
    where.Format("%s:%u", sender.GetString(), static_cast<unsigned>(senderPort));
    // Only the mediator speaks to a receiver: anything else is a forgery or a stray.
    if (sender != m_sMediator || senderPort != m_nMediatorPort) {
        ++m_nDropped;
        KrServerTrace(1, "UDP err: datagram from " + where + " is not from the mediator, dropped");
        return false;
    }
    CStringA first;
    NerHttpHeaderMap headers;
    if (!ParseDatagram(data, first, headers)) {
        KrServerTrace(1, "UDP err: parse: bad datagram from " + where);
        return false;
    }
    KrServerTrace(2, "UDP recd from " + where);
    if (first == "MEDBACK") {
        m_tLastMedback = Now();
        return true;
    }
    if (first != "PICKUPSESSION") {
        KrServerTrace(1, "UDP err: Bad first line: " + first);
        return false;
    }
    const CStringA to = headers.Get("to");
    KrSessionDescriptor d;
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrParseSessionDescriptor(to, d, eErr, sErr)) {
        KrServerTrace(1, "UDP err: parse to-comp: " + to);
        return false;
    }
    if (!m_starter || !m_starter(d, eErr, sErr)) {
        KrServerTrace(1, "UDP err: Cannot Start Session: " + NerWideToUtf8(sErr));
        return false;
    }
    CStringA ack;
    ack.Format("PICKUPSESSACK\r\nuser: %s\r\ncomputer: %s\r\nsession: %s\r\n\r\n", m_sUser.GetString(),
               m_sComputer.GetString(), d.m_sSession.GetString());
    if (!m_socket.Send(sender, static_cast<uint16_t>(senderPort), ack, eErr, sErr))
        KrServerTrace(1, "UDP err: send PICKUPSESSACK: " + NerWideToUtf8(sErr));
    return true;
}

void KrUdpReceiverServer::Run(const std::atomic<bool>& stop) {
    for (;;) {
        DWORD eErr = 0;
        CStringW sErr;
        DWORD e = 0;
        CStringW t;
        const auto stopped = [&] { return stop.load() || (m_pRoot != nullptr && m_pRoot->CheckStop(e, t)); };
        while (!stopped() && Round(1, eErr, sErr)) {
        }
        if (stopped())
            break;
        KrServerTrace(1, "UDP Receiver Err: " + NerWideToUtf8(sErr));
        for (int i = 0; i < kRetrySeconds && !stopped(); ++i)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    m_socket.Close();
    m_bOpen = false;
}

std::vector<KrSessionDescriptor> KrParsePickedSessions(const CStringA& headerLines, const CStringA& forwarder,
                                                      int32_t port) {
    std::map<int, CStringA> descriptors, ids;
    KrForEachHeaderLine(headerLines, [&](const CStringA& name, const CStringA& value, const CStringA&) {
        if (name.Left(3) == "to-")
            descriptors[std::atoi(name.Mid(3).GetString())] = value;
        else if (name.Left(8) == "session-")
            ids[std::atoi(name.Mid(8).GetString())] = value;
    });
    std::vector<KrSessionDescriptor> out;
    for (const auto& [n, id] : ids) {
        KrSessionDescriptor d;
        DWORD eErr = 0;
        CStringW sErr;
        auto it = descriptors.find(n);
        if (it == descriptors.end() || !KrParseSessionDescriptor(it->second, d, eErr, sErr)) {
            d = KrSessionDescriptor();
            d.m_nSeqNo = 1;
        }
        d.m_sSession = id;
        if (d.m_sForwAddress.IsEmpty()) {
            d.m_sForwAddress = forwarder;
            d.m_nForwPort = port;
        }
        out.push_back(d);
    }
    return out;
}

bool KrPickupFromDefaultForwarder(const CStringA& host, int32_t port, const CStringW& trustFile, const CStringA& user,
                                  const CStringA& computer, const CStringA& ticket,
                                  std::vector<KrSessionDescriptor>& sessions, ICopyProgress* pProgress, DWORD& eErr,
                                  CStringW& sErr) {
    NerHttpConnParams params;
    params.m_sHostA = host;
    params.m_nPort = port;
    params.m_bHttps = true;
    params.m_sUrl.Format(u"https://%S:%d/PickupSessions", host, port);
    params.m_bIgnoreCertErrors = false;
    params.m_sTrustFile = trustFile;
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", user);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "computer", computer);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "ticket", ticket);
    if (!NerHttpDoTxnAndClose(txn, params, pProgress, eErr, sErr)) {
        sErr = u"Pickup from the default forwarder: " + sErr;
        return false;
    }
    CStringA lines;
    txn.m_respHeaders.AppendLines(lines);
    sessions = KrParsePickedSessions(lines, host, port);
    return true;
}

KrRelayedVerbRunner KrAccountVerbRunner(const NerFileServerAccount& account, KrSessionFsState& state,
                                        KrServerContext& server, ICopyProgress* pProgress) {
    return [&account, &state, &server, pProgress](NerServerTxn& txn, DWORD& eErr, CStringW& sErr) {
        KrImpersonation scope;
        if (!KrImpersonateUser(account, scope, eErr, sErr)) {
            sErr = u"Cannot impersonate: " + sErr;
            return false;
        }
        DWORD e = 0;
        CStringW t;
        if (!KrtpExecuteVerb(txn, account, state, server, pProgress, e, t) && txn.m_nStatus == 0) {
            txn.m_nStatus = 500;
            txn.m_eErrKind = e == 0 ? 6 : e;
            txn.m_sStatusText = NerServerHeadSafeText(NerWideToUtf8(t));
        }
        return true;
    };
}

bool KrServerCheckAuthWithMediator(const CStringW& accountUser, const CStringW& accountPassword,
                                   const CStringA& computer, const CStringA& frUser, const CStringA& ticket,
                                   CStringA& granted, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", NerWideToUtf8(accountUser));
    NerAppendHeaderLine(txn.m_sReqHeadersA, "computer", computer);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "fr-user", frUser);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "ticket", ticket);
    if (!KrMediatorRequest("/server-check-auth", accountUser, accountPassword, txn, pProgress, eErr, sErr))
        return false;
    granted = txn.m_sRespBodyA;
    return true;
}

KrReceiverWorkerServer::KrReceiverWorkerServer(const KrSessionDescriptor& d, const CStringA& computer,
                                               const CStringW& trustFile, ICopyProgress* pRoot, KrDelegatedCheck check,
                                               KrRelayedVerbRunner runner)
    : m_d(d), m_sComputer(computer), m_sTrust(trustFile), m_pRoot(pRoot), m_check(std::move(check)),
      m_runner(std::move(runner)), m_nExpected(d.m_nSeqNo > 0 ? d.m_nSeqNo : 1) {}

bool KrReceiverWorkerServer::Run(const std::atomic<bool>& stop, DWORD& eErr, CStringW& sErr) {
    NerHttpConnParams params;
    params.m_sHostA = m_d.m_sForwAddress;
    params.m_nPort = m_d.m_nForwPort;
    params.m_bHttps = m_d.m_bTls;
    params.m_sUrl.Format(m_d.m_bTls ? u"https://%S:%d/PickupRequest" : u"http://%S:%d/PickupRequest",
                         m_d.m_sForwAddress, m_d.m_nForwPort);
    params.m_bIgnoreCertErrors = false;
    params.m_sTrustFile = m_sTrust;
    NerHttpConnection conn;
    NerHttpTxn opened;
    if (!NerHttpConnectUrl(params, conn, opened, m_pRoot, eErr, sErr)) {
        sErr = u"NonConnErr: connecting to the forwarder: " + sErr;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_connLock);
        m_pConn = &conn;
    }
    struct Unpublish {
        KrReceiverWorkerServer* self;
        ~Unpublish() {
            std::lock_guard<std::mutex> guard(self->m_connLock);
            self->m_pConn = nullptr;
        }
    } unpublish{this};
    const auto base = [this](NerHttpTxn& txn, const char* uri, int32_t seq) {
        txn.Reset();
        txn.m_sVerbA = "POST";
        txn.m_sUriA = uri;
        txn.m_bCheckStatus = false;
        CStringA& h = txn.m_sReqHeadersA;
        h.AppendFormat("x-ner-session: %s\r\nx-ner-seqno: %d\r\n", m_d.m_sSession.GetString(), static_cast<int>(seq));
        NerAppendHeaderLine(h, "user", m_d.m_sUser);
        NerAppendHeaderLine(h, "computer", m_sComputer);
        NerAppendHeaderLine(h, "ticket", m_d.m_sTicket);
    };
    bool first = true;
    for (;;) {
        DWORD e = 0;
        CStringW t;
        if (stop.load() || m_bStop.load() || (m_pRoot != nullptr && m_pRoot->CheckStop(e, t))) {
            sErr = u"asked to stop";
            return true;
        }
        NerHttpTxn pick;
        base(pick, "/PickupRequest", m_nExpected);
        if (first)
            NerAppendHeaderLine(pick.m_sReqHeadersA, "first-txn", "1");
        // A woken pickup must not reconnect: the stop asked for it.
        pick.m_bRetryOnConnLoss = false;
        if (!NerHttpRunTxn(pick, conn, eErr, sErr)) {
            if (m_bStop.load()) {
                sErr = u"asked to stop";
                return true;
            }
            sErr = u"NonConnErr: PickupRequest: " + sErr;
            return false;
        }
        first = false;
        if (pick.m_nStatus == 519)
            continue;
        if (pick.GetRespHeader("reason").Find("ner-error-code:session-does-not-exist") >= 0) {
            sErr = u"Removed by Forwarder";
            return true;
        }
        if (pick.m_nStatus != 200) {
            KrServerTrace(1, "Receiver PickupRequest: " + pick.GetRespHeader("reason"));
            for (int i = 0; i < 5 && !stop.load(); ++i)
                std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        int32_t seq = m_nExpected;
        const CStringA seqText = pick.GetRespHeader("x-ner-seqno");
        if (!seqText.IsEmpty())
            seq = std::atoi(seqText.GetString());
        if (seq > m_nExpected)
            KrServerTrace(2, "Receiver: sequence jumps to " + seqText);

        // The relayed request as the verb dispatcher reads one.
        NerServerTxn request;
        request.m_pProgress = m_pRoot;
        CStringA lines;
        pick.m_respHeaders.AppendLines(lines);
        KrForEachHeaderLine(lines, [&request](const CStringA& name, const CStringA& value, const CStringA&) {
            request.m_headers.Add(name, value);
        });
        request.m_sMethod = request.GetHeader("verb");
        request.m_sUri = request.GetHeader("uri");
        request.m_sSession = m_d.m_sSession;
        request.m_nSeqNo = seq;
        request.m_sBody = pick.m_sRespBodyA;
        request.m_n64BodyLen = pick.m_sRespBodyA.GetLength();
        request.m_bBodyRead = true;
        request.m_sPeerAddress = m_d.m_sForwAddress;

        // The client's ticket, confirmed by the mediator before any verb of it runs. A client of
        // its own account names no "fr-user": it is the session's user.
        CStringA frUser = request.GetHeader("fr-user");
        if (frUser.IsEmpty())
            frUser = m_d.m_sUser;
        const CStringA ticket = request.GetHeader("ticket");
        const std::string key = std::string(frUser.GetString()) + " " + ticket.GetString();
        bool allowed = m_confirmed.count(key) != 0;
        CStringW why;
        if (!allowed && !frUser.IsEmpty() && !ticket.IsEmpty() && m_check) {
            DWORD ce = 0;
            CStringA granted;
            allowed = m_check(frUser, ticket, granted, ce, why);
            if (allowed) {
                m_confirmed.insert(key);
                m_sGranted = granted;
            }
        } else if (!allowed) {
            why = u"no ticket";
        }
        int32_t status = 0;
        CStringA reason, extra, body;
        DWORD kind = 0;
        if (!allowed) {
            status = 403;
            kind = 9;
            reason = "Relayed request not authorised: " + NerServerHeadSafeText(NerWideToUtf8(why));
            KrServerTrace(1, "Receiver: " + reason);
        } else {
            if (!m_runner(request, eErr, sErr)) {
                sErr = u"Relayed verb: " + sErr;
                return false;
            }
            status = request.m_nStatus;
            kind = request.m_eErrKind;
            reason = request.m_sStatusText;
            extra = request.m_sExtraHeaders;
            body = request.m_sRespBody;
        }
        NerHttpTxn deposit;
        base(deposit, "/DepositResponse", seq);
        CStringA& h = deposit.m_sReqHeadersA;
        h = extra + h;
        h.AppendFormat("status: %d\r\n", static_cast<int>(status));
        if (kind != 0)
            h.AppendFormat("x-ner-err: %d\r\n", static_cast<int>(kind));
        NerAppendHeaderLine(h, "reason", reason);
        deposit.m_sReqBodyA = body;
        if (!NerHttpRunTxn(deposit, conn, eErr, sErr)) {
            sErr = u"NonConnErr: DepositResponse: " + sErr;
            return false;
        }
        if (deposit.m_nStatus != 200)
            KrServerTrace(1, "Receiver DepositResponse: " + deposit.GetRespHeader("reason"));
        m_nExpected = seq + 1;
        if (request.m_sMethod.CompareNoCase("Disconnect") == 0) {
            sErr = u"Disconnect";
            return true;
        }
    }
}

} // namespace NER

namespace NER {

void KrReceiverWorkerServer::Stop() {
    m_bStop = true;
    std::lock_guard<std::mutex> guard(m_connLock);
    if (m_pConn != nullptr)
        m_pConn->CloseSocket();
}

KrReceiverSessions::KrReceiverSessions(bool bHasAccount, Factory factory)
    : m_bHasAccount(bHasAccount), m_factory(std::move(factory)) {}

KrReceiverSessions::~KrReceiverSessions() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& [id, e] : m_sessions)
        Finish(*e);
}

void KrReceiverSessions::Finish(Entry& e) {
    e.stop = true;
    if (e.worker)
        e.worker->Stop();
    if (e.thread.joinable())
        e.thread.join();
}

bool KrReceiverSessions::Start(const KrSessionDescriptor& d, Outcome& outcome, DWORD& eErr, CStringW& sErr) {
    if (!m_bHasAccount) {
        eErr = 6;
        sErr = u"No account here for the user " + NerUtf8ToWide(d.m_sUser);
        KrServerTrace(1, "Receiver: session " + d.m_sSession + " refused: " + NerWideToUtf8(sErr));
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    auto& slot = m_sessions[std::string(d.m_sSession.GetString())];
    const bool existed = slot != nullptr;
    outcome = Outcome::Started;
    if (existed && slot->running.load()) {
        const KrSessionDescriptor& old = slot->worker->Descriptor();
        if (old.m_sForwAddress == d.m_sForwAddress && old.m_nForwPort == d.m_nForwPort && old.m_bTls == d.m_bTls &&
            old.m_nSelector == d.m_nSelector && old.m_bPipe == d.m_bPipe) {
            outcome = Outcome::Kept;
            return true;
        }
        outcome = Outcome::Replaced;
    } else if (existed) {
        outcome = Outcome::Restored;
    }
    if (existed)
        Finish(*slot);
    auto entry = std::make_unique<Entry>();
    entry->worker = m_factory(d);
    Entry* e = entry.get();
    e->running = true;
    try {
        e->thread = std::thread([e] {
            DWORD eErr = 0;
            CStringW sErr;
            e->worker->Run(e->stop, eErr, sErr);
            e->endText = sErr;
            e->running = false;
        });
    } catch (const std::system_error& failure) {
        m_sessions.erase(std::string(d.m_sSession.GetString()));
        eErr = 6;
        sErr = u"Cannot Start Receiver worker thread: " + NerUtf8ToWide(CStringA(failure.what()));
        return false;
    }
    slot = std::move(entry);
    KrServerTrace(2, "UDP starts new session thread " + d.m_sSession);
    return true;
}

bool KrReceiverSessions::IsRunning(const CStringA& session) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_sessions.find(std::string(session.GetString()));
    return it != m_sessions.end() && it->second->running.load();
}

CStringW KrReceiverSessions::EndText(const CStringA& session) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_sessions.find(std::string(session.GetString()));
    return it == m_sessions.end() || it->second->running.load() ? CStringW() : it->second->endText;
}

} // namespace NER
