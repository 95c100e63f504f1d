// The wire of the own protocol: the three calls a verb makes (plain, request half, reply half),
// the pipeline's counters and store, and the machine that connects, sends, receives and retries.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-auth.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/net/ner-socket-util.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"

namespace NER {

namespace {

// The program-wide level from which each request's head is logged (debug).
constexpr int32_t kKrtpHeadsLogLevel = 4;

// What a TLS connection holds written and not yet sent. Over TLS the server's decryption sets
// the pace of an upload and its window is mostly shut: without a bound, the client's queued
// records left in the server's acknowledgments, the TCP work of both ends on the server's one
// thread (on loopback 94% of a 1 GiB upload's sends; its thread a fifth busier). Bounded, the
// client's write goes on as the window opens and sends the bytes itself. Plain connections keep
// the kernel's default: there the client is the slower end.
constexpr int kTlsUnsentLimit = 65536;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetHeader(NerHttpHeaderMap& map, const CStringA& name, const CStringA& value) {
    map.RemoveKey(name);
    if (!value.IsEmpty())
        map.Add(name, value);
}

bool IsFinalCode(DWORD e) {
    return e == 5 || e == kNerErrKindDiskFull || e == 11 || e == kNerErrKindStopped ||
           e == kNerErrKindNoReply;
}

bool IsLoopbackHost(const CStringA& host) {
    return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host.StartsWith("127.");
}

std::atomic<long> g_nSessions{0};

CStringA SeqText(int32_t seq) {
    CStringA text;
    text.Format("%d", seq);
    return text;
}

} // namespace

CStringA KrspFileSys::EscapePath(const CStringW& sPath) {
    static const char kUnsafe[] = " \"#$%&+,;<=>?@[\\]^`{|}";
    static const char kHex[] = "0123456789ABCDEF";
    const CStringA utf8 = NerWideToUtf8(sPath);
    CStringA out;
    for (int i = 0; i < utf8.GetLength(); ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x20 || b > 0x7E || (b != 0 && std::strchr(kUnsafe, b) != nullptr)) {
            out.AppendChar('%');
            out.AppendChar(kHex[b >> 4]);
            out.AppendChar(kHex[b & 15]);
        } else {
            out.AppendChar(static_cast<char>(b));
        }
    }
    return out;
}

CStringA KrspFileSys::MakeSessionId() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    CStringA id;
    id.Format("S-%s-%02d%02d%02d_%02d%02d%02d-%x-%x-%06ld", host, local.tm_year - 100, local.tm_mon + 1,
              local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<unsigned>(::getpid()),
              static_cast<unsigned>(::syscall(SYS_gettid)), g_nSessions.fetch_add(1) + 1);
    return id;
}

void KrspFileSys::ClientRunHeaders(const CStringA& sJobKeyA, CStringA& sJobA, CStringA& sRunA) {
    sJobA.Empty();
    sRunA.Empty();
    if (sJobKeyA.IsEmpty())
        return;
    static const CStringA s_run = [] {
        CStringA run;
        if (!NerMakeSessionId(CStringA("run"), run))
            run.Format(
                "%x-%llx", static_cast<unsigned>(::getpid()),
                static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
        return run;
    }();
    // A hash: the header carries no path or job name, and no character that could end it.
    sJobA = NerMd5Hex(NerWideToUtf8(NerGetUserName()) + "\n" + sJobKeyA).MakeLower();
    sRunA = s_run;
}

// --- the store --------------------------------------------------------------------------------

NerHttpTxn* KrspFileSys::Fetch(int32_t seq) {
    const auto it = m_store.find(seq);
    return it == m_store.end() ? nullptr : it->second.pTxn;
}

void KrspFileSys::DropStore(DWORD eErr, const CStringW& sErr) {
    m_store.clear();
    FailWaitingGroups(eErr, sErr);
}

void KrspFileSys::ResetCounters() {
    m_nSeqNoReqOut = m_nSeqNoRspIn = m_nSeqNoRspOut = m_nSeqNoReqIn;
}

void KrspFileSys::CloseConnection() {
    m_connection.Close(true);
}

int KrspFileSys::ElapsedSeconds() const {
    return static_cast<int>((NowMs() - m_nAttemptStartMs + 500) / 1000);
}

bool KrspFileSys::Stopped(DWORD& eErr, CStringW& sErr) {
    return m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr);
}

// --- the three calls --------------------------------------------------------------------------

bool KrspFileSys::PrepareRequest(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                                 CStringW& sErr) {
    txn.m_sVerbA = "POST";
    txn.m_sRealVerbA = sVerbA;
    txn.m_sRealPathA = EscapePath(sPath);
    const BYTE* body = nullptr;
    int64_t length = 0;
    if (txn.m_nBodyKind == 0) {
        body = reinterpret_cast<const BYTE*>(txn.m_sReqBodyA.GetString());
        length = txn.m_sReqBodyA.GetLength();
    } else if (txn.m_nBodyKind == 1) {
        body = txn.m_pReqBody;
        length = txn.m_n64ReqBodyLen;
    } else {
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"a verb's body is sent from memory");
    }
    // A direct TLS connection to the server authenticates every byte of the body on its way, and
    // the digest cost each end as much CPU as the rest of a large upload: it goes only where no
    // such connection carries the body end to end (plain krtp, a mediated or relayed route).
    const CStringA given = m_sGivenBodyMd5A;
    m_sGivenBodyMd5A.Empty();
    if (length > 0 && BodyDigestNeeded())
        NerAppendHeaderLine(txn.m_sReqHeadersA, "x-ner-content-md5",
                            !given.IsEmpty() ? given : NerMd5Hex(body, static_cast<int>(length)).MakeLower());
    NerAppendHeaderLine(txn.m_sReqHeadersA, "fr-device-id", g_sDeviceIdA);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "fr-computer", g_sComputerIdA);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "fr-device-descr", g_sDeviceDescrA);
    if (!m_sClientJobA.IsEmpty()) {
        NerAppendHeaderLine(txn.m_sReqHeadersA, "fr-job", m_sClientJobA);
        NerAppendHeaderLine(txn.m_sReqHeadersA, "fr-run", m_sClientRunA);
    }
    return true;
}

void KrspFileSys::AddSessionHeaders(NerHttpTxn& txn) {
    // The verb is the request path, except through a forwarder without a pipe, which takes
    // every request at "/SendReq" with the verb in a header. The session headers are set
    // afresh at each send, so a resend carries the same values as the first send (or those of
    // its new route).
    const bool relayed = ForwarderRoute() && !m_bPipe;
    txn.m_sUriA = relayed ? CStringA("/SendReq") : "/" + txn.m_sRealVerbA;
    SetHeader(txn.m_reqHeaders, "verb", relayed ? txn.m_sRealVerbA : CStringA());
    SetHeader(txn.m_reqHeaders, "accept-encoding", "gzip");
    SetHeader(txn.m_reqHeaders, "uri", txn.m_sRealPathA);
    SetHeader(txn.m_reqHeaders, "x-ner-session", m_sSessionIdA);
    SetHeader(txn.m_reqHeaders, "user", m_bMediated ? m_sToUserNormA : NerWideToUtf8(m_connParams.m_sUserId));
    SetHeader(txn.m_reqHeaders, "computer", m_bMediated ? m_sToComputerNormA : CStringA());
    SetHeader(txn.m_reqHeaders, "dele-auth", m_bDeleAuth ? "1" : "0");
    SetHeader(txn.m_reqHeaders, "fr-user", m_bDeleAuth ? NerWideToUtf8(m_connParams.m_sUserId) : CStringA());
    SetHeader(txn.m_reqHeaders, "ticket", m_sTicketA);
}

bool KrspFileSys::KrtpSendRecv(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                               CStringW& sErr) {
    // The verb's own lines, for a request that goes again on a session made anew.
    const CStringA ownHeaders = txn.m_sReqHeadersA;
    if (!PrepareRequest(txn, sVerbA, sPath, eErr, sErr))
        return false;
    // Replies that belong to groups are taken into them first: they are not abandoned.
    TakeGroupedAtFront();
    if (m_nSeqNoReqIn != m_nSeqNoRspIn || m_nSeqNoReqIn != m_nSeqNoRspOut ||
        m_nSeqNoReqIn != m_nSeqNoReqOut) {
        // Requests of a pipeline whose replies nobody will take: their replies would come
        // before this one's, so the connection that carries them goes.
        DropStore(kNerErrKindNetwork, u"a request made while the replies were on the way dropped them");
        ResetCounters();
        CloseConnection();
    }
    const int32_t seq = m_nSeqNoReqIn++;
    Stored& slot = m_store[seq];
    slot.pTxn = &txn;
    txn.m_reqHeaders.RemoveKey("x-ner-seqno");
    txn.m_reqHeaders.Add("x-ner-seqno", SeqText(seq));
    m_bNeedSend = true;
    m_bNeedRecv = true;
    const bool ok = KrtpSendRecvMachine(eErr, sErr);
    if (!ok && m_bServerRestarted) {
        m_bServerRestarted = false;
        DropStore(kNerErrKindNetwork, sErr);
        ResetCounters();
        if (!AfterRestart(txn, eErr, sErr))
            return false;
        txn.m_sReqHeadersA = ownHeaders;
        return KrtpSendRecv(txn, sVerbA, sPath, eErr, sErr);
    }
    if (!ok && (eErr == kNerErrKindNetwork || eErr == kNerErrKindStopped)) {
        DropStore(eErr, sErr);
        ResetCounters();
        CloseConnection();
        return false;
    }
    ++m_nSeqNoReqOut;
    ++m_nSeqNoRspIn;
    const auto it = m_store.find(m_nSeqNoRspOut);
    if (it == m_store.end()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"stored received transaction", 1);
        DropStore();
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"KrtpSendRecv: cannot find stored received transaction");
    }
    m_store.erase(it);
    ++m_nSeqNoRspOut;
    return ok;
}

bool KrspFileSys::SendRecvKrtpReq(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                                  CStringW& sErr) {
    if (!PrepareRequest(txn, sVerbA, sPath, eErr, sErr))
        return false;
    const int32_t seq = m_nSeqNoReqIn++;
    Stored& slot = m_store[seq];
    slot.owned = std::make_unique<NerHttpTxn>(txn);
    slot.pTxn = slot.owned.get();
    slot.pTxn->m_reqHeaders.RemoveKey("x-ner-seqno");
    slot.pTxn->m_reqHeaders.Add("x-ner-seqno", SeqText(seq));
    m_bNeedSend = true;
    m_bNeedRecv = false;
    const bool ok = KrtpSendRecvMachine(eErr, sErr);
    // The answer read along (the first on a fresh connection) waits for its taker, a failure
    // among them: the request went out like any other of its group.
    const bool answered = m_bRecvInCall && !m_bServerRestarted && eErr != kNerErrKindNetwork &&
                          eErr != kNerErrKindStopped && eErr != kNerErrKindNoReply;
    if (ok || answered) {
        if (m_bRecvInCall) {
            m_bRecvInCall = false;
            ++m_nSeqNoRspIn;
        }
        ++m_nSeqNoReqOut;
        return true;
    }
    if (m_bServerRestarted) {
        // What was on the wire belongs to the old session: the callers start again.
        m_bServerRestarted = false;
        const CStringW why = sErr;
        DropStore(kNerErrKindNetwork, why);
        ResetCounters();
        if (!LoginAgain(eErr, sErr))
            return false;
        return NerFail(eErr, sErr, kNerErrKindNetwork, why);
    }
    DropStore(eErr, sErr);
    ResetCounters();
    if (eErr == kNerErrKindNetwork || eErr == kNerErrKindStopped)
        CloseConnection();
    return false;
}

bool KrspFileSys::KrtpRspRecvStore(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    // The caller's reply comes after the grouped ones that were sent before its request.
    TakeGroupedAtFront();
    return TakeReply(txn, eErr, sErr);
}

bool KrspFileSys::TakeReply(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    while (m_nSeqNoRspOut >= m_nSeqNoRspIn) {
        m_bNeedSend = false;
        m_bNeedRecv = true;
        const bool ok = KrtpSendRecvMachine(eErr, sErr);
        if (m_bSentInCall) {
            m_bSentInCall = false;
            ++m_nSeqNoReqOut;
        }
        ++m_nSeqNoRspIn;
        if (!ok && m_bServerRestarted) {
            m_bServerRestarted = false;
            const CStringW why = sErr;
            DropStore(kNerErrKindNetwork, why);
            ResetCounters();
            if (!LoginAgain(eErr, sErr))
                return false;
            return NerFail(eErr, sErr, kNerErrKindNetwork, why);
        }
        // No reply came at all (the connection, a stop, the retry time-out): the request's
        // stored copy holds nothing to hand over as the server's answer.
        if (!ok && (eErr == kNerErrKindNetwork || eErr == kNerErrKindStopped || eErr == kNerErrKindNoReply)) {
            CloseConnection();
            DropStore(eErr, sErr);
            ResetCounters();
            return false;
        }
        // Any other failure stays stored as the reply of its request.
    }
    const auto it = m_store.find(m_nSeqNoRspOut);
    if (it == m_store.end()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"stored received transaction", 1);
        DropStore();
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"KrtpRspRecvStore: cannot find stored received transaction");
    }
    ++m_nSeqNoRspOut;
    txn = *it->second.pTxn;
    m_store.erase(it);
    if (txn.m_nStatus >= 200 && txn.m_nStatus <= 299)
        return true;
    // The server's own kind and reason, as a reply taken at once gives them.
    sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA, static_cast<int>(txn.m_nStatus));
    eErr = kNerErrKindBadData;
    NerHttpApplyServerError(txn, eErr, sErr);
    return false;
}

bool KrspFileSys::SendRecvKrtpReqResp(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath,
                                      DWORD& eErr, CStringW& sErr) {
    return KrtpSendRecv(txn, sVerbA, sPath, eErr, sErr);
}

bool KrspFileSys::SendRecvKrtpResp(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    return KrtpRspRecvStore(txn, eErr, sErr);
}

// --- the server's identity --------------------------------------------------------------------

bool KrspFileSys::CheckServerId(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const CStringA id = txn.GetRespHeader("server-id");
    if (id.IsEmpty() && !m_bEmptyIdWarned) {
        m_bEmptyIdWarned = true;
        CStringW text;
        text.Format(u"Empty ServerId returned by Server %s, update Server to the latest Korvelan version",
                    NerUtf8ToWide(m_connParams.m_sHostA));
        Message(1, text);
    }
    if (m_sServerIdA.IsEmpty()) {
        m_sServerIdA = id;
        return true;
    }
    if (id != m_sServerIdA) {
        // Another server (or the same one restarted) knows nothing of this session's open files
        // and sequence numbers: nothing sent on may be trusted to land where it was meant.
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Server has been restarted or replaced, cannot continue: " + NerUtf8ToWide(id) +
                           u" != " + NerUtf8ToWide(m_sServerIdA));
    }
    return true;
}

bool KrspFileSys::ServerRestarted(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const CStringA id = txn.GetRespHeader("server-id");
    if (id.IsEmpty() || m_sServerIdA.IsEmpty() || id == m_sServerIdA || !m_bAllowReconnect || m_bLoggingIn)
        return false;
    m_bServerRestarted = true;
    NerFail(eErr, sErr, kNerErrKindRepeatExchange,
            u"Server has been restarted or replaced: " + NerUtf8ToWide(id) + u" != " +
                NerUtf8ToWide(m_sServerIdA));
    return true;
}

bool KrspFileSys::AfterRestart(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const CStringW why = sErr;
    if (!LoginAgain(eErr, sErr))
        return false;
    // A request on an open file names what the old session had open: the caller opens it again.
    if (txn.m_sReqHeadersA.Find("dix:") >= 0)
        return NerFail(eErr, sErr, kNerErrKindRepeatExchange, why + u"; the files it had open are gone");
    return true;
}

// --- the machine ------------------------------------------------------------------------------

bool KrspFileSys::WaitAndRetry(const CStringA& verb, DWORD& eErr, CStringW& sErr) {
    const CStringW last = sErr;
    if (m_retry.WaitBeforeRetry(verb, last, eErr, sErr))
        return true;
    m_bConnectionLost = true;
    if (m_bReplyWaitRanOut && eErr == kNerErrKindNoReply) {
        m_tSilentGivenUp = m_retry.m_pClock->Now();
        m_eSilentErr = eErr;
        m_sSilentErr = sErr;
    }
    return false;
}

bool KrspFileSys::GivenUpOnSilentServer(DWORD& eErr, CStringW& sErr) {
    if (m_tSilentGivenUp == 0 || !m_bConnectionLost.load())
        return false;
    const int64_t period = std::max<int64_t>(m_retry.m_nTimeoutSec, m_nReplyWaitSec);
    if (m_retry.m_pClock->Now() - m_tSilentGivenUp >= period) {
        m_tSilentGivenUp = 0;
        return false;
    }
    eErr = m_eSilentErr;
    sErr = m_sSilentErr;
    return true;
}

KrspFileSys::Next KrspFileSys::OnConnectFailure(const CStringA& verb, DWORD& eErr, CStringW& sErr) {
    if (eErr != kNerErrKindNetwork || !m_bAllowReconnect)
        return Next::Fail;
    if (m_nSendCount <= 2 && ElapsedSeconds() < 12)
        return Next::RetryClosing;
    if (m_bMediated) {
        sErr = u"ConnectHttp: " + sErr;
        return ReportAndReroute(false, u"Cannot report to mediator: ", eErr, sErr);
    }
    // The local server's own socket answers at once or not at all: the caller has another way.
    // Any server by address, this computer's included, is waited for: it may be restarting.
    if (!m_sLocalSocketA.IsEmpty() || !m_connection.m_sProxyHostA.IsEmpty())
        return Next::Fail;
    CloseConnection();
    return WaitAndRetry(verb, eErr, sErr) ? Next::RetryClosing : Next::Fail;
}

KrspFileSys::Next KrspFileSys::OnSendFailure(const CStringA& verb, DWORD& eErr, CStringW& sErr) {
    if (IsFinalCode(eErr))
        return Next::Fail;
    if (eErr == kNerErrKindNetwork && m_bAllowReconnect) {
        sErr = u"Http Send: " + sErr;
        if (!m_bPipe && m_nSendCount == 1 && ElapsedSeconds() < 10)
            return Next::RetryClosing;
        if (m_bMediated)
            return ReportAndReroute(true, u"Cannot report to Mediator: ", eErr, sErr);
        return WaitAndRetry(verb, eErr, sErr) ? Next::RetryClosing : Next::Fail;
    }
    if (eErr == kNerErrKindRepeatExchange && m_bAllowReconnect)
        return Next::Retry;
    return Next::Fail;
}

KrspFileSys::Next KrspFileSys::OnReceiveFailure(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (IsFinalCode(eErr))
        return Next::Fail;
    const CStringA verb = txn.m_sRealVerbA;
    if (eErr == kNerErrKindNetwork && m_bAllowReconnect) {
        if (!m_bPipe && m_nSendCount == 1 && ElapsedSeconds() < 10)
            return Next::RetryClosing;
        if (m_bMediated) {
            sErr = u"Http Receive: " + sErr;
            return ReportAndReroute(true, u"Cannot report to mediator: ", eErr, sErr);
        }
        return WaitAndRetry(verb, eErr, sErr) ? Next::RetryClosing : Next::Fail;
    }
    if (m_bMediated && m_bAllowReconnect &&
        (txn.m_nStatus == 518 || txn.m_nStatus == 519 || txn.m_nStatus == 521 || txn.m_nStatus == 525))
        return OnRelayStatus(txn, eErr, sErr);
    if (txn.m_nStatus == 518 && m_bAllowReconnect) {
        // The server still runs an earlier request of this session: the same request, with
        // its number, once that one had time to end; the server answers it from its outcome.
        return WaitAndRetry(verb, eErr, sErr) ? Next::Retry : Next::Fail;
    }
    if (eErr == kNerErrKindRepeatExchange && m_bAllowReconnect) {
        if (m_connection.m_nAuthState == kNerHttpAuthBasic && m_bMediated) {
            // The route is whatever host the mediator named, a forwarder included: the URL's
            // password goes there only as a Digest answer.
            m_connection.m_nAuthState = 0;
            eErr = kNerErrKindServerAuth;
            sErr = u"The route of a mediated URL asks for Basic authentication; the password is sent to "
                   u"mediated routes only as a Digest answer";
            return Next::Fail;
        }
        if (m_connection.m_nAuthState == kNerHttpAuthBasic && !m_connParams.m_bHttps &&
            !IsLoopbackHost(m_connParams.m_sHostA) && !m_bAllowPlainBasicAuth) {
            // Basic sends the password as it is; over plain TCP anyone on the way reads it.
            m_connection.m_nAuthState = 0;
            eErr = kNerErrKindServerAuth;
            sErr = u"The server asks for Basic authentication over a connection without TLS; the "
                   u"password is not sent in the clear (use krtps:// or a server that offers Digest)";
            return Next::Fail;
        }
        return Next::Retry;
    }
    NerHttpApplyServerError(txn, eErr, sErr);
    return Next::Fail;
}

bool KrspFileSys::KrtpSendRecvMachine(DWORD& eErr, CStringW& sErr) {
    m_bSentInCall = false;
    m_bRecvInCall = false;
    if (GivenUpOnSilentServer(eErr, sErr))
        return false;
    if (m_bNeedRecv && !m_bNeedSend && m_nSeqNoRspIn >= m_nSeqNoReqOut)
        m_bNeedSend = true;
    if (m_bNeedSend) {
        if (Fetch(m_nSeqNoReqOut) == nullptr)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot get transaction to Send");
        if (m_bMediated && !MediatedPrepare(eErr, sErr))
            return false;
    }
    m_nResolveAttempts = 0;
    bool resolve = m_bNeedSend;
    for (;;) {
        if (resolve) {
            resolve = false;
            m_bSentInCall = true;
            if (Stopped(eErr, sErr))
                return false;
            if (m_bMediated && !MediatedResolve(eErr, sErr))
                return false;
            if (Fetch(m_nSeqNoReqOut) == nullptr)
                return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot get transaction to ResolveAgain");
            m_nAttemptStartMs = NowMs();
            m_nSendCount = 0;
        }
        if (Stopped(eErr, sErr))
            return false;
        Next next = Next::Done;
        m_bReplyWaitRanOut = false;
        if (m_bNeedSend) {
            if (++m_nSendCount >= 290) {
                sErr += u"; KrtpSendRecvMachine: Too many retries";
                return false;
            }
            m_bSentInCall = true;
            NerHttpTxn* req = Fetch(m_nSeqNoReqOut);
            if (req == nullptr)
                return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot get transaction to SendAgain");
            AddSessionHeaders(*req);
            const CStringA verb = req->m_sRealVerbA;
            if (!m_connection.m_sock.IsConnected()) {
                NerHttpConnParams& route = Route();
                const bool loopback = route.m_sHostA == "127.0.0.1";
                route.m_nConnectAttempts = loopback ? 0 : 1;
                route.m_nConnectTimeout = loopback ? 10 : 60;
                route.m_nSendTimeout = route.m_nRecvTimeout = loopback ? 1800 : 90;
                m_bPipeStarted = false;
                m_hTimeoutSocket = -1;
                const bool connected = m_connection.Connect(route, m_pProgress, eErr, sErr);
                if (connected && m_connection.m_sock.IsTls())
                    m_connection.m_sock.LimitUnsentBytes(kTlsUnsentLimit);
                if (Stopped(eErr, sErr))
                    return false;
                // A fresh connection is not logged in yet: the server challenges its first
                // request, and requests of a group put behind it before that answer came would
                // meet the challenge as well. The first request's answer (the login with it) is
                // waited for here; the group goes on the connection that it opened.
                if (connected && !m_bNeedRecv && m_nSeqNoRspIn == m_nSeqNoReqOut)
                    m_bNeedRecv = true;
                if (!connected)
                    next = OnConnectFailure(verb, eErr, sErr);
                else if (m_bPipe)
                    next = StartPipe(eErr, sErr);
            }
            if (next == Next::Done) {
                const int timeout = verb == "Disconnect" ? 5 : m_nReplyWaitSec;
                m_connection.m_nSendTimeout = m_connection.m_nRecvTimeout = timeout;
                // Set on the socket once for each connection and value, not for every request.
                if (timeout != m_nSocketTimeout || m_connection.m_sock.GetHandle() != m_hTimeoutSocket) {
                    m_connection.m_sock.SetTimeouts(timeout, timeout);
                    m_nSocketTimeout = timeout;
                    m_hTimeoutSocket = m_connection.m_sock.GetHandle();
                }
                // The head of each of many small requests, every header in it, is a debug line:
                // at a lower level an upload of many files would log more than it sends.
                m_connection.m_bDumpRequests =
                    g_bTraceEnabled.load(std::memory_order_relaxed) &&
                    g_nLogLevel.load(std::memory_order_relaxed) >= kKrtpHeadsLogLevel &&
                    g_nLogLevel.load(std::memory_order_relaxed) != kNerLogLevelOff;
                req->m_bRetryOnConnLoss = false;
                CNerInternetHandle handle;
                const bool sent = m_connection.SendRequest(handle, *req, eErr, sErr);
                if (Stopped(eErr, sErr))
                    return false;
                if (sent)
                    m_bNeedSend = false;
                else
                    next = OnSendFailure(verb, eErr, sErr);
            }
        }
        if (next == Next::Done) {
            if (!m_bNeedRecv)
                return true;
            m_bRecvInCall = true;
            NerHttpTxn* reply = Fetch(m_nSeqNoRspIn);
            if (reply == nullptr)
                return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot get transaction to Receive");
            CNerInternetHandle handle;
            // Requests that waited in the buffer go out before their replies are waited for.
            NerSocket& sock = m_connection.m_sock;
            const int64_t waitStartMs = NowMs();
            const bool released = !sock.IsHoldingSends() || sock.ReleaseHeld(eErr, sErr);
            const bool got = released && m_connection.FinishTxn(handle, *reply, eErr, sErr);
            if (Stopped(eErr, sErr))
                return false;
            m_bReplyWaitRanOut = !got && eErr == kNerErrKindNetwork && m_nSocketTimeout > 0 &&
                                 NowMs() - waitStartMs >= int64_t(m_nSocketTimeout) * 1000 - 100;
            // A reply from another server than the session's: whatever it says is about a session
            // it does not have.
            if (reply->m_nStatus != 0 && ServerRestarted(*reply, eErr, sErr))
                return false;
            if (got) {
                m_bConnectionLost = false;
                m_tSilentGivenUp = 0;
                m_retry.ReportRecovered();
                m_retry.Reset();
                m_tLastExchange = static_cast<int64_t>(std::time(nullptr));
                return CheckServerId(*reply, eErr, sErr);
            }
            sErr = u"Recv: " + sErr;
            next = OnReceiveFailure(*reply, eErr, sErr);
        }
        switch (next) {
        case Next::Fail:
            return false;
        case Next::NewRoute:
            UnsetRoute();
            resolve = true;
            [[fallthrough]];
        case Next::RetryClosing:
            CloseConnection();
            [[fallthrough]];
        case Next::Retry:
            // The oldest request without a handed-over reply goes again, with its own number.
            m_bNeedSend = true;
            m_bNeedRecv = true;
            m_nSeqNoReqOut = m_nSeqNoRspOut;
            break;
        case Next::Done:
            break;
        }
    }
}

} // namespace NER
