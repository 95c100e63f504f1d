#include "kr-server/relay/receiver.h"

#include <ctime>
#include <thread>

#include "kr-server/core/address.h"
#include "kr-server/core/auth.h"
#include "kr-server/relay/read-ahead.h"
#include "portable/net/ner-select2.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-socket.h"
#include "kr-server/core/context.h"
#include "kr-server/core/session.h"
#include "kr-server/core/verbs-frame.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "portable/formats/ner-stream.h"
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

int64_t TickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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

KrUdpReceiverServer::KrUdpReceiverServer(const CStringA& mediatorAddress, uint16_t mediatorPort,
                                         const CStringA& user, const CStringA& computer,
                                         const CStringA& ticket, ICopyProgress* pRoot,
                                         KrSessionStarter starter)
    : m_sMediator(mediatorAddress), m_nMediatorPort(mediatorPort), m_sUser(user), m_sComputer(computer),
      m_sTicket(ticket), m_pRoot(pRoot), m_starter(std::move(starter)) {}

bool KrUdpReceiverServer::MediatorEndpoint(CStringA& address, uint16_t& port, DWORD& eErr, CStringW& sErr) {
    KrMediatorSettings settings;
    if (!KrGetMediatorSettings(settings, eErr, sErr))
        return false;
    sockaddr_in resolved{};
    if (!NerResolveAddress(settings.m_sHostA, static_cast<unsigned>(settings.m_nUdpPort), resolved, address,
                           eErr, sErr)) {
        sErr = u"Cannot get IP addr of mediator: " + sErr;
        return false;
    }
    port = static_cast<uint16_t>(settings.m_nUdpPort);
    return true;
}

int64_t KrUdpReceiverServer::Clock() const {
    return m_clock ? m_clock() : Now();
}

void KrUdpReceiverServer::FallBack() {
    const int64_t now = Clock();
    const bool silent = m_tLastMedback == 0 || now - m_tLastMedback >= 120 || now - m_tStart < 240;
    if (!m_pickup || !silent || (m_tLastPickup != 0 && now - m_tLastPickup < 20))
        return;
    DWORD eErr = 0;
    CStringW sErr;
    if (m_pRoot != nullptr && m_pRoot->CheckStop(eErr, sErr))
        return;
    KrServerTrace(2, "Performing PickupSessions from Default Forwarder");
    m_tLastPickup = now;
    ++m_nPickups;
    std::vector<KrSessionDescriptor> sessions;
    if (!m_pickup(sessions, eErr, sErr)) {
        KrServerTrace(1, "Cannot PickupSessions from Default Forwarder: " + NerWideToUtf8(sErr));
        return;
    }
    for (const KrSessionDescriptor& d : sessions)
        if (!m_starter || !m_starter(d, eErr, sErr))
            KrServerTrace(1, "UDP err: Cannot Start Session: " + NerWideToUtf8(sErr));
}

bool KrUdpReceiverServer::Round(int32_t receiveSeconds, DWORD& eErr, CStringW& sErr) {
    if (!m_bOpen) {
        if (!m_socket.Create(m_pRoot, eErr, sErr))
            return false;
        m_bOpen = true;
        m_tStart = Clock();
        // A new run: the mediator has yet to show it is there.
        m_tLastMedback = 0;
    }
    const int64_t now = Clock();
    if (m_tLastPing == 0 || now - m_tLastPing >= kPingSeconds) {
        m_tLastPing = now;
        const int64_t slmb = m_tLastMedback == 0 ? -1 : now - m_tLastMedback;
        ++m_nSeq;
        CStringA ping, ticket;
        {
            std::lock_guard<std::mutex> guard(m_ticketLock);
            ticket = m_sTicket;
        }
        ping.Format("MEDPING\r\nuser: %s\r\ncomp: %s\r\nticket: %s\r\nseq: %d\r\nslmb: %d",
                    m_sUser.GetString(), m_sComputer.GetString(), ticket.GetString(),
                    static_cast<int>(m_nSeq), static_cast<int>(slmb));
        DWORD e = 0;
        CStringW t;
        if (!m_socket.Send(m_sMediator, m_nMediatorPort, ping, e, t))
            KrServerTrace(1, "UDP err: send: " + NerWideToUtf8(t));
    }
    CStringA data, sender;
    uint32_t senderPort = 0;
    if (!m_socket.Receive(receiveSeconds, kDatagramMax, data, sender, senderPort, eErr, sErr)) {
        if (eErr != 12) {
            m_socket.Close();
            m_bOpen = false;
            KrServerTrace(1, "UDP err: recv: err=" + NerWideToUtf8(sErr));
            return false;
        }
    } else {
        Handle(data, sender, senderPort);
    }
    FallBack();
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
        m_tLastMedback = Clock();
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

bool KrPickupFromDefaultForwarder(const CStringA& host, int32_t port, const CStringW& trustFile,
                                  const CStringA& user, const CStringA& computer, const CStringA& ticket,
                                  std::vector<KrSessionDescriptor>& sessions, ICopyProgress* pProgress,
                                  DWORD& eErr, CStringW& sErr) {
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
    // A session listed without its descriptor is fetched from this forwarder as it was asked:
    // over TLS, under the account's own name and ticket.
    for (KrSessionDescriptor& d : sessions)
        if (d.m_sUser.IsEmpty()) {
            d.m_sUser = user;
            d.m_sTicket = ticket;
            d.m_bTls = true;
        }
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

void KrEndRelayedSessionFs(KrSessionFsState& state, bool disconnected, const CStringA& session) {
    if (disconnected) {
        KrServerTrace(2, "Finish Session (Receiver) for Disconnect: " + session);
        state.Reset();
        return;
    }
    KrServerTrace(2, "Sleep Session (Receiver): " + session);
    if (!state.m_pFS || state.m_pFS->m_bSleeping)
        return;
    DWORD eErr = 0;
    CStringW sErr;
    if (state.m_pFS->SetSleepMode(true, eErr, sErr))
        state.m_pFS->m_bSleeping = true;
    else
        KrServerTrace(1, "Sleep Session (Receiver): " + NerWideToUtf8(sErr));
}

KrReceiverWorkerServer::KrReceiverWorkerServer(const KrSessionDescriptor& d, const CStringA& computer,
                                               const CStringW& trustFile, ICopyProgress* pRoot,
                                               KrDelegatedCheck check, KrRelayedVerbRunner runner)
    : m_d(d), m_sComputer(computer), m_sTrust(trustFile), m_pRoot(pRoot), m_check(std::move(check)),
      m_runner(std::move(runner)), m_nExpected(d.m_nSeqNo > 0 ? d.m_nSeqNo : 1) {}

KrReceiverWorkerServer::~KrReceiverWorkerServer() = default;

void KrReceiverWorkerServer::EnableReadAhead() {
    if (!m_readAhead)
        m_readAhead = std::make_unique<KrRelayedReadAhead>(m_runner);
}

int32_t KrReceiverWorkerServer::ReadAheadTaken() const {
    return m_readAhead ? m_readAhead->Taken() : 0;
}

KrRelayedTxnStore::Found KrRelayedTxnStore::Look(int32_t seq, KrRelayedAnswer& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(seq);
    if (it == m_entries.end())
        return Found::None;
    if (!it->second.completed)
        return Found::InProgress;
    answer = it->second.answer;
    return Found::Completed;
}

void KrRelayedTxnStore::Begin(int32_t seq) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(seq);
    while (m_entries.size() >= kKept)
        m_entries.erase(m_entries.begin());
    m_entries[seq] = Entry();
}

void KrRelayedTxnStore::Complete(int32_t seq, const KrRelayedAnswer& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    Entry& e = m_entries[seq];
    e.completed = true;
    e.answer = answer;
}

void KrRelayedTxnStore::Drop(int32_t seq) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(seq);
}

size_t KrRelayedTxnStore::Size() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

int32_t KrRelayedTxnStore::Lowest() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.empty() ? 0 : m_entries.begin()->first;
}

namespace {

// The relay verbs' common header lines: the session, its number, and who is asking.
void RelayRequest(NerHttpTxn& txn, const char* uri, const KrSessionDescriptor& d, const CStringA& computer,
                  int32_t seq) {
    txn.Reset();
    txn.m_sVerbA = "POST";
    txn.m_sUriA = uri;
    txn.m_bCheckStatus = false;
    // A woken call must not reconnect: the stop asked for it.
    txn.m_bRetryOnConnLoss = false;
    CStringA& h = txn.m_sReqHeadersA;
    h.AppendFormat("x-ner-session: %s\r\n", d.m_sSession.GetString());
    if (seq != 0)
        h.AppendFormat("x-ner-seqno: %d\r\n", static_cast<int>(seq));
    NerAppendHeaderLine(h, "user", d.m_sUser);
    NerAppendHeaderLine(h, "computer", computer);
    NerAppendHeaderLine(h, "ticket", d.m_sTicket);
}

void AnswerOf(const NerServerTxn& txn, KrRelayedAnswer& a) {
    a.status = txn.m_nStatus;
    a.kind = txn.m_eErrKind;
    a.reason = txn.m_sStatusText;
    a.extra = txn.m_sExtraHeaders;
    a.body = txn.m_sRespBody;
    // A block read ahead comes with its checksum.
    if (!a.body.IsEmpty() && a.extra.Find("x-ner-content-md5:") < 0)
        a.extra += "x-ner-content-md5: " + NerMd5Hex(a.body) + "\r\n";
}

KrRelayedAnswer Status(int32_t status, DWORD kind, const CStringA& reason,
                       const CStringA& extra = CStringA()) {
    KrRelayedAnswer a;
    a.status = status;
    a.kind = kind;
    a.reason = NerServerHeadSafeText(reason);
    a.extra = extra;
    return a;
}

bool IsThisComputer(const CStringA& host) {
    return host.CompareNoCase("localhost") == 0 || NerIsLoopbackPeer(host);
}

} // namespace

bool KrReceiverWorkerServer::Stopped(const std::atomic<bool>& stop) {
    DWORD e = 0;
    CStringW t;
    return stop.load() || m_bStop.load() || (m_pRoot != nullptr && m_pRoot->CheckStop(e, t));
}

bool KrReceiverWorkerServer::Confirmed(const NerServerTxn& request, KrRelayedAnswer& refusal) {
    // The client's ticket, confirmed by the mediator before any verb of it runs. A client of its
    // own account names no "fr-user": it is the session's user, and its ticket is checked as his.
    CStringA frUser = request.GetHeader("fr-user");
    if (frUser.IsEmpty())
        frUser = m_d.m_sUser;
    const CStringA ticket = request.GetHeader("ticket");
    if (m_confirmed.Holds(frUser, ticket))
        return true;
    CStringW why = u"no ticket";
    if (!frUser.IsEmpty() && !ticket.IsEmpty() && m_check) {
        DWORD ce = 0;
        CStringA granted;
        why.Empty();
        // The check may change the session's folders: no read of them may be on its way.
        if (m_readAhead)
            m_readAhead->Settle();
        if (m_check(frUser, ticket, granted, ce, why)) {
            m_confirmed.Keep(frUser, ticket);
            m_sGranted = granted;
            return true;
        }
    }
    refusal = Status(403, 9, "Relayed request not authorised: " + NerWideToUtf8(why));
    KrServerTrace(1, "Receiver: " + refusal.reason);
    return false;
}

bool KrReceiverWorkerServer::Answer(NerServerTxn& request, int32_t seq, const char* who,
                                    KrRelayedAnswer& answer, DWORD& eErr, CStringW& sErr) {
    // Even an answer already given goes only to a client whose ticket is confirmed.
    if (!Confirmed(request, answer))
        return true;
    CStringA text;
    switch (m_store->Look(seq, answer)) {
    case KrRelayedTxnStore::Found::Completed:
        text.Format("%s Retransmits txn %d of session %s", who, static_cast<int>(seq),
                    m_d.m_sSession.GetString());
        KrServerTrace(2, text);
        return true;
    case KrRelayedTxnStore::Found::InProgress:
        answer = Status(518, 0, CStringA(who) + " is still computing response",
                        "progress: ServerStillComputingResponse\r\n");
        return true;
    case KrRelayedTxnStore::Found::None:
        break;
    }
    if (seq < m_nExpected) {
        text.Format("%s cannot find stored transaction %d", who, static_cast<int>(seq));
        answer = Status(400, 6, text);
        return true;
    }
    if (seq >= m_nExpected + 2) {
        text.Format("%s jumps ahead from %d to %d", who, static_cast<int>(m_nExpected),
                    static_cast<int>(seq));
        KrServerTrace(2, text);
    }
    m_nExpected = seq;
    m_store->Begin(seq);
    if (!(m_readAhead ? m_readAhead->Run(request, eErr, sErr) : m_runner(request, eErr, sErr))) {
        m_store->Drop(seq);
        sErr = u"Relayed verb: " + sErr;
        return false;
    }
    AnswerOf(request, answer);
    m_store->Complete(seq, answer);
    return true;
}

bool KrReceiverWorkerServer::Run(const std::atomic<bool>& stop, DWORD& eErr, CStringW& sErr) {
    NerHttpConnParams params;
    params.m_sHostA = m_d.m_sForwAddress;
    params.m_nPort = m_d.m_nForwPort;
    params.m_bHttps = m_d.m_bTls;
    const char16_t* verb = m_d.m_bPipe ? u"PipeServerStart" : u"PickupRequest";
    params.m_sUrl.Format(m_d.m_bTls ? u"https://%S:%d/%s" : u"http://%S:%d/%s", m_d.m_sForwAddress,
                         m_d.m_nForwPort, verb);
    params.m_bIgnoreCertErrors = false;
    params.m_sTrustFile = m_sTrust;
    const int64_t startMs = TickMs();
    NerHttpConnection conn;
    NerHttpTxn opened;
    if (!NerHttpConnectUrl(params, conn, opened, m_pRoot, eErr, sErr)) {
        sErr = u"NonConnErr: connecting to the forwarder: " + sErr;
        ReportFailure(Tail::Report, startMs, eErr, sErr);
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
    m_tail = Tail::None;
    const bool ok = m_d.m_bPipe ? RunPipe(conn, params, stop, eErr, sErr) : RunFetch(conn, stop, eErr, sErr);
    // The session outlives its worker: its file is where the client left it.
    if (m_readAhead)
        m_readAhead->Settle();
    if (m_endHook)
        m_endHook(ok && sErr == u"Disconnect");
    if (!ok)
        ReportFailure(m_tail, startMs, eErr, sErr);
    return ok;
}

bool KrProbeForwarder(const KrSessionDescriptor& d, const CStringW& trustFile, ICopyProgress* pProgress,
                      int32_t& msec, DWORD& eErr, CStringW& sErr) {
    NerHttpConnParams params;
    params.m_sHostA = d.m_sForwAddress;
    params.m_nPort = d.m_nForwPort;
    params.m_bHttps = d.m_bTls;
    params.m_sUrl.Format(d.m_bTls ? u"https://%S:%d/TestUploadDownload" : u"http://%S:%d/TestUploadDownload",
                         d.m_sForwAddress, d.m_nForwPort);
    params.m_bIgnoreCertErrors = false;
    params.m_sTrustFile = trustFile;
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", d.m_sForwUser);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "computer", d.m_sForwComputer);
    std::string body(32768, '\0');
    for (size_t k = 0; k < body.size(); ++k)
        body[k] = static_cast<char>(0x61 + k % 55);
    txn.m_sReqBodyA = CStringA(body.data(), static_cast<int>(body.size()));
    const int64_t start = TickMs();
    const bool ok = NerHttpDoTxnAndClose(txn, params, pProgress, eErr, sErr);
    msec = static_cast<int32_t>(TickMs() - start);
    return ok;
}

void KrReceiverWorkerServer::ReportFailure(Tail tail, int64_t startMs, DWORD eErr, CStringW& sErr) {
    // Only a failure to reach a forwarder the mediator knows by name is worth its report.
    if (tail == Tail::None || eErr != 4 || m_d.m_sForwComputer.IsEmpty())
        return;
    KrConnectionReport report;
    report.m_sLocalAddrA = m_d.m_sIntAddress;
    report.m_sFromUserA = m_d.m_sUser;
    report.m_sToUserA = m_d.m_sForwUser;
    report.m_sToComputerA = m_d.m_sForwComputer;
    report.m_sToIpPortA.Format("%s:%d", m_d.m_sForwAddress.GetString(), static_cast<int>(m_d.m_nForwPort));
    report.m_nExtPort = m_d.m_nSelector;
    report.m_sError = sErr;
    report.m_nTxnMsec = static_cast<int32_t>(TickMs() - startMs);
    if (tail == Tail::ProbeAndReport) {
        int32_t msec = 0;
        DWORD pe = 0;
        CStringW pt;
        if (KrProbeForwarder(m_d, m_sTrust, m_pRoot, msec, pe, pt)) {
            report.m_bSuccess = true;
            report.m_sError.Empty();
            report.m_nTxnMsec = msec;
            KrServerTrace(2, "Test of the forwarder is OK, so report OK");
        } else {
            KrServerTrace(2, "Test of the forwarder has failed: " + NerWideToUtf8(pt));
        }
    }
    DWORD re = 0;
    CStringW rt;
    if (!KrReportConnectionToMediator(report, m_pRoot, re, rt)) {
        sErr += u"; Reporting Connection: " + rt;
        KrServerTrace(1, "Reporting Connection: " + NerWideToUtf8(rt));
    }
}

KrReceiverWorkerServer::Verdict KrReceiverWorkerServer::Judge(const NerHttpTxn& txn, const char* verb,
                                                              const std::atomic<bool>& stop, CStringW& sErr) {
    // 519: the forwarder waits for the other side; ask again at once.
    if (txn.m_nStatus == 519)
        return Verdict::Again;
    if (txn.GetRespHeader("reason").Find("ner-error-code:session-does-not-exist") >= 0) {
        sErr = u"Removed by Forwarder";
        return Verdict::Removed;
    }
    if (txn.m_nStatus == 200)
        return Verdict::Go;
    KrServerTrace(1, CStringA("Receiver ") + verb + ": " + txn.GetRespHeader("reason"));
    for (int i = 0; i < 5 && !Stopped(stop); ++i)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    return Verdict::Again;
}

bool KrReceiverWorkerServer::RunFetch(NerHttpConnection& conn, const std::atomic<bool>& stop, DWORD& eErr,
                                      CStringW& sErr) {
    bool first = true;
    for (;;) {
        if (Stopped(stop)) {
            sErr = u"asked to stop";
            return true;
        }
        NerHttpTxn pick;
        RelayRequest(pick, "/PickupRequest", m_d, m_sComputer, m_nExpected);
        if (first)
            NerAppendHeaderLine(pick.m_sReqHeadersA, "first-txn", "1");
        if (!NerHttpRunTxn(pick, conn, eErr, sErr)) {
            if (m_bStop.load()) {
                sErr = u"asked to stop";
                return true;
            }
            sErr = u"NonConnErr: PickupRequest: " + sErr;
            return false;
        }
        first = false;
        m_tLastActivity = Now();
        const Verdict verdict = Judge(pick, "PickupRequest", stop, sErr);
        if (verdict == Verdict::Removed)
            return true;
        if (verdict == Verdict::Again)
            continue;
        const CStringA seqText = pick.GetRespHeader("x-ner-seqno");
        const int32_t seq = seqText.IsEmpty() ? m_nExpected : std::atoi(seqText.GetString());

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

        KrRelayedAnswer answer;
        if (!Answer(request, seq, "Pickup Receiver", answer, eErr, sErr))
            return false;
        NerHttpTxn deposit;
        RelayRequest(deposit, "/DepositResponse", m_d, m_sComputer, seq);
        CStringA& h = deposit.m_sReqHeadersA;
        h = answer.extra + h;
        h.AppendFormat("status: %d\r\n", static_cast<int>(answer.status));
        if (answer.kind != 0)
            h.AppendFormat("x-ner-err: %d\r\n", static_cast<int>(answer.kind));
        NerAppendHeaderLine(h, "reason", answer.reason);
        deposit.m_sReqBodyA = answer.body;
        // A deposit lost with its connection goes once more on a new one.
        deposit.m_bRetryOnConnLoss = true;
        if (!NerHttpRunTxn(deposit, conn, eErr, sErr)) {
            sErr = u"NonConnErr: DepositResponse: " + sErr;
            return false;
        }
        if (deposit.m_nStatus != 200)
            KrServerTrace(1, "Receiver DepositResponse: " + deposit.GetRespHeader("reason"));
        if (answer.status == 518)
            continue;
        m_nExpected = seq + 1;
        if (answer.status != 403 && request.m_sMethod.CompareNoCase("Disconnect") == 0) {
            sErr = u"Disconnect";
            return true;
        }
    }
}

bool KrReceiverWorkerServer::RunPipe(NerHttpConnection& conn, NerHttpConnParams& params,
                                     const std::atomic<bool>& stop, DWORD& eErr, CStringW& sErr) {
    for (;;) {
        if (Stopped(stop)) {
            sErr = u"asked to stop";
            return true;
        }
        if (!conn.m_sock.IsConnected() && !conn.Connect(params, m_pRoot, eErr, sErr)) {
            sErr = u"NonConnErr: connecting to the forwarder: " + sErr;
            m_tail = Tail::Report;
            return false;
        }
        NerHttpTxn start;
        RelayRequest(start, "/PipeServerStart", m_d, m_sComputer, 0);
        NerAppendHeaderLine(start.m_sReqHeadersA, "first-txn", "1");
        if (!NerHttpRunTxn(start, conn, eErr, sErr)) {
            if (Stopped(stop)) {
                sErr = u"asked to stop";
                return true;
            }
            sErr = u"NonConnErr: PipeServerStart: " + sErr;
            m_tail = Tail::Report;
            return false;
        }
        const Verdict verdict = Judge(start, "PipeServerStart", stop, sErr);
        if (verdict == Verdict::Removed)
            return true;
        if (verdict == Verdict::Again)
            continue;
        // The connection carries the client's requests now.
        for (;;) {
            if (Stopped(stop)) {
                sErr = u"asked to stop";
                return true;
            }
            bool ok = true;
            const Pass pass = ServePiped(conn.m_sock, eErr, sErr, ok);
            if (pass == Pass::End) {
                if (!ok && m_bStop.load()) {
                    sErr = u"asked to stop";
                    return true;
                }
                // The last answer (a Disconnect's) must reach the forwarder before the end.
                if (ok)
                    conn.Close(false);
                return ok;
            }
            if (pass == Pass::Reconnect)
                break;
        }
        // After a tunnel the connection carried raw bytes: the next pipe starts on a new one.
        // The close is graceful, so that the tunnel's last bytes still reach the forwarder.
        conn.Close(false);
    }
}

KrReceiverWorkerServer::Pass KrReceiverWorkerServer::ServePiped(NerSocket& pipe, DWORD& eErr, CStringW& sErr,
                                                                bool& ok) {
    NerServerTxn request;
    request.m_pProgress = m_pRoot;
    bool closed = false;
    ok = false;
    if (!request.RecvRequest(pipe, closed, eErr, sErr)) {
        sErr = u"NonConnErr: ServerPipe Receive: " + sErr;
        m_tail = Tail::ProbeAndReport;
        return Pass::End;
    }
    if (closed) {
        eErr = 4;
        sErr = u"Forwarder disconnected Receiver without Disconnect verb";
        return Pass::End;
    }
    if (!request.RecvBody(pipe, eErr, sErr)) {
        sErr = u"NonConnErr: ServerPipe Receive: " + sErr;
        m_tail = Tail::ProbeAndReport;
        return Pass::End;
    }
    m_tLastActivity = Now();
    request.m_sPeerAddress = m_d.m_sForwAddress;
    request.m_sServerId = m_sServerId;
    const auto send = [&](const KrRelayedAnswer& a) {
        request.m_nStatus = a.status;
        request.m_eErrKind = a.kind;
        request.m_sStatusText = a.reason;
        request.m_sExtraHeaders = a.extra;
        request.m_sRespBody = a.body;
        request.m_nBodyMode = 0;
        request.m_bPrepared = false;
        if (request.SendResponse(pipe, eErr, sErr))
            return true;
        sErr = u"NonConnErr: ServerPipe Send: " + sErr;
        m_tail = Tail::ProbeAndReport;
        return false;
    };
    if (request.m_sMethod.CompareNoCase("POST") == 0) {
        CStringA verb = request.m_sUri;
        if (verb.Left(1) == "/")
            verb = verb.Mid(1);
        if (verb.IsEmpty()) {
            ok = send(Status(400, 6, "No verb in Post Uri"));
            return ok ? Pass::Next : Pass::End;
        }
        request.m_sMethod = verb;
        request.m_sUri = request.GetHeader("uri");
    }
    if (request.m_sMethod == "BuildTcpTunnel") {
        bool opened = false;
        ok = Tunnel(request, pipe, opened, eErr, sErr);
        // A refused tunnel leaves the pipe as it was; one that ran used it up.
        return !ok ? Pass::End : opened ? Pass::Reconnect : Pass::Next;
    }
    KrRelayedAnswer answer;
    if (!Answer(request, request.m_nSeqNo, "ServerPipe Receiver", answer, eErr, sErr))
        return Pass::End;
    if (!send(answer))
        return Pass::End;
    ok = true;
    if (answer.status < 300 && request.m_sMethod.CompareNoCase("Disconnect") == 0) {
        sErr = u"Disconnect";
        return Pass::End;
    }
    return Pass::Next;
}

bool KrReceiverWorkerServer::Tunnel(NerServerTxn& request, NerSocket& pipe, bool& opened, DWORD& eErr,
                                    CStringW& sErr) {
    const auto answer = [&](int32_t status, const CStringA& text) {
        request.m_nStatus = status;
        request.m_eErrKind = status == 200 ? 0 : 6;
        request.m_sStatusText = NerServerHeadSafeText(text);
        request.m_sExtraHeaders.Empty();
        request.m_sRespBody.Empty();
        return request.SendResponse(pipe, eErr, sErr);
    };
    KrRelayedAnswer refusal;
    if (!Confirmed(request, refusal))
        return answer(refusal.status, refusal.reason);
    const CStringA uri = request.m_sUri;
    const int colon = uri.Find(":");
    if (colon < 0)
        return answer(400, "Bad tunnel end point: " + uri);
    const CStringA host = uri.Left(colon);
    const CStringA portText = uri.Mid(colon + 1);
    char* end = nullptr;
    const long port = std::strtol(portText.GetString(), &end, 10);
    if (portText.IsEmpty() || end == nullptr || *end != '\0' || port <= 0 || port > 65535)
        return answer(400, "Bad port end point: " + portText);
    const CStringW refused = m_tunnelPolicy ? m_tunnelPolicy(host, static_cast<int32_t>(port))
                                            : CStringW(u"Tunnels are not opened here");
    if (!refused.IsEmpty()) {
        KrServerTrace(2, "Tunnel refused: " + NerWideToUtf8(refused));
        return answer(403, NerWideToUtf8(refused));
    }
    NerSocket destination;
    DWORD e = 0;
    CStringW t;
    // The destination's certificate is checked unless the destination is this computer.
    if (!destination.Connect(host, static_cast<int>(port), pipe.IsTls(), IsThisComputer(host), 0, 30, 0, 0,
                             m_pRoot, e, t))
        return answer(500, "Cannot connect destination " + uri + ": " + NerWideToUtf8(t));
    opened = true;
    if (!answer(200, "OK")) {
        sErr = u"Sending OK: " + sErr;
        destination.Close(true);
        return false;
    }
    const std::atomic<bool> never{false};
    const bool pumped =
        Select2ReadWrite(pipe, destination, &never, &m_bStop, &m_tLastActivity, m_pRoot, eErr, sErr);
    // What the pump wrote last may still wait in the socket's buffer: a reset would drop it.
    destination.Close(!pumped);
    if (!pumped) {
        sErr = u"Tunneling: " + sErr;
        return false;
    }
    return true;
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
        if (old.m_sForwAddress == d.m_sForwAddress && old.m_nForwPort == d.m_nForwPort &&
            old.m_bTls == d.m_bTls && old.m_nSelector == d.m_nSelector && old.m_bPipe == d.m_bPipe) {
            outcome = Outcome::Kept;
            return true;
        }
        outcome = Outcome::Replaced;
    } else if (existed) {
        outcome = Outcome::Restored;
    }
    std::shared_ptr<KrRelayedTxnStore> store;
    if (existed) {
        Finish(*slot);
        // The session's answers outlive its workers: a request sent again after a restore is
        // answered, not carried out a second time.
        store = slot->worker->Store();
    }
    auto entry = std::make_unique<Entry>();
    entry->worker = m_factory(d);
    if (store)
        entry->worker->UseStore(store);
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
