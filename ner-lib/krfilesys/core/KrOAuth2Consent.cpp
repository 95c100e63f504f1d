// The browser consent of OAuth2: the callback server on the loopback interface and the wait for
// the provider's redirect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrOAuth2.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-html.h"
#include "portable/http/ner-http-query.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket-server.h"
#include "portable/net/ner-socket.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

std::atomic<int32_t> g_nOAuth2Sessions{0};
std::atomic<bool> g_bOAuth2Response{false};

namespace {

constexpr int kRandomBytes = 32; // state and PKCE verifier: 43 characters each

// What the workers of one consent share with it. The first answered callback decides; a later
// one (a second tab, or someone else's request) gets its page but changes nothing.
struct ConsentContext {
    KrOAuth2Redirect* pRedirect = nullptr;
    CStringA sState;
    std::mutex lock;
    bool bDecided = false;
};

void KrOAuth2ServerLog(int, const CStringA& sText) {
    NerMainLog().WriteUtf8(sText);
}

CStringA RandomText() {
    const CStringA bytes = NerRandomBytes(kRandomBytes);
    return bytes.GetLength() == kRandomBytes ? NerBase64Encode(bytes, true) : CStringA();
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool SameText(const CStringA& a, const CStringA& b) {
    if (a.GetLength() != b.GetLength())
        return false;
    unsigned diff = 0;
    for (int i = 0; i < a.GetLength(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

// A query for an error text, with the value of every "code" member hidden: the text reaches the
// answer page, the caller and its logs.
CStringA HideCodes(const CStringA& sQuery) {
    CStringA out;
    int start = 0;
    while (start <= sQuery.GetLength()) {
        int end = sQuery.Find("&", start);
        if (end < 0)
            end = sQuery.GetLength();
        CStringA piece = sQuery.Mid(start, end - start);
        const int eq = piece.Find("=");
        if (eq >= 0 && NerEqualNoCaseA(NerFormDecode(piece.Left(eq)), "code"))
            piece = piece.Left(eq) + "=...";
        if (start > 0)
            out += "&";
        out += piece;
        start = end + 1;
    }
    return out;
}

CStringA QueryValue(const NerQueryMap& map, const char* name) {
    CStringW value;
    return map.Lookup(CStringA(name), value) ? NerWideToUtf8(value) : CStringA();
}

// Decides on the query of a callback: true with the code, or false with the reason.
bool ReadCallback(const CStringA& sQuery, const CStringA& sState, CStringA& sCode, CStringA& sReason) {
    sCode.Empty();
    NerQueryMap map;
    if (!NerParseQueryString(sQuery, map)) {
        sReason = "OAuth2: Cannot parse request: " + HideCodes(sQuery);
        return false;
    }
    // Any page the user visits, and any local process, can send the browser here; only the
    // state this consent made proves that the provider sent it.
    if (sState.IsEmpty() || !SameText(QueryValue(map, "state"), sState)) {
        sReason = "OAuth2: state mismatch";
        return false;
    }
    const CStringA error = QueryValue(map, "error");
    if (!error.IsEmpty()) {
        const CStringA description = QueryValue(map, "error_description");
        sReason = description.IsEmpty() ? "OAuth2: error reported: " + error : NerFormDecode(description);
        return false;
    }
    sCode = QueryValue(map, "code");
    if (sCode.IsEmpty()) {
        sReason = "No auth code in response: " + sQuery;
        return false;
    }
    return true;
}

class KrOAuth2WorkerServer : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
        for (;;) {
            bool bClosed = false;
            if (!HandleRequest(*m_pSocket, bClosed, eErr, sErr)) {
                GetServerTreeRoot()->Message(3, sErr);
                return false;
            }
            DWORD eStop = 0;
            CStringW sStop;
            if (bClosed || GetServerTreeRoot()->CheckStop(eStop, sStop))
                return true;
        }
    }

private:
    bool HandleRequest(NerSocket& sock, bool& bClosed, DWORD& eErr, CStringW& sErr) {
        auto* context = static_cast<ConsentContext*>(m_pUserContext);
        NerServerTxn txn;
        // No progress: the request line carries the code, and no log line may.
        txn.m_pProgress = nullptr;
        txn.m_bStandardHeaders = false;
        if (!txn.RecvRequest(sock, bClosed, eErr, sErr))
            return false;
        if (bClosed)
            return true;
        // Every answer closes the connection; the browser's next request comes on a new one.
        bClosed = true;
        const CStringA& prefix = context->pRedirect->m_sCallbackPrefix;
        const CStringA target = txn.m_sUri;
        if (prefix.IsEmpty() || target.GetLength() < prefix.GetLength() ||
            !NerEqualNoCaseA(target.Left(prefix.GetLength()), prefix)) {
            txn.m_nStatus = 404;
            txn.m_sStatusText = "Not Found";
            txn.m_eErrKind = kNerErrKindGeneral;
            txn.m_sExtraHeaders = "Connection: close\r\n";
            return txn.SendResponse(sock, eErr, sErr);
        }
        CStringA code, reason;
        const bool granted = ReadCallback(target.Mid(prefix.GetLength()), context->sState, code, reason);
        const CStringA message = granted ? CStringA(kKrOAuth2GrantedText) : "Access denied: " + reason;
        {
            std::lock_guard<std::mutex> guard(context->lock);
            if (!context->bDecided) {
                context->bDecided = true;
                context->pRedirect->m_sCode = code;
                context->pRedirect->m_sMessage = message;
            }
        }
        const CStringA date = KrOAuth2PageDate();
        txn.m_nStatus = 200;
        txn.m_sStatusText = "OK";
        txn.m_eErrKind = 0;
        txn.m_sExtraHeaders = "Content-Type: text/html\r\n";
        txn.m_sExtraHeaders += "Last-Modified: " + date + "\r\n";
        txn.m_sExtraHeaders += "Date: " + date + "\r\n";
        txn.m_sExtraHeaders += "Cache-control: no-cache,no-store,max-age=0,must-revalidate\r\n";
        txn.m_sExtraHeaders += "Connection: close\r\n";
        txn.m_sRespBody = KrOAuth2PageBody(message);
        const bool sent = txn.SendResponse(sock, eErr, sErr);
        g_bOAuth2Response.store(true);
        return sent;
    }
};

class KrOAuth2AcceptServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
        if (AcceptLoop(eErr, sErr))
            return true;
        Log(0, "AcceptLoop: " + NerWideToUtf8(sErr));
        return false;
    }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override {
        auto* worker = new KrOAuth2WorkerServer("OAuth2", this);
        worker->m_pUserContext = m_pUserContext;
        if (worker->Start(pSocket, eErr, sErr))
            return true;
        delete worker;
        return false;
    }
};

// The IPv6 half of the callback: a browser may resolve "localhost" to ::1. The server tree
// binds IPv4 only, so this listening socket is opened here; a machine without IPv6 serves on
// 127.0.0.1 alone, but a port that someone else holds on ::1 ends the consent, for a browser
// could take the code there.
bool BindIpv6(NerAcceptServer& server, uint32_t nPort, bool& bUnavailable, DWORD& eErr, CStringW& sErr) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Whether this machine has ::1 at all is asked with a port of the system's choosing, so that
    // a port in use is never taken for a missing address.
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bUnavailable = probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    if (probe >= 0)
        ::close(probe);
    if (bUnavailable)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no IPv6 loopback address");
    address.sin6_port = htons(static_cast<uint16_t>(nPort));
    return server.m_listenSocket.Listen(reinterpret_cast<sockaddr*>(&address), sizeof address,
                                        server.GetServerTreeRoot(), eErr, sErr);
}

// The consent slot, held from the claim to every exit.
class ConsentSlot {
public:
    bool Claim() {
        int32_t expected = 0;
        m_bHeld = g_nOAuth2Sessions.compare_exchange_strong(expected, 1);
        return m_bHeld;
    }
    ~ConsentSlot() {
        if (m_bHeld)
            g_nOAuth2Sessions.fetch_sub(1);
    }

private:
    bool m_bHeld = false;
};

void SendToSink(ICopyProgress* pProgress, const CStringW& sText) {
    if (pProgress != nullptr)
        pProgress->Message(3, sText);
}

// The consent URL with this consent's state and, with PKCE, the S256 challenge.
CStringW ConsentUrlWith(const CStringW& sUrl, const KrOAuth2Redirect& redirect, const CStringA& sChallenge) {
    CStringA extra = "state=" + redirect.m_sState;
    if (!sChallenge.IsEmpty())
        extra += "&code_challenge=" + sChallenge + "&code_challenge_method=S256";
    const char16_t* separator = sUrl.Find(u"?") >= 0 ? u"&" : u"?";
    return sUrl + separator + NerUtf8ToWide(extra);
}

} // namespace

CStringA KrOAuth2PageDate() {
    CStringA date;
    CStringW sErr;
    NerFormatHttpDate(static_cast<uint32_t>(::time(nullptr)), date, sErr);
    return date;
}

CStringA KrOAuth2PageBody(const CStringA& sMessageUtf8) {
    // The heading is left open, as the pages of this program always were.
    return "<html><head><title>Korvelan Authorization</title></head><body><h1>" + NerHtmlEscapeA(sMessageUtf8) +
           "</body></html>";
}

bool KrOAuth2IsUnattended() {
    if (g_bKrFileSysUnattended.load())
        return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0');
}

bool KrOAuth2BrowserConsent(uint32_t nPort, const CStringW& sConsentUrl, KrOAuth2Redirect& redirect,
                            ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr, int nWaitSeconds) {
    if (KrOAuth2IsUnattended())
        return NerFail(eErr, sErr, kNerErrKindGeneral, kKrUnattendedOAuthText);
    ConsentSlot slot;
    if (!slot.Claim())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Another job is performing OAuth2 browser authentication, complete it first");

    ConsentContext context;
    context.pRedirect = &redirect;
    redirect.m_sCode.Empty();
    redirect.m_sMessage.Empty();
    redirect.m_sState = RandomText();
    redirect.m_sCodeVerifier.Empty();
    CStringA challenge;
    if (redirect.m_bPkce) {
        redirect.m_sCodeVerifier = RandomText();
        BYTE digest[32];
        NerSha256(redirect.m_sCodeVerifier.GetString(), redirect.m_sCodeVerifier.GetLength(), digest);
        challenge = NerBase64Encode(digest, sizeof digest, true);
    }
    if (redirect.m_sState.IsEmpty() || (redirect.m_bPkce && redirect.m_sCodeVerifier.IsEmpty()))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"OAuth2: cannot make random state");
    context.sState = redirect.m_sState;
    const CStringW url = ConsentUrlWith(sConsentUrl, redirect, challenge);
    SendToSink(pProgress, u"=== OAuth2: Asking for user consent at " + url);

    NerServerTreeRoot root;
    root.m_logCallback = KrOAuth2ServerLog;
    std::vector<NerAcceptServer*> servers;
    for (int family = 0; family < 2; ++family) {
        auto* server = new KrOAuth2AcceptServer("OAuth2");
        server->m_pUserContext = &context;
        if (family == 0) {
            server->m_nPort = nPort;
            server->m_bLoopbackOnly = true;
        }
        root.AddServer(server);
        servers.push_back(server);
    }
    auto dropFrom = [&](size_t first) {
        for (size_t i = first; i < servers.size(); ++i) {
            root.RemoveServer(servers[i]);
            delete servers[i];
        }
        servers.resize(first);
    };
    if (!root.BindAll(false, eErr, sErr)) {
        dropFrom(0);
        sErr.Insert(0, u"Cannot Bind Callback Server: ");
        return false;
    }
    bool bNoIpv6 = false;
    DWORD eBind = 0;
    CStringW sBind;
    if (!BindIpv6(*servers[1], nPort, bNoIpv6, eBind, sBind)) {
        if (!bNoIpv6) {
            dropFrom(0);
            eErr = eBind;
            sErr = u"Cannot Bind Callback Server: " + sBind;
            return false;
        }
        KrOAuth2ServerLog(0, "OAuth2 callback on 127.0.0.1 only: " + NerWideToUtf8(sBind));
        dropFrom(1);
    }
    for (size_t i = 0; i < servers.size(); ++i) {
        if (servers[i]->Start(eErr, sErr))
            continue;
        dropFrom(i);
        root.StopAll(u"Callback Server failed");
        root.WaitAll();
        sErr.Insert(0, u"Cannot Start Callback Server: ");
        return false;
    }

    KrOAuth2OpenBrowser(url);

    // The answer is looked for every tenth of a second, so a consent ends as soon as it is given.
    bool answered = g_bOAuth2Response.load();
    bool stopped = false;
    for (int tick = 0; !answered && tick < nWaitSeconds * 10; ++tick) {
        if (pProgress != nullptr && pProgress->CheckStop(eErr, sErr)) {
            stopped = true;
            break;
        }
        NerSleepMs(100);
        answered = g_bOAuth2Response.load();
    }
    if (!answered && !stopped) {
        eErr = kNerErrKindGeneral;
        sErr = u"5-min timeout";
    }
    root.StopAll(u"Received Response");
    root.WaitAll();
    g_bOAuth2Response.store(false);
    if (!answered)
        return false;

    if (redirect.m_sCode.IsEmpty()) {
        sErr = u"=== OAuth2: Got Error: " + NerUtf8ToWide(redirect.m_sMessage);
        SendToSink(pProgress, sErr);
        return false;
    }
    SendToSink(pProgress, u"=== OAuth2: Got OK: " + NerUtf8ToWide(redirect.m_sMessage));
    return true;
}

} // namespace NER
