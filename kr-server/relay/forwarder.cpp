#include "kr-server/relay/forwarder.h"

#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <mutex>
#include <string>

#include "kr-server/core/context.h"
#include "kr-server/core/server-response.h"
#include "kr-server/relay/descriptor.h"
#include "portable/net/ner-select2.h"
#include "krfilesys/krtp/KrMediator.h"
#include "portable/collections/ner-lock.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-logescape.h"
#include "portable/system/ner-mutex.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int64_t kIdleMarkSeconds = 180;
constexpr int64_t kRecheckSeconds = 20;
constexpr int kClientWaitSeconds = 90;
constexpr int kDisconnectWaitSeconds = 4;
constexpr int kServerWaitSeconds = 20;
constexpr int kPipeWaitSeconds = 90;
// How long a receiver's new pipe waits for the tunnel of its old one to end, within the
// receiver's own wait for an answer; it then asks again.
constexpr int kPipeEndWaitSeconds = 20;

// One stored krtp transaction: the client's request and, once deposited, the response.
struct StoredTxn {
    CStringA verb, uri, peer, lines, body;
    int32_t status = 0;
    DWORD err = 0;
    CStringA reason, respLines, respBody;
};

struct SessionForw {
    CNerCriticalSection lock;
    CStringA id;
    int32_t seqno = 0;
    CStringA verb, frUser, ticket;
    std::set<std::string> tickets; // every ticket the session's client presented
    std::atomic<int> waiters{0};
    bool pipeMode = false;
    NerSocket* clientConn = nullptr;
    NerSocket* serverConn = nullptr;
    NerSocket clientPipe, serverPipe;
    bool pipeRunning = false;
    std::atomic<bool> pipeStop{false};
    CNerEvent pipeReady, pipeEnded, requestReady, responseReady;
    bool secure = false, hasRequest = false, hasResponse = false, marked = false;
    std::atomic<int64_t> lastActivity{0};
    int64_t runStart = 0;
    StoredTxn txn;
};

struct ComputerForw {
    CStringA name, user;
    CNerCriticalSection lock;
    std::map<std::string, std::unique_ptr<SessionForw>> sessions;
};

// What the mediator said for one caller of one side: the tickets it accepted and when it was
// last asked.
struct Admission {
    std::map<std::string, bool> accepted;
    int64_t lastCheck = 0;
};

struct UserForw {
    CStringA name;
    CNerCriticalSection lock;
    std::map<std::string, Admission> admissions; // "c:" or "s:" + the caller's user id
    std::map<std::string, std::unique_ptr<ComputerForw>> computers;
};

CNerCriticalSection& UsersLock() {
    static CNerCriticalSection cs;
    return cs;
}
std::map<std::string, std::unique_ptr<UserForw>>& Users() {
    static std::map<std::string, std::unique_ptr<UserForw>> users;
    return users;
}

std::mutex g_hooks;
KrForwarderClock g_clock;
KrTicketCheck g_check;

int64_t Now() {
    std::lock_guard<std::mutex> guard(g_hooks);
    return g_clock ? g_clock() : static_cast<int64_t>(::time(nullptr));
}

bool MediatorCheck(const CStringA& user, const CStringA& ticket, ICopyProgress* pStop, DWORD& eErr,
                   CStringW& sErr) {
    KrTicketCheck check;
    {
        std::lock_guard<std::mutex> guard(g_hooks);
        check = g_check;
    }
    if (check)
        return check(user, ticket, pStop, eErr, sErr);
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    NerAppendHeaderLine(txn.m_sReqHeadersA, "user", user);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "ticket", ticket);
    return KrMediatorRequest("/check-ticket", CStringW(), CStringW(), txn, pStop, eErr, sErr);
}

std::string Key(const CStringA& text) {
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

CStringA Esc(const CStringA& text) {
    return NerWideToUtf8(NerEscapeForLogA(text));
}

// The header lines of a request as they travel on: all but those that belong to one hop.
CStringA RelayedLines(const NerHttpHeaderMap& headers) {
    CStringA all;
    headers.AppendLines(all);
    CStringA out;
    KrForEachHeaderLine(all, [&out](const CStringA& name, const CStringA&, const CStringA& line) {
        if (name != "expect" && name != "x-forwarded-for" && name != "cookie" && name != "set-cookie")
            out += line + "\r\n";
    });
    return out;
}

bool Send(NerServerTxn& txn, int32_t status, const CStringA& text, const CStringA& lines,
          const CStringA& body, NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    return NerServerSendResponseWithBody(txn, status, text, lines, body, sock, eErr, sErr);
}

// One call of a relay verb with its session locked.
class Call {
public:
    Call(NerServerTxn& txn, NerSocket& sock, bool& bEnd, ICopyProgress* pStop,
         const std::atomic<bool>* pWorkerStop, SessionForw& s, CNerLockGuard& guard, const CStringA& user,
         const CStringA& computer, DWORD& eErr, CStringW& sErr)
        : m_txn(txn), m_sock(sock), m_bEnd(bEnd), m_pStop(pStop), m_pWorkerStop(pWorkerStop), m_s(s),
          m_guard(guard), m_user(user), m_computer(computer), m_eErr(eErr), m_sErr(sErr) {}

    bool SendReq();
    bool PickupRequest();
    bool DepositResponse();
    bool PipeClientStart();
    bool PipeServerStart();

private:
    // Answers the client side (progress line "WaitingForServer" on a 519).
    bool ToClient(int32_t status, const CStringA& text, const CStringA& lines = CStringA(),
                  const CStringA& body = CStringA()) {
        return Answer(m_s.clientConn, "WaitingForServer", status, text, lines, body);
    }
    // Answers the receiver side (progress line "WaitingForClient" on a 519).
    bool ToServer(int32_t status, const CStringA& text, const CStringA& lines = CStringA(),
                  const CStringA& body = CStringA()) {
        return Answer(m_s.serverConn, "WaitingForClient", status, text, lines, body);
    }
    // The connection is published in the session while the answer goes out, so that a double
    // call can wake it; the session lock is not held meanwhile.
    bool Answer(NerSocket*& published, const char* waiting, int32_t status, const CStringA& text,
                CStringA lines, const CStringA& body) {
        if (status == 519)
            lines = CStringA("progress: ") + waiting + " 1\r\n" + lines;
        if (status != 200)
            lines.AppendFormat("x-ner-session: %s\r\n", NerServerHeadSafeText(m_s.id).GetString());
        published = &m_sock;
        m_guard.Unlock();
        m_eErr = status >= 200 && status < 400 ? 0 : NerServerErrKindOfStatus(status);
        const bool ok = Send(m_txn, status, text, lines, body, m_sock, m_eErr, m_sErr);
        m_guard.Lock();
        if (published == &m_sock)
            published = nullptr;
        m_s.runStart = 0;
        m_guard.Unlock();
        return ok;
    }
    // Waits for the event without the lock; the session stays alive through its waiter count.
    // 0 signalled, 13 stop, 15 time-out, else the error.
    DWORD Wait(CNerEvent& event, int seconds) {
        ++m_s.waiters;
        m_guard.Unlock();
        DWORD result = 15;
        for (int round = 0; round < seconds; ++round) {
            DWORD e = 0;
            CStringW t;
            const bool signalled = event.Wait(1000, e, t);
            if ((m_pStop != nullptr && m_pStop->CheckStop(m_eErr, m_sErr)) ||
                (m_pWorkerStop != nullptr && m_pWorkerStop->load())) {
                result = 13;
                m_eErr = 13;
                break;
            }
            if (signalled) {
                result = 0;
                break;
            }
            if (e != 15) {
                result = e == 0 ? 6 : e;
                m_eErr = result;
                m_sErr = t;
                break;
            }
        }
        m_guard.Lock();
        --m_s.waiters;
        return result;
    }
    bool ReceiveBody(NerSocket*& published) {
        published = &m_sock;
        m_guard.Unlock();
        // The body goes on with its "x-ner-content-md5", which the end that takes it checks (the
        // receiver's client for a request, the client for a response): hashing it here as well
        // would only put a third pass over every block on the relay's path.
        const bool ok = m_txn.RecvBody(m_sock, m_eErr, m_sErr, false);
        m_guard.Lock();
        if (published == &m_sock)
            published = nullptr;
        return ok;
    }
    void Log(const char* format, int32_t n) {
        CStringA line;
        line.Format(format, m_txn.GetHeader("verb").GetString(), m_txn.m_sPeerAddress.GetString(),
                    Esc(m_user).GetString(), Esc(m_computer).GetString(), m_s.id.GetString(),
                    static_cast<int>(n));
        KrServerTrace(2, line);
    }
    void PipeEnd();

    NerServerTxn& m_txn;
    NerSocket& m_sock;
    bool& m_bEnd;
    ICopyProgress* m_pStop;
    const std::atomic<bool>* m_pWorkerStop;
    SessionForw& m_s;
    CNerLockGuard& m_guard;
    CStringA m_user, m_computer;
    DWORD& m_eErr;
    CStringW& m_sErr;
};

bool Call::SendReq() {
    const int32_t n = m_txn.m_nSeqNo;
    Log("SendReq [%s] from %s to %s:%s:%s:%d", n);
    m_s.pipeMode = false;
    m_s.runStart = Now();
    if (m_s.clientConn != nullptr) {
        m_s.clientConn->AbortBlockingCall();
        return ToClient(519, "Waiting for Client to end Double-Call");
    }
    for (;;) {
        m_s.lastActivity.store(Now());
        m_s.secure = m_txn.m_bTls;
        const int32_t s = m_s.seqno;
        if (n == s && m_s.hasRequest) {
            if (m_s.hasResponse)
                break;
            return ToClient(519, "Waiting for Server to respond");
        }
        // The receiver asked for a request the client never sent: the placeholder stays and the
        // client is told to wait, never handed the placeholder.
        if (n == s && m_s.hasResponse && m_s.txn.status == 520)
            return ToClient(519, "Waiting for Server to respond");
        if (n < s) {
            CStringA text;
            text.Format("SendReq out of sequence: got %d, expected %d", static_cast<int>(n),
                        static_cast<int>(s));
            return ToClient(400, text);
        }
        if (n > s + 1) {
            CStringA line;
            line.Format("Client SKIP forward: got %d seq-no, expected %d", static_cast<int>(n),
                        static_cast<int>(s));
            KrServerTrace(2, line);
        }
        // Store this request as the session's transaction.
        m_s.hasRequest = m_s.hasResponse = false;
        DWORD e = 0;
        CStringW t;
        if (!m_s.responseReady.Reset(e, t) || !m_s.requestReady.Reset(e, t))
            return ToClient(500, NerWideToUtf8(t));
        m_s.seqno = n;
        m_s.txn = StoredTxn();
        if (!m_txn.m_bBodyRead && !ReceiveBody(m_s.clientConn)) {
            CStringA line;
            line.Format("SendReq [%s] dropped on body receive %s:%s:%d", m_s.verb.GetString(),
                        Esc(m_user).GetString(), m_s.id.GetString(), static_cast<int>(n));
            KrServerTrace(2, line);
            return false;
        }
        m_s.frUser = KrNormalizeConnectId(m_txn.GetHeader("fr-user"));
        if (m_s.frUser.IsEmpty())
            m_s.frUser = m_user;
        m_s.ticket = m_txn.GetHeader("ticket");
        m_s.tickets.insert(Key(m_s.ticket));
        m_s.verb = m_txn.GetHeader("verb");
        m_s.txn.verb = m_s.verb;
        m_s.txn.uri = m_txn.m_sUri;
        m_s.txn.peer = m_txn.m_sPeerAddress;
        m_s.txn.lines = RelayedLines(m_txn.m_headers);
        m_s.txn.body = m_txn.m_sBody;
        m_s.hasRequest = true;
        if (!m_s.requestReady.Set(e, t))
            return ToClient(500, NerWideToUtf8(t));
        const DWORD got =
            Wait(m_s.responseReady, m_s.verb == "Disconnect" ? kDisconnectWaitSeconds : kClientWaitSeconds);
        if (got == 13)
            return false;
        if (got == 15)
            return ToClient(519, "Client is Waiting for Response from Server");
        if (got != 0)
            return ToClient(500, "Waiting for response: " + NerWideToUtf8(m_sErr));
        // Signalled: the response, a 518 deposit, or an out-of-sequence pickup that dropped the
        // request, which the next round stores again.
    }
    // Relay the stored response; both flags stay so that a repeated call gets it again.
    // Only a Disconnect the receiver carried out ends the session: a refused one leaves it.
    if (m_s.verb.CompareNoCase("Disconnect") == 0 && m_s.txn.status >= 200 && m_s.txn.status < 300)
        m_s.marked = true;
    CStringA line;
    line.Format("ReplReq [%d,%d] to %s from %s:%s:%d", static_cast<int>(m_s.txn.status),
                m_s.txn.respBody.GetLength(), m_txn.m_sPeerAddress.GetString(), Esc(m_user).GetString(),
                m_s.id.GetString(), static_cast<int>(n));
    KrServerTrace(2, line);
    const StoredTxn stored_ = m_s.txn;
    m_s.clientConn = &m_sock;
    m_guard.Unlock();
    m_eErr = stored_.err;
    const bool ok = Send(m_txn, stored_.status, stored_.reason, stored_.respLines, stored_.respBody, m_sock,
                         m_eErr, m_sErr);
    m_guard.Lock();
    if (m_s.clientConn == &m_sock)
        m_s.clientConn = nullptr;
    m_s.runStart = 0;
    m_guard.Unlock();
    return ok;
}

bool Call::PickupRequest() {
    int32_t w = m_txn.m_nSeqNo;
    CStringA pickLine;
    pickLine.Format("PickReq from %s = %s:%s:%s:%d", m_txn.m_sPeerAddress.GetString(),
                    Esc(m_user).GetString(), Esc(m_computer).GetString(), m_s.id.GetString(),
                    static_cast<int>(w));
    KrServerTrace(2, pickLine);
    m_s.pipeMode = false;
    if (m_s.serverConn != nullptr) {
        m_s.serverConn->AbortBlockingCall();
        return ToServer(519, "Waiting for Server to end Double-Call");
    }
    if (!m_txn.m_bBodyRead && !ReceiveBody(m_s.serverConn)) {
        KrServerTrace(2, "PickupRequest dropped on body receive " + pickLine);
        return false;
    }
    for (;;) {
        const int32_t s = m_s.seqno;
        if (s == w) {
            if (m_s.hasRequest && m_s.hasResponse)
                return ToServer(400, "Asking for Request after Depositing Response");
            if (m_s.hasRequest) {
                const StoredTxn t = m_s.txn;
                CStringA lines = t.lines;
                return ToServer(200, "Request Sent", lines, t.body);
            }
            if (m_s.hasResponse)
                return ToServer(400, "HaveResponse but not HaveRequest");
        } else if (s != 0 && w != s + 1) {
            if (s > w) {
                w = s;
                continue;
            }
            // The receiver is ahead of every request the client sent: the client's waiting call
            // wakes up and stores its request again.
            m_s.txn.status = 520;
            m_s.txn.err = 9;
            m_s.txn.reason = pickLine;
            m_s.txn.respLines.Empty();
            m_s.txn.respBody.Empty();
            m_s.hasResponse = true;
            m_s.hasRequest = false;
            DWORD e = 0;
            CStringW t;
            CStringA text;
            text.Format("PickupRequest out of sequence: wanted %d, received %d", static_cast<int>(w),
                        static_cast<int>(s));
            if (!m_s.responseReady.Set(e, t))
                text = "PickupRequest out of sequence and SetEvent: " + NerWideToUtf8(t);
            return ToServer(400, text);
        }
        const DWORD got = Wait(m_s.requestReady, kServerWaitSeconds);
        if (got == 13)
            return false;
        if (got == 15)
            return ToServer(519, "Waiting for Request from Client");
        if (got != 0)
            return ToServer(400, "Picking up request: " + NerWideToUtf8(m_sErr));
    }
}

bool Call::DepositResponse() {
    const int32_t n = m_txn.m_nSeqNo;
    CStringA line;
    line.Format("DepoRsp [%s] from %s = %s:%s:%s:%d", m_txn.GetHeader("status").GetString(),
                m_txn.m_sPeerAddress.GetString(), Esc(m_user).GetString(), Esc(m_computer).GetString(),
                m_s.id.GetString(), static_cast<int>(n));
    KrServerTrace(2, line);
    if (m_s.serverConn != nullptr) {
        m_s.serverConn->AbortBlockingCall();
        return ToServer(519, "Waiting for Server to end Double-Call");
    }
    if (n != m_s.seqno || !m_s.hasRequest) {
        CStringA text;
        text.Format("DepositResponse out of sequence: got %d, expected %d", static_cast<int>(n),
                    static_cast<int>(m_s.seqno));
        return ToServer(400, text);
    }
    m_s.lastActivity.store(Now());
    int32_t status = 0;
    DWORD e = 0;
    CStringW t;
    if (!KrParseInt32(m_txn.GetHeader("status"), "status", status, e, t))
        return ToServer(400, NerWideToUtf8(t));
    int32_t code = static_cast<int32_t>(m_s.txn.err);
    if (!m_txn.GetHeader("x-ner-err").IsEmpty() &&
        !KrParseInt32(m_txn.GetHeader("x-ner-err"), "x-ner-err", code, e, t))
        return ToServer(400, NerWideToUtf8(t));
    if (!m_txn.m_bBodyRead && !ReceiveBody(m_s.serverConn))
        return ToServer(400, NerWideToUtf8(m_sErr));
    if (n != m_s.seqno || !m_s.hasRequest) {
        CStringA text;
        text.Format("DepositResponse out of sequence: got %d, expected %d", static_cast<int>(n),
                    static_cast<int>(m_s.seqno));
        return ToServer(400, text);
    }
    m_s.txn.status = status;
    m_s.txn.err = static_cast<DWORD>(code);
    m_s.txn.reason = m_txn.GetHeader("reason");
    m_s.txn.respLines += RelayedLines(m_txn.m_headers);
    m_s.txn.respBody = m_txn.m_sBody;
    if (status != 518)
        m_s.hasResponse = true;
    if (!m_s.responseReady.Set(e, t))
        return ToServer(400, NerWideToUtf8(t));
    return ToServer(200, "Response Received");
}

bool Call::PipeClientStart() {
    m_s.pipeMode = true;
    m_s.secure = m_txn.m_bTls;
    if (m_s.pipeRunning) {
        m_s.pipeStop.store(true);
        m_s.clientPipe.AbortBlockingCall();
        m_s.serverPipe.AbortBlockingCall();
        return ToServer(519, "Waiting for pipe to end Double-Call");
    }
    m_s.pipeStop.store(false);
    Log("PipeClientStart [%s] from %s client=%s:%s:%s:%d", m_txn.m_nSeqNo);
    if (!m_s.serverPipe.IsConnected()) {
        const DWORD got = Wait(m_s.pipeReady, kPipeWaitSeconds);
        if (got == 13)
            return false;
        if (got == 15)
            return ToServer(519, "Waiting for Pipe to Connect");
        if (got != 0)
            return ToServer(400, "Waiting for Pipe: " + NerWideToUtf8(m_sErr));
    }
    if (!m_s.serverPipe.IsConnected())
        return ToServer(519, "Waiting for Pipe to Connect");
    ++m_s.waiters;
    m_guard.Unlock();
    m_eErr = 0;
    const bool answered =
        Send(m_txn, 200, "Client Pipe Started", CStringA(), CStringA(), m_sock, m_eErr, m_sErr);
    m_guard.Lock();
    if (!answered) {
        --m_s.waiters;
        return false;
    }
    m_sock.MoveTo(m_s.clientPipe);
    m_s.pipeRunning = true;
    m_guard.Unlock();
    m_bEnd = true;
    DWORD e = 0;
    CStringW t;
    const bool ok = Select2ReadWrite(m_s.clientPipe, m_s.serverPipe, &m_s.pipeStop, m_pWorkerStop,
                                     &m_s.lastActivity, m_pStop, e, t);
    KrServerTrace(4, ok ? "Session " + m_s.id + " TUNNEL ret OK"
                        : "Session " + m_s.id + " TUNNEL ret err: " + NerWideToUtf8(t));
    m_guard.Lock();
    m_s.pipeRunning = false;
    NerSocket client, server;
    m_s.clientPipe.MoveTo(client);
    m_s.serverPipe.MoveTo(server);
    m_s.marked = true;
    --m_s.waiters;
    DWORD eEnded = 0;
    CStringW sEnded;
    m_s.pipeEnded.Set(eEnded, sEnded);
    m_guard.Unlock();
    // After a tunnel that ended well its last bytes may still wait in the sockets' buffers: a
    // reset would drop them.
    client.Close(!ok);
    server.Close(!ok);
    return true;
}

bool Call::PipeServerStart() {
    Log("PipeServerStart [%s] from %s server=%s:%s:%s:%d", m_txn.m_nSeqNo);
    m_s.pipeMode = true;
    if (m_s.pipeRunning) {
        // The receiver starts a new pipe as soon as its side of a tunnel is done, while bytes it
        // sent for the client may still be on their way through this end: stopping the tunnel
        // now would drop them and end the client's stream as if it were complete. The tunnel
        // ends by itself once they are out (or at its idle limit), so the new pipe waits for
        // that, and asks again if it takes longer.
        for (int round = 0; round < kPipeEndWaitSeconds && m_s.pipeRunning; ++round) {
            const DWORD got = Wait(m_s.pipeEnded, 1);
            if (got == 13)
                return false;
            if (got != 0 && got != 15)
                return ToServer(400, "Waiting for pipe to end: " + NerWideToUtf8(m_sErr));
        }
        if (m_s.pipeRunning)
            return ToServer(519, "Waiting for pipe to end Double-Call");
        // The tunnel's end marked the session for deletion; the new pipe goes on with it.
        m_s.marked = false;
    }
    ++m_s.waiters;
    m_guard.Unlock();
    m_sock.SetTimeouts(kPipeWaitSeconds, kPipeWaitSeconds);
    m_eErr = 0;
    const bool answered =
        Send(m_txn, 200, "Server Pipe Started", CStringA(), CStringA(), m_sock, m_eErr, m_sErr);
    m_guard.Lock();
    --m_s.waiters;
    if (!answered)
        return false;
    NerSocket old;
    m_s.serverPipe.MoveTo(old);
    m_sock.MoveTo(m_s.serverPipe);
    DWORD e = 0;
    CStringW t;
    const bool ok = m_s.pipeReady.Set(e, t);
    m_guard.Unlock();
    old.Close(true);
    m_bEnd = true;
    if (!ok) {
        m_sErr = t;
        return false;
    }
    return true;
}

// The user record when there is one (the global lock only while the map is searched). Records
// live until the server stops.
UserForw* FindUser(const CStringA& user) {
    CNerLockGuard guard(&UsersLock());
    auto it = Users().find(Key(user));
    return it == Users().end() ? nullptr : it->second.get();
}

// Finds or makes the user record (the global lock only while the map is searched).
UserForw& UserRecord(const CStringA& user) {
    CNerLockGuard guard(&UsersLock());
    auto& slot = Users()[Key(user)];
    if (!slot) {
        slot = std::make_unique<UserForw>();
        slot->name = user;
        KrServerTrace(2, "NewUser: " + Esc(user) + ".korvelan ");
    }
    return *slot;
}

enum class Side { Client, Server };

Side SideOf(const CStringA& verb) {
    return verb == "SendReq" || verb == "PipeClientStart" ? Side::Client : Side::Server;
}

bool Refuse(NerServerTxn& txn, int32_t status, const CStringA& text, DWORD code, NerSocket& sock, DWORD& eErr,
            CStringW& sErr) {
    eErr = code != 0 ? code : NerServerErrKindOfStatus(status);
    return Send(txn, status, NerServerHeadSafeText(text), CStringA(), CStringA(), sock, eErr, sErr);
}

// The ticket that the session holds (a receiver presents the ticket of the session it serves).
bool SessionTicketIs(ComputerForw& computer, const CStringA& id, const CStringA& ticket) {
    CNerLockGuard guard(&computer.lock);
    auto it = computer.sessions.find(Key(id));
    if (it == computer.sessions.end())
        return false;
    CNerLockGuard sessionGuard(&it->second->lock);
    return it->second->tickets.count(Key(ticket)) != 0;
}

} // namespace

CStringA KrNormalizeConnectId(const CStringA& id) {
    CStringA out = id;
    out.Trim();
    out.MakeLower();
    for (int i = 0; i < out.GetLength(); ++i) {
        const char c = out[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_'))
            out.SetAt(i, '-');
    }
    return out;
}

bool KrIsForwarderVerb(const CStringA& verb) {
    return verb == "SendReq" || verb == "PickupSessions" || verb == "PickupRequest" ||
           verb == "DepositResponse" || verb.Left(4).CompareNoCase("Pipe") == 0;
}

void KrSetForwarderTicketCheck(KrTicketCheck check) {
    std::lock_guard<std::mutex> guard(g_hooks);
    g_check = std::move(check);
}

void KrSetForwarderClock(KrForwarderClock clock) {
    std::lock_guard<std::mutex> guard(g_hooks);
    g_clock = std::move(clock);
}

void KrResetForwarder() {
    CNerLockGuard guard(&UsersLock());
    Users().clear();
}

bool KrServeForwarder(NerServerTxn& txn, NerSocket& sock, bool& bEnd, ICopyProgress* pStop,
                      const std::atomic<bool>* pWorkerStop, DWORD& eErr, CStringW& sErr) {
    const CStringA verb = txn.m_sMethod;
    const CStringA sessionId = txn.m_sSession;
    const CStringA ticket = txn.GetHeader("ticket");
    if (ticket.IsEmpty())
        return Refuse(txn, 403, "No auth ticket", 0, sock, eErr, sErr);
    const CStringA user = KrNormalizeConnectId(txn.GetHeader("user"));
    if (user.IsEmpty())
        return Refuse(txn, 400, "Empty UserID", 0, sock, eErr, sErr);
    CStringA frUser = KrNormalizeConnectId(txn.GetHeader("fr-user"));
    if (frUser.IsEmpty())
        frUser = user;
    const CStringA computerId = KrNormalizeConnectId(txn.GetHeader("computer"));
    if (verb != "PickupSessions" && sessionId.IsEmpty())
        return Refuse(txn, 400, "Empty SessionId for user " + user, 0, sock, eErr, sErr);
    const bool known = verb == "SendReq" || verb == "PickupSessions" || verb == "PickupRequest" ||
                       verb == "DepositResponse" || verb == "PipeClientStart" || verb == "PipeServerStart";

    if (!known) {
        eErr = 6;
        return Send(txn, 500, "Bad forwarder URI: " + NerServerHeadSafeText(txn.m_sUri), CStringA(),
                    CStringA(), sock, eErr, sErr);
    }

    // Admission first: a client for itself; the receiver's verbs for the target user itself, or
    // with the ticket of the session they serve. Records are made for admitted callers only, so
    // that refused ones leave nothing behind.
    const Side side = SideOf(verb);
    const CStringA checked = side == Side::Client ? frUser : user;
    const std::string admissionKey = std::string(side == Side::Client ? "c:" : "s:") + Key(checked);
    UserForw* pKnown = FindUser(user);
    std::optional<CNerLockGuard> userGuard;
    if (pKnown != nullptr)
        userGuard.emplace(&pKnown->lock);
    bool admitted = false;
    bool asked = false;
    const int64_t now = Now();
    if (pKnown != nullptr) {
        auto a = pKnown->admissions.find(admissionKey);
        admitted = a != pKnown->admissions.end() && a->second.accepted.count(Key(ticket)) != 0;
        if (!admitted && side == Side::Server && verb != "PickupSessions") {
            auto known = pKnown->computers.find(Key(computerId));
            admitted = known != pKnown->computers.end() && SessionTicketIs(*known->second, sessionId, ticket);
        }
        if (!admitted && a != pKnown->admissions.end()) {
            if (!a->second.accepted.empty() && now - a->second.lastCheck < kRecheckSeconds) {
                userGuard.reset();
                return Refuse(txn, 400, "Bad ticket received (Cached Reply, Wait for 20 sec)", eErr, sock,
                              eErr, sErr);
            }
            a->second.lastCheck = now;
        }
    }
    if (!admitted) {
        DWORD e = 0;
        CStringW t;
        if (!MediatorCheck(checked, ticket, pStop, e, t)) {
            userGuard.reset();
            return Refuse(txn, 400, "mediator check-ticket said: " + NerWideToUtf8(t), e == 0 ? 6 : e, sock,
                          eErr, sErr);
        }
        asked = true;
    }
    userGuard.reset();
    // An admitted caller holds its connection as a logged-in one.
    sock.MarkLoggedIn();

    UserForw& u = UserRecord(user);
    CNerLockGuard recordGuard(&u.lock);
    if (asked) {
        Admission& a = u.admissions[admissionKey];
        a.accepted[Key(ticket)] = true;
        a.lastCheck = now;
    }
    auto& computerSlot = u.computers[Key(computerId)];
    if (!computerSlot) {
        computerSlot = std::make_unique<ComputerForw>();
        computerSlot->name = computerId;
        computerSlot->user = user;
        KrServerTrace(2, "NewComputer: " + Esc(computerId) + "." + Esc(user) + ".korvelan");
    }
    ComputerForw& c = *computerSlot;
    recordGuard.Unlock();

    CNerLockGuard computerGuard(&c.lock);
    if (verb.CompareNoCase("PickupSessions") == 0) {
        CStringA lines;
        int n = 0;
        for (auto& [id, session] : c.sessions) {
            CNerLockGuard sessionGuard(&session->lock);
            if (session->marked)
                continue;
            ++n;
            KrSessionDescriptor d;
            d.m_sUser = user;
            d.m_sFromUser = session->frUser;
            d.m_sComputer = computerId;
            d.m_sSession = session->id;
            d.m_nSeqNo = session->seqno;
            d.m_sTicket = session->ticket;
            d.m_bTls = session->secure;
            d.m_bPipe = session->pipeMode;
            lines.AppendFormat("to-%d: %s\r\n", n, KrSessionDescriptorText(d).GetString());
            lines.AppendFormat("session-%d: %s\r\n", n, session->id.GetString());
            if (session->secure)
                lines.AppendFormat("secure-%d: 1\r\n", n);
            if (!session->frUser.IsEmpty())
                lines.AppendFormat("fr-user-%d: %s\r\n", n, session->frUser.GetString());
            lines.AppendFormat("fr-ticket-%d: %s\r\n", n, session->ticket.GetString());
        }
        bEnd = true;
        computerGuard.Unlock();
        eErr = 0;
        return Send(txn, 200, "Sessions Sent", lines, CStringA(), sock, eErr, sErr);
    }
    const bool mayCreate = verb == "SendReq" || txn.GetHeader("first-txn") == "1";
    auto it = c.sessions.find(Key(sessionId));
    if (it != c.sessions.end() && it->second->marked) {
        if (!mayCreate) {
            computerGuard.Unlock();
            return Refuse(txn, 400, "ner-error-code:session-does-not-exist (marked-for-deletion)", 0, sock,
                          eErr, sErr);
        }
        KrServerTrace(2, "Revive Session " + sessionId + " @ " + Esc(computerId) + "." + Esc(user) +
                             ".korvelan");
        CNerLockGuard sessionGuard(&it->second->lock);
        it->second->marked = false;
    } else if (it == c.sessions.end()) {
        if (!mayCreate) {
            bEnd = true;
            computerGuard.Unlock();
            return Refuse(txn, 400, "ner-error-code:session-does-not-exist", 0, sock, eErr, sErr);
        }
        auto session = std::make_unique<SessionForw>();
        session->id = sessionId;
        // A client opens a session for itself. The receiver, admitted for the target user
        // itself, opens one for the client it names; only that client may join it.
        if (SideOf(verb) == Side::Client) {
            session->frUser = frUser;
            session->ticket = ticket;
            session->tickets.insert(Key(ticket));
        } else {
            session->frUser = KrNormalizeConnectId(txn.GetHeader("fr-user"));
        }
        it = c.sessions.emplace(Key(sessionId), std::move(session)).first;
        KrServerTrace(2, "Create Session " + sessionId + " @ " + Esc(computerId) + "." + Esc(user) +
                             ".korvelan");
    }
    SessionForw& s = *it->second;
    if (mayCreate)
        s.lastActivity.store(Now());
    ++s.waiters;
    computerGuard.Unlock();
    CNerLockGuard sessionGuard(&s.lock);
    --s.waiters;
    if (!s.requestReady.IsCreated())
        s.requestReady.Create(CStringW(), false, false);
    if (!s.responseReady.IsCreated())
        s.responseReady.Create(CStringW(), false, false);
    if (!s.pipeReady.IsCreated())
        s.pipeReady.Create(CStringW(), false, false);
    if (!s.pipeEnded.IsCreated())
        s.pipeEnded.Create(CStringW(), false, false);
    // A pipe joins the client that opened the session, no one else.
    // A session serves the client that opened it (or that the receiver named), no one else:
    // another admitted client cannot put its requests into it or join its pipe.
    const bool otherClient =
        !s.frUser.IsEmpty() ? s.frUser != frUser : !s.ticket.IsEmpty() && s.ticket != ticket;
    if ((verb == "PipeClientStart" || verb == "SendReq") && otherClient) {
        sessionGuard.Unlock();
        return Refuse(txn, 403, "The session belongs to another client", 0, sock, eErr, sErr);
    }
    if (verb == "PipeClientStart") {
        s.frUser = frUser;
        s.ticket = ticket;
        s.tickets.insert(Key(ticket));
    }
    Call call(txn, sock, bEnd, pStop, pWorkerStop, s, sessionGuard, user, computerId, eErr, sErr);
    if (verb == "SendReq")
        return call.SendReq();
    if (verb == "PickupRequest")
        return call.PickupRequest();
    if (verb == "DepositResponse")
        return call.DepositResponse();
    if (verb == "PipeClientStart")
        return call.PipeClientStart();
    return call.PipeServerStart();
}

CStringA KrCleanupForwarderSessions() {
    KrServerTrace(2, "+++ Cleanup Forwarder Sessions +++");
    int users = 0, computers = 0, sessions = 0;
    const int64_t now = Now();
    std::vector<UserForw*> all;
    {
        CNerLockGuard guard(&UsersLock());
        for (auto& [name, record] : Users())
            all.push_back(record.get());
    }
    for (UserForw* u : all) {
        ++users;
        CNerLockGuard userGuard(&u->lock);
        for (auto& [cname, c] : u->computers) {
            ++computers;
            CNerLockGuard computerGuard(&c->lock);
            for (auto it = c->sessions.begin(); it != c->sessions.end();) {
                ++sessions;
                SessionForw& s = *it->second;
                CNerTryLockGuard sessionGuard(&s.lock);
                if (!sessionGuard.TryLock()) {
                    ++it;
                    continue;
                }
                const int64_t last = s.lastActivity.load();
                const CStringA where = s.id + " @ " + Esc(c->name) + "." + Esc(u->name) + ".korvelan";
                if (!s.marked && last != 0 && now - last >= kIdleMarkSeconds) {
                    KrServerTrace(2, "Inactive Session: Mark for Sleep Deletion (Forwarder): " + where);
                    s.marked = true;
                }
                if (s.marked && s.clientConn == nullptr && s.serverConn == nullptr && s.waiters.load() == 0 &&
                    !s.pipeRunning) {
                    KrServerTrace(2, "Sleep Delete Session: Inactive (Forwarder): " + where);
                    sessionGuard.Unlock();
                    it = c->sessions.erase(it);
                    --sessions;
                    continue;
                }
                ++it;
            }
        }
    }
    KrServerTrace(2, "--- Cleanup Forwarder Sessions ---");
    CStringA stats;
    stats.Format("STATS: nUsers=%d nComputers=%d nSessions=%d", users, computers, sessions);
    KrServerTrace(3, stats);
    return stats;
}

bool KrForwarderStatsPage(CStringA& page, DWORD&, CStringW&) {
    page += "<h2>Forwarders</h2><p><table border=1><tr>";
    for (const char* cell : {"User", "Computer", "IP addr", "SSL", "Verb", "URI", "Req", "Rsp", "Client",
                             "Server", "Delete", "Idle Sec", "Runs Sec"})
        page.AppendFormat("<td>%s</td>", cell);
    const int64_t now = Now();
    int rows = 0;
    std::vector<UserForw*> all;
    {
        CNerLockGuard guard(&UsersLock());
        for (auto& [name, record] : Users())
            all.push_back(record.get());
    }
    for (UserForw* u : all) {
        CNerLockGuard userGuard(&u->lock);
        for (auto& [cname, c] : u->computers) {
            CNerLockGuard computerGuard(&c->lock);
            for (auto& [id, session] : c->sessions) {
                SessionForw& s = *session;
                CNerLockGuard sessionGuard(&s.lock);
                ++rows;
                page.AppendFormat(
                    "<tr><td>%s</td><td>%s</td><td>%s</td><td>%d</td><td>%s</td><td>%s</td><td>%d</td>"
                    "<td>%d</td><td>%p</td><td>%p</td><td>%d</td><td>%d</td><td>%d</td>",
                    NerHtmlEscapeA(u->name).GetString(), NerHtmlEscapeA(c->name).GetString(),
                    NerHtmlEscapeA(s.txn.peer).GetString(), s.secure ? 1 : 0,
                    NerHtmlEscapeA(s.verb).GetString(), NerHtmlEscapeA(s.txn.uri).GetString(),
                    s.hasRequest ? 1 : 0, s.hasResponse ? 1 : 0, static_cast<void*>(s.clientConn),
                    static_cast<void*>(s.serverConn), s.marked ? 1 : 0,
                    static_cast<int>(now - s.lastActivity.load()),
                    static_cast<int>(s.runStart != 0 ? now - s.runStart : 0));
            }
        }
    }
    page.AppendFormat("</table><p>Forwarder Sessions: %d</center></body></html>", rows);
    return true;
}

} // namespace NER
