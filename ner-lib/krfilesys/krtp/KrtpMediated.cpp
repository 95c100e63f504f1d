// The mediated branches of the transport: where a session of a ".korvelan" URL goes (the
// mediator's arrange-connect), the pipe start through a forwarder, the report of a failed route,
// and what the forwarder's relay statuses mean for the next try.
#include <chrono>
#include <ctime>

#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrMediator.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-auth.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/net/ner-address.h"
#include "portable/net/ner-socket-util.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int kResolveAttempts = 4;
constexpr int kIdleRearrangeSeconds = 170;
constexpr int k519RearrangeSeconds = 42;
constexpr int kTestBodyBytes = 32768;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsFinal(DWORD e) {
    return e == 5 || e == kNerErrKindDiskFull || e == 11 || e == kNerErrKindStopped ||
           e == kNerErrKindNoReply;
}

void Prefix(CStringW& sErr, const CStringW& prefix) {
    sErr = prefix + sErr;
}

// The arrange-connect reply's record.
struct ArrangeRecord {
    CStringA n, t, e, i, D, d, f;
    int32_t p = 0, P = 0, F = 0, x = -1;
    bool m = false, j = false;

    bool Read(CNerStream& s, DWORD& eErr, CStringW& sErr) {
        if (!s.GetTicPrefix('[', eErr, sErr))
            return false;
        for (;;) {
            BYTE b = 0;
            if (!s.GetCharNoEof(b, eErr, sErr))
                return false;
            const char tag = static_cast<char>(b);
            bool ok = true;
            switch (tag) {
            case ']':
                return true;
            case 'n':
                ok = s.GetTicStringA(tag, n, eErr, sErr);
                break;
            case 't':
                ok = s.GetTicStringA(tag, t, eErr, sErr);
                break;
            case 'e':
                ok = s.GetTicStringA(tag, e, eErr, sErr);
                break;
            case 'i':
                ok = s.GetTicStringA(tag, i, eErr, sErr);
                break;
            case 'D':
                ok = s.GetTicStringA(tag, D, eErr, sErr);
                break;
            case 'd':
                ok = s.GetTicStringA(tag, d, eErr, sErr);
                break;
            case 'f':
                ok = s.GetTicStringA(tag, f, eErr, sErr);
                break;
            case 'p':
                ok = s.GetTicInt32(tag, p, eErr, sErr);
                break;
            case 'P':
                ok = s.GetTicInt32(tag, P, eErr, sErr);
                break;
            case 'F':
                ok = s.GetTicInt32(tag, F, eErr, sErr);
                break;
            case 'x':
                ok = s.GetTicInt32(tag, x, eErr, sErr);
                break;
            case 'm':
                ok = s.GetTicBool(tag, m, eErr, sErr);
                break;
            case 'j':
                ok = s.GetTicBool(tag, j, eErr, sErr);
                break;
            default:
                ok = s.SkipTicValue(tag, eErr, sErr);
                break;
            }
            if (!ok)
                return false;
        }
    }
};

} // namespace

void KrspFileSys::UnsetRoute() {
    m_routeParams.m_sHostA.Empty();
    m_routeParams.m_nPort = 0;
    m_bPipeStarted = false;
}

void KrspFileSys::ClearMediated() {
    m_bMediated = false;
    m_bPipe = m_bPipeStarted = false;
    m_sToUserA.Empty();
    m_sToComputerA.Empty();
    m_sToUserNormA.Empty();
    m_sToComputerNormA.Empty();
    m_sRouteUserA.Empty();
    m_sRouteComputerA.Empty();
    m_sOwnExtAddrA.Empty();
    m_sOwnLocalAddrA.Empty();
    m_nExtInt = -1;
    m_nNetLocation = 0;
    m_nResolveAttempts = 0;
    m_routeParams.Reset();
    m_medConnection.Close(true);
}

// Before the due request goes out: the mediator's parameters afresh, and a forwarder route
// that idled for 170 s is arranged again (the forwarder forgets idle sessions).
bool KrspFileSys::MediatedPrepare(DWORD& eErr, CStringW& sErr) {
    if (!m_sToComputerA.IsEmpty() && m_sToUserA.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Connect UserId cannot be empty");
    // The installation's settings are read once a route is to be arranged, not for every
    // request that goes on the route already arranged.
    if (m_routeParams.m_sHostA.IsEmpty() || m_medParams.m_sHostA.IsEmpty()) {
        KrMediatorSettings settings;
        if (!KrGetMediatorSettings(settings, eErr, sErr))
            return false;
        KrMediatorConnParams(settings, "/arrange-connect", m_connParams.m_sUserId, m_connParams.m_sPasswd,
                             m_medParams);
        m_medParams.m_bUseProxy = m_connParams.m_bUseProxy;
    }
    m_medConnection.Close(true);
    if (ForwarderRoute() && !m_routeParams.m_sHostA.IsEmpty() && m_tLastExchange != 0) {
        const int64_t idle = static_cast<int64_t>(std::time(nullptr)) - m_tLastExchange;
        if (idle >= kIdleRearrangeSeconds) {
            CStringW line;
            line.Format(u"Arranging Connect again for %S:%d:%d, %d sec passed since previous txn",
                        m_sSessionIdA, m_nSeqNoReqIn, m_nSeqNoReqOut, static_cast<int>(idle));
            Message(2, line);
            UnsetRoute();
            CloseConnection();
            m_tLastExchange = static_cast<int64_t>(std::time(nullptr));
            if (!m_bAllowReconnect)
                return NerFail(eErr, sErr, kNerErrKindNetwork, u"Not allowed to reconnect: " + line);
        }
    }
    return true;
}

bool KrspFileSys::MediatedResolve(DWORD& eErr, CStringW& sErr) {
    if (++m_nResolveAttempts > kResolveAttempts) {
        sErr += u"; Too many Resolve Attempts";
        if (eErr == 0)
            eErr = kNerErrKindNetwork;
        return false;
    }
    // Each route gets its own retry period.
    m_retry.m_nTimeoutSec = 180;
    m_retry.m_nWaitSec = 8;
    m_retry.m_nMaxWaitSec = 30;
    m_retry.m_nTries = 0;
    m_retry.Reset();
    if (m_routeParams.m_sHostA.IsEmpty() && !ArrangeConnect(eErr, sErr))
        return false;
    if (m_routeParams.m_sHostA.IsEmpty() || m_routeParams.m_nPort == 0)
        return NerFail(eErr, sErr, kNerErrKindNetwork,
                       u"Computer not reachable due to mediator error, report to support");
    return true;
}

// Opens the mediator connection unless it is open; a network failure waits and tries again.
bool KrspFileSys::OpenMediator(const char* label, bool* pLost, DWORD& eErr, CStringW& sErr) {
    while (!m_medConnection.m_sock.IsConnected()) {
        if (Stopped(eErr, sErr))
            return false;
        NerHttpConnParams params = m_medParams;
        if (m_medConnection.Connect(params, m_pProgress, eErr, sErr))
            break;
        if (eErr != kNerErrKindNetwork || !m_bAllowReconnect)
            return false;
        if (pLost != nullptr)
            *pLost = true;
        Prefix(sErr, u"Cannot connect to Mediator (no Internet connection): ");
        if (!WaitAndRetry(label, eErr, sErr))
            return false;
    }
    return true;
}

bool KrspFileSys::ArrangeConnect(DWORD& eErr, CStringW& sErr) {
    if (!OpenMediator("Med-Get", nullptr, eErr, sErr))
        return false;
    NerSocketAddress local;
    DWORD eLocal = 0;
    CStringW sLocal;
    if (!m_medConnection.m_sock.GetLocalAddress(local, eLocal, sLocal))
        return NerFail(eErr, sErr, kNerErrKindNetwork, u"cannot get local IP addr: " + sLocal);
    m_sOwnLocalAddrA = NerSocketAddressToText(local, false);

    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = "/arrange-connect";
    CStringA& h = txn.m_sReqHeadersA;
    NerAppendHeaderLine(h, "user", NerWideToUtf8(m_connParams.m_sUserId));
    KrAppendDeviceHeaders(h);
    NerAppendHeaderLine(h, "to-user", m_sToUserA);
    NerAppendHeaderLine(h, "to-comp", m_sToComputerA);
    h.AppendFormat("secure: %d\r\n", m_connParams.m_bHttps ? 1 : 0);
    NerAppendHeaderLine(h, "x-ner-session", m_sSessionIdA);
    h.AppendFormat("x-ner-seqno: %d\r\n", static_cast<int>(m_nSeqNoReqOut));
    NerAppendHeaderLine(h, "fr-local-ip", m_sOwnLocalAddrA);
    if (m_bCanPipe)
        h += "can-pipe: 1\r\n";
    if (Stopped(eErr, sErr))
        return false;
    if (!NerHttpRunTxn(txn, m_medConnection, eErr, sErr)) {
        NerHttpApplyServerError(txn, eErr, sErr);
        if (sErr.Find(u"Computer is offline") >= 0 || sErr.Find(u"Computer seems to be unreachable") >= 0)
            eErr = kNerErrKindNetwork;
        return false;
    }
    return ReadArrangeReply(txn, eErr, sErr);
}

bool KrspFileSys::ReadArrangeReply(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    m_sOwnExtAddrA = txn.GetRespHeader("client-ip");
    m_bDeleAuth = txn.GetRespHeader("dele-auth") == "1";
    ArrangeRecord r;
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&body, stream);
    if (!r.Read(*stream, eErr, sErr))
        return false;
    m_sTicketA = r.t;
    m_bPipe = m_bCanPipe && r.m;
    const CStringA ownUser = NerWideToUtf8(m_connParams.m_sUserId);
    if (!m_bDeleAuth && m_sToUserA != ownUser) {
        sErr.Format(u"UserID must be the same in URL and Auth: %S != %S", m_sToUserA, ownUser);
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (m_sOwnExtAddrA.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindNetwork, u"Mediator did not tell us our external IP address");
    if (r.n.CompareNoCase(m_sToComputerA) != 0)
        NerAssertReport(__FILE__, __LINE__, 0, u"StrEqNoCase(to_comp.m_sCompIdA, m_sToComputerIdA)", 1);

    // The route keeps the URL's TLS flag, credentials and proxy options; only where it goes
    // changes.
    const CStringW host = NerUtf8ToWide(m_connParams.m_sHostA);
    m_routeParams = m_connParams;
    m_routeParams.m_sUrl.Empty();
    const bool sameNetwork = r.e == m_sOwnExtAddrA;
    m_nNetLocation = sameNetwork ? 1 : 0;
    if (sameNetwork && r.i == m_sOwnLocalAddrA) {
        m_nNetLocation = 3;
        Message(2, host + u" is this computer, so to speed up transfer you should access its files via My "
                          u"Computer tab of Browse dialog");
    }
    CStringW line;
    if (r.j) {
        m_sRouteUserA = m_sToUserA;
        m_sRouteComputerA = m_sToComputerA;
        m_nExtInt = sameNetwork ? 1 : 0;
        m_routeParams.m_sHostA = sameNetwork ? r.i : r.e;
        m_routeParams.m_nPort = sameNetwork ? r.P : r.p;
        m_bPipe = false;
        line.Format(sameNetwork ? u"%s is on local network, trying direct connect at %S:%d"
                                : u"%s is remote, trying direct connect at %S:%d",
                    host, m_routeParams.m_sHostA, static_cast<int>(m_routeParams.m_nPort));
    } else {
        m_sRouteUserA = r.D;
        m_sRouteComputerA = r.d;
        m_nExtInt = r.x;
        m_routeParams.m_sHostA = r.f;
        m_routeParams.m_nPort = r.F;
        line.Format(
            sameNetwork
                ? u"%s is on local network, trying via forwarder at %S.%S.%S(%S:%d) ext-int=%d pipe=%d"
                : u"%s is remote, trying via forwarder at %S.%S.%S(%S:%d) ext-int=%d pipe=%d",
            host, m_sRouteComputerA, m_sRouteUserA, CStringA("korvelan"), m_routeParams.m_sHostA,
            static_cast<int>(m_routeParams.m_nPort), m_nExtInt, m_bPipe ? 1 : 0);
    }
    Message(2, line);
    m_bPipeStarted = false;
    return true;
}

bool KrspFileSys::ReportConnectionFailure(bool bTest, int64_t nMsSinceStart, bool& bMediatorLost,
                                          const CStringW& sReason, DWORD& eErr, CStringW& sErr) {
    bMediatorLost = false;
    if (Stopped(eErr, sErr))
        return false;
    const NerHttpConnParams& route = Route();
    bool passed = false;
    int64_t testMs = 0;
    if (bTest) {
        // The test carries no credentials: the echo needs none, and the route may be a host
        // only the mediator vouched for.
        NerHttpConnParams params = route;
        params.m_sUserId.Empty();
        params.m_sPasswd.Empty();
        params.m_sUrl.Format(u"%S://%S:%d", CStringA(params.m_bHttps ? "https" : "http"), params.m_sHostA,
                             static_cast<int>(params.m_nPort));
        NerHttpConnection test;
        NerHttpTxn txn;
        txn.m_sVerbA = "POST";
        txn.m_sUriA = "/TestUploadDownload";
        NerAppendHeaderLine(txn.m_sReqHeadersA, "user", m_sRouteUserA);
        NerAppendHeaderLine(txn.m_sReqHeadersA, "computer", m_sRouteComputerA);
        for (int k = 0; k < kTestBodyBytes; ++k)
            txn.m_sReqBodyA.AppendChar(static_cast<char>(0x61 + k % 55));
        const int64_t start = NowMs();
        DWORD e = 0;
        CStringW t;
        if (test.Connect(params, m_pProgress, e, t) && NerHttpRunTxn(txn, test, e, t)) {
            testMs = NowMs() - start;
            passed = true;
            CStringW line;
            line.Format(u"Test of '%s' is OK, so report OK: %d msec", params.m_sUrl,
                        static_cast<int>(testMs));
            Message(3, line);
        }
        test.Close(true);
    }
    if (!OpenMediator("report-conn", &bMediatorLost, eErr, sErr)) {
        if (eErr != kNerErrKindStopped && eErr != kNerErrKindNoReply)
            m_bConnectionLost = true;
        return false;
    }
    CStringA where;
    where.Format("%s:%d", route.m_sHostA.GetString(), static_cast<int>(route.m_nPort));
    CStringW line;
    line.Format(u"Connection to %S failed, seq-no=%d will retry, reason: %s", where, m_nSeqNoReqIn, sReason);
    Message(2, line);
    KrConnectionReport report;
    report.m_sLocalAddrA = m_sOwnLocalAddrA;
    report.m_sFromUserA = NerWideToUtf8(m_connParams.m_sUserId);
    report.m_sToUserA = m_sRouteUserA;
    report.m_sToComputerA = m_sRouteComputerA;
    report.m_sToIpPortA = where;
    report.m_nExtPort = m_nExtInt;
    report.m_bSuccess = passed;
    report.m_sError = sReason;
    report.m_nTxnSize = 0;
    report.m_nTxnMsec = static_cast<int32_t>(passed ? testMs : nMsSinceStart);
    DWORD e = 0;
    CStringW t;
    if (!KrReportConnection(m_medConnection, report, m_pProgress, e, t)) {
        if (IsFinal(e)) {
            eErr = e;
            sErr = t;
            return false;
        }
        Message(2, u"Reporting Connection: " + t);
    }
    return true;
}

KrspFileSys::Next KrspFileSys::ReportAndReroute(bool bTest, const CStringW& sPrefix, DWORD& eErr,
                                                CStringW& sErr) {
    bool lost = false;
    const CStringW reason = sErr;
    if (!ReportConnectionFailure(bTest, NowMs() - m_nAttemptStartMs, lost, reason, eErr, sErr)) {
        Prefix(sErr, sPrefix);
        m_bConnectionLost = true;
        return Next::Fail;
    }
    eErr = kNerErrKindNetwork;
    sErr = reason;
    // A mediator lost meanwhile has not seen the report: the same route once more.
    return lost ? Next::RetryClosing : Next::NewRoute;
}

// The pipe's first exchange on the freshly opened connection; afterwards the connection is the
// target's, request after request in the direct form.
KrspFileSys::Next KrspFileSys::StartPipe(DWORD& eErr, CStringW& sErr) {
    for (;;) {
        NerHttpTxn txn;
        txn.m_sVerbA = "POST";
        txn.m_sUriA = "/PipeClientStart";
        CStringA& h = txn.m_sReqHeadersA;
        h.AppendFormat("user: %s\r\n", m_sToUserA.GetString());
        h.AppendFormat("computer: %s\r\n", m_sToComputerA.GetString());
        h.AppendFormat("ticket: %s\r\n", m_sTicketA.GetString());
        h.AppendFormat("x-ner-session: %s\r\n", m_sSessionIdA.GetString());
        h += "first-txn: 1\r\n";
        txn.m_reqHeaders.Add("dele-auth", m_bDeleAuth ? "1" : "0");
        if (m_bDeleAuth)
            txn.m_reqHeaders.Add("fr-user", NerWideToUtf8(m_connParams.m_sUserId));
        txn.m_bRetryOnConnLoss = false;
        CNerInternetHandle handle;
        bool ok = m_connection.SendRequest(handle, txn, eErr, sErr) &&
                  m_connection.FinishTxn(handle, txn, eErr, sErr);
        if (ok) {
            m_bPipeStarted = true;
            return Next::Done;
        }
        if (eErr == kNerErrKindRepeatExchange && m_connection.m_nAuthState == kNerHttpAuthBasic) {
            // The forwarder wants the URL's password as it is: never.
            m_connection.m_nAuthState = 0;
            eErr = kNerErrKindServerAuth;
            sErr =
                u"PipeClientStart: the forwarder asks for Basic authentication; the password is not sent to "
                u"a mediated route";
            return Next::Fail;
        }
        Prefix(sErr, u"PipeClientStart: ");
        if (IsFinal(eErr))
            return Next::Fail;
        if (eErr == kNerErrKindNetwork && m_bAllowReconnect)
            return ReportAndReroute(false, u"Cannot report to mediator: ", eErr, sErr);
        if (txn.m_nStatus == 519 && m_bAllowReconnect) {
            CStringW message;
            message.Format(u"Waiting for server to respond: seq=%d msg=%s", m_nSeqNoRspIn, sErr);
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(CStringA(), message, eErr, sErr)) {
                m_bConnectionLost = true;
                return Next::Fail;
            }
            sErr = last;
            Message(2, u"Try to Arrange Connect again, after timed-out PipeClientStart");
            return Next::NewRoute;
        }
        if (eErr == kNerErrKindRepeatExchange && m_bAllowReconnect)
            continue;
        NerHttpApplyServerError(txn, eErr, sErr);
        return Next::Fail;
    }
}

KrspFileSys::Next KrspFileSys::OnRelayStatus(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const CStringA verb = txn.m_sRealVerbA;
    const int elapsed = ElapsedSeconds();
    CStringW line;
    switch (txn.m_nStatus) {
    case 518: {
        CStringW message;
        message.Format(u"Waiting for server to respond: seq=%d waiting=%d msg=%s", m_nSeqNoRspIn, elapsed,
                       sErr);
        const CStringW last = sErr;
        if (!m_retry.WaitBeforeRetry(verb, message, eErr, sErr))
            return Next::Fail;
        sErr = last;
        return Next::RetryClosing;
    }
    case 519: {
        if (m_nResolveAttempts <= 1 && elapsed >= k519RearrangeSeconds) {
            line.Format(
                u"Trying to Arrange Connect again after 519 for %S:%d:%d, %d sec passed from this txn start",
                m_sSessionIdA, m_nSeqNoReqIn, m_nSeqNoReqOut, elapsed);
            Message(2, line);
            return Next::NewRoute;
        }
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        if (m_tLastExchange != 0 && now - m_tLastExchange >= kIdleRearrangeSeconds) {
            line.Format(u"Trying to Arrange Connect again for %S:%d:%d, %d sec passed from previous txn",
                        m_sSessionIdA, m_nSeqNoReqIn, m_nSeqNoReqOut,
                        static_cast<int>(now - m_tLastExchange));
            Message(2, line);
            m_tLastExchange = now;
            return Next::NewRoute;
        }
        CStringW message;
        message.Format(u"Waiting for server to respond: seq=%d waiting=%d msg=%s", m_nSeqNoRspIn, elapsed,
                       sErr);
        const CStringW last = sErr;
        if (!m_retry.WaitBeforeRetry(verb, message, eErr, sErr)) {
            m_bConnectionLost = true;
            return Next::Fail;
        }
        Message(2, message);
        sErr = last;
        return Next::RetryClosing;
    }
    case 521:
        Message(2, u"Forwarder requested change: " + sErr);
        return Next::NewRoute;
    case 525: {
        Prefix(sErr, u"Code 525 after Receive: ");
        bool lost = false;
        const CStringW reason = sErr;
        if (!ReportConnectionFailure(false, NowMs() - m_nAttemptStartMs, lost, reason, eErr, sErr)) {
            Prefix(sErr, u"Cannot report to mediator: ");
            return Next::Fail;
        }
        sErr = reason;
        Message(2, u"Connection failed, will try via Forwarder: " + sErr);
        return Next::NewRoute;
    }
    default:
        return Next::Done;
    }
}

} // namespace NER
