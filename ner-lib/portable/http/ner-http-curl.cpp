// The second HTTP transport over libcurl: the session, connect and request handles, the
// transfer driven through a multi handle so that a body can be pushed piece by piece and read
// piece by piece, the transport's error numbers, and the rest of the transaction (status,
// credentials handed over, 301 and 302, client certificates).
#include "portable/http/ner-http-curl.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-lock.h"
#include "portable/http/ner-http-agent.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-effective-proxy.h"
#include "portable/http/ner-http-head.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/http/ner-http-site.h"
#include "portable/http/ner-sys-proxy.h"
#include "portable/net/ner-address.h"
#include "portable/net/ner-socket-util.h"
#include "portable/net/ner-ssl.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/runlib.h"

namespace NER {

namespace {

// A body in memory shorter than this goes out with the request itself.
constexpr int64_t kBodyWithRequestLimit = 262144;
// The transport's fixed time-outs.
constexpr long kTimeoutMs = 90000;
// Used with a speed limit of one byte per second: a transfer that stays below it for this long
// ends as a time-out.
constexpr long kStallSeconds = 90;
// A body the caller reads is held back (the transfer paused) once this much waits unread.
constexpr size_t kReadAheadBytes = 1 << 20;
// The cap of a body read into memory: what 65536 reads of 32768 bytes come to.
constexpr uint64_t kMaxMemoryBody = uint64_t(65536) * 32768 - 1;
constexpr const char16_t* kModule = u"wininet.dll";

// The texts that go with the thread's last error number; the number itself is kept by
// NerSetLastError. Both are per thread, so two connections failing on different threads do not mix
// their messages. NerHttpSetInetLastError clears the detail, which is why it is filled in after
// that call and not before.
struct InetLastError {
    CStringW responseInfo;
    CStringW detail;
};

thread_local InetLastError t_last;

struct CertFolderSetting {
    CNerCriticalSection lock;
    CStringW folder;
};

CertFolderSetting& TheCertFolder() {
    // A function-local static is built on first use and its construction is thread-safe, so the
    // setting can be reached from start-up code of other units without depending on their order.
    static CertFolderSetting setting;
    return setting;
}

// libcurl's calls, taken when the first connection of this transport opens: the library and the
// two dozen it needs would otherwise be loaded by every program at its start, for the few jobs
// that use this transport.
struct CurlCalls {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    // This function is variadic, so the compiler converts nothing: a numeric option has to be
    // passed as long, or as curl_off_t for the options ending in _LARGE. That is the reason for
    // the 0L literals and the casts in Prepare.
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_pause) easy_pause = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The outcome of the one attempt to load the library. An empty error means the pointers may be
// called; otherwise NerCurlOpen refuses with this text before a handle is made.
struct CurlLib {
    CurlCalls calls;
    std::string error;
};

const CurlLib& TheCurl() {
    // The lambda runs once per process, under the lock of static initialisation, so
    // curl_global_init is called a single time and before the other calls. A failed load is
    // remembered too: later opens report the same error without a new attempt.
    static const CurlLib lib = [] {
        CurlLib l;
        NerRunLib so("libcurl.so.4");
        CurlCalls& c = l.calls;
        so.Take(c.global_init, "curl_global_init");
        so.Take(c.easy_init, "curl_easy_init");
        so.Take(c.easy_cleanup, "curl_easy_cleanup");
        so.Take(c.easy_setopt, "curl_easy_setopt");
        so.Take(c.easy_pause, "curl_easy_pause");
        so.Take(c.easy_strerror, "curl_easy_strerror");
        so.Take(c.multi_init, "curl_multi_init");
        so.Take(c.multi_cleanup, "curl_multi_cleanup");
        so.Take(c.multi_add_handle, "curl_multi_add_handle");
        so.Take(c.multi_remove_handle, "curl_multi_remove_handle");
        so.Take(c.multi_perform, "curl_multi_perform");
        so.Take(c.multi_info_read, "curl_multi_info_read");
        so.Take(c.multi_poll, "curl_multi_poll");
        so.Take(c.slist_append, "curl_slist_append");
        so.Take(c.slist_free_all, "curl_slist_free_all");
        if (so.Ok())
            c.global_init(CURL_GLOBAL_DEFAULT);
        else
            l.error = so.Error();
        return l;
    }();
    return lib;
}

// Every handle of this transport comes from a connection that NerCurlOpen made with the calls
// loaded.
const CurlCalls& Curl() {
    return TheCurl().calls;
}

void Say(ICopyProgress* pProgress, int level, const CStringW& text) {
    if (pProgress != nullptr)
        pProgress->Message(level, text);
}

// ---- the handles ---------------------------------------------------------------------------------

struct CurlSession {
    CStringA proxy; // "host:port" of a named proxy; empty: none, or the system's per request
    // Set when no manual proxy was taken; ProxyFor then asks for the proxy when a request is
    // prepared, since the answer depends on the target host.
    bool systemProxy = false;
};

// Shared by the connection and its open requests, so either may close first.
struct CurlConnect {
    // Starts at one for the connection's own handle; NerCurlSendRequest adds one for each request
    // it creates. The count is a plain integer, so a connection and its requests must not be
    // closed from two threads at once.
    int refs = 1;
    // Holds libcurl's pool of open connections, so requests made one after another on this connect
    // handle can reuse a socket. It is freed with the last reference, after the requests have
    // taken their easy handles out of it.
    CURLM* multi = nullptr;
    CStringA host;
    int32_t port = 0;
    bool https = false;
    bool ipv6 = true;
    bool ignoreCert = false;
    CStringA user, passwd; // handed over after a first 401
    bool serverCreds = false;
    CStringA proxyUser, proxyPasswd;
    bool proxyCreds = false;
    CStringA proxy; // the session's named proxy, or the system's for this host
    bool systemProxy = false;
    // Compared with the current host in ProxyFor, so a changed host leads to a new question while
    // repeated requests to the same one use the stored answer, including the answer that there is
    // no proxy.
    CStringA systemProxyFor; // the host the system proxy was asked for
};

void ReleaseConnect(CurlConnect* pConnect) {
    if (pConnect == nullptr || --pConnect->refs > 0)
        return;
    if (pConnect->multi != nullptr)
        Curl().multi_cleanup(pConnect->multi);
    delete pConnect;
}

// The state of one exchange. Its address is given to libcurl as the user pointer of the callbacks,
// and libcurl writes into errbuf, so the object must stay where it is for as long as the easy
// handle exists. The callbacks run inside the libcurl calls made by the thread that drives the
// transfer, which is why the fields need no lock.
struct CurlRequest {
    CurlConnect* connect = nullptr;
    CURL* easy = nullptr;
    bool inMulti = false;
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    ICopyProgress* progress = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    // the request body
    bool streamed = false;
    // Points into the caller's buffer and is not a copy; it holds good only during
    // NerCurlSendBody, which clears it before it reports success.
    const BYTE* pending = nullptr;
    size_t pendingLen = 0;
    // Tells OnRead what an empty pending buffer means: false is "wait for the next piece", true is
    // "the upload is complete".
    bool bodyEnded = false;
    bool readPaused = false;
    // the response
    std::string head; // the lines of the latest response head
    long status = 0;
    // Set by OnWrite with the first body bytes and not at the end of a header block, because that
    // block may belong to an interim 100 or to an authentication round. An answer without a body
    // never sets it; there, done ends the wait.
    bool headDone = false;
    // result has a meaning only once this is true; until then it reads CURLE_OK although the
    // transfer is still running.
    bool done = false;
    CURLcode result = CURLE_OK;
    std::string body;
    // Bytes of the body before this position have been handed to the caller; the unread ones are
    // body.size() - bodyPos.
    size_t bodyPos = 0;
    bool bodyToMemory = false;
    bool writePaused = false;
    bool tooLong = false;
    // why a callback stopped the transfer
    DWORD stopKind = 0;
    CStringW stopText;
    // client certificates
    bool certAsked = false;
    CStringA clientCert; // the PEM file with certificate and key in force
};

// The order matters. The easy handle leaves the multi handle before it is freed, the two lists are
// freed after the easy handle because libcurl keeps pointers to them, and the connect reference
// goes last because it may free the multi handle used in the first step.
void CloseRequest(void* h) {
    auto* pReq = static_cast<CurlRequest*>(h);
    if (pReq->easy != nullptr) {
        if (pReq->inMulti)
            Curl().multi_remove_handle(pReq->connect->multi, pReq->easy);
        Curl().easy_cleanup(pReq->easy);
    }
    Curl().slist_free_all(pReq->headers);
    Curl().slist_free_all(pReq->resolve);
    ReleaseConnect(pReq->connect);
    delete pReq;
}

void CloseConnect(void* h) {
    ReleaseConnect(static_cast<CurlConnect*>(h));
}

void CloseSession(void* h) {
    delete static_cast<CurlSession*>(h);
}

CurlRequest* RequestOf(CNerInternetHandle* pRequest) {
    return pRequest != nullptr && pRequest->IsSet() ? static_cast<CurlRequest*>(pRequest->m_h) : nullptr;
}

CurlConnect* ConnectOf(NerHttpConnection& conn) {
    return conn.m_hConnect.IsSet() ? static_cast<CurlConnect*>(conn.m_hConnect.m_h) : nullptr;
}

// ---- the transport's numbers ---------------------------------------------------------------------

DWORD KindOf(DWORD code) {
    // The kind is what the caller acts on, the number only picks it. A number without a case here
    // becomes bad data, so a new result of CodeOf that should count as a network or an
    // authentication failure needs its own case.
    switch (code) {
    case 12029:
    case 12007:
    case 12030:
    case 12031:
    case 12111:
    case 12002:
        return kNerErrKindNetwork;
    case 12015:
    case 12013:
    case 12014:
    case 12037:
    case 12038:
    case 12041:
    case 12044:
    case 12046:
    case 12054:
    case 12055:
    case 12056:
    case 12057:
        return kNerErrKindServerAuth;
    default:
        return kNerErrKindBadData;
    }
}

bool Contains(const char* text, const char* part) {
    return text != nullptr && std::strstr(text, part) != nullptr;
}

// The transport's number for the end of a transfer.
DWORD CodeOf(const CurlRequest& req, CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kNerInetNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return kNerInetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return kNerInetTimeout;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return kNerInetConnectionAborted;
    case CURLE_RECV_ERROR:
        // Under TLS 1.3 a server can refuse a missing client certificate only after the client has
        // finished its handshake, so the refusal shows up as a failed read. The flag set by
        // OnClientCertWanted tells this case from an ordinary reset.
        return req.certAsked && req.clientCert.IsEmpty() ? kNerInetClientCertNeeded : kNerInetConnectionReset;
    case CURLE_LOGIN_DENIED:
        return kNerInetLoginFailure;
    case CURLE_PEER_FAILED_VERIFICATION:
        // libcurl has one code for every failed verification, so its message decides. "certificate
        // has expired" gives the date error, a text with "subject name" gives the name error, and
        // whatever matches neither is put down to the issuing authority. This relies on
        // req.errbuf, which libcurl fills because Prepare registers it.
        if (Contains(req.errbuf, "expired") || Contains(req.errbuf, "not yet valid"))
            return kNerInetCertDateInvalid;
        if (Contains(req.errbuf, "subject name") || Contains(req.errbuf, "hostname"))
            return kNerInetCertNameInvalid;
        return kNerInetInvalidCa;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CONNECT_ERROR:
        if (req.certAsked && req.clientCert.IsEmpty())
            return kNerInetClientCertNeeded;
        if (Contains(req.errbuf, "certificate verify failed"))
            return kNerInetInvalidCa;
        return kNerInetSecCertErrors;
    default:
        // The codes that libcurl gives when a callback aborts need no case: TransferError looks at
        // stopKind and tooLong first and does not get here for them.
        return kNerInetInternalError;
    }
}

// ---- callbacks -----------------------------------------------------------------------------------

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
    auto* pReq = static_cast<CurlRequest*>(user);
    const size_t length = size * n;
    // The bytes libcurl passes are not ended by a NUL, so the length has to go with them. libcurl
    // calls once for each complete header line, which makes the test for "HTTP/" at the start
    // reliable.
    const std::string line(p, length);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // Every head starts afresh: an interim 100 and the rounds of an authentication the
        // transport answers itself are followed by the head that counts.
        pReq->head.clear();
        const size_t space = line.find(' ');
        // For "HTTP/1.1 200 OK" the blank is at index 8 and the number is read from index 9,
        // giving 200. A status line without a blank gives 0, which HdrQueryNumber treats as no
        // status.
        pReq->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
    }
    pReq->head += line;
    return length;
}

bool CountBytes(CurlRequest& req, size_t length) {
    ICopyProgress* pSink = req.progress;
    if (pSink == nullptr || !pSink->m_bReportSocketBytes)
        return true;
    // Counted across requests that share the progress object, so the sink sees a running sum and
    // not the size of one body.
    pSink->m_nSocketBytes += length;
    DWORD eErr = 0;
    CStringW sErr;
    if (pSink->CheckSourceChanged(eErr, sErr) ||
        !pSink->OnProgress(static_cast<LONGLONG>(pSink->m_nSocketBytes), 0, eErr, sErr)) {
        // TransferError takes kind 0 as "no callback stopped this", so a sink that declines
        // without naming a kind must still leave a nonzero one.
        req.stopKind = eErr != 0 ? eErr : kNerErrKindStopped;
        req.stopText = sErr;
        return false;
    }
    return true;
}

size_t OnWrite(char* p, size_t size, size_t n, void* user) {
    auto* pReq = static_cast<CurlRequest*>(user);
    const size_t length = size * n;
    pReq->headDone = true;
    // Tested before the bytes are counted or stored, because libcurl delivers the same bytes again
    // once the pause is lifted. With 1048576 bytes unread the next piece is held back; with
    // 1048575 it is still taken whole, so the buffer can pass the mark by one piece.
    if (!pReq->bodyToMemory && pReq->body.size() - pReq->bodyPos >= kReadAheadBytes) {
        pReq->writePaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The cap is 65536 * 32768 - 1 = 2147483647, the largest 32-bit signed value, so the casts to
    // int in NerCurlReadBody cannot overflow. Returning 0 for a piece that has bytes makes libcurl
    // end the transfer, and tooLong keeps the reason.
    if (pReq->body.size() + length > kMaxMemoryBody) {
        pReq->tooLong = true;
        return 0;
    }
    if (!CountBytes(*pReq, length))
        return 0;
    // Once the caller has taken everything, the buffer starts again from the front. Without this a
    // streamed download would keep its whole body in memory and run into the cap above.
    if (pReq->bodyPos > 0 && pReq->bodyPos == pReq->body.size()) {
        pReq->body.clear();
        pReq->bodyPos = 0;
    }
    pReq->body.append(p, length);
    return length;
}

size_t OnRead(char* p, size_t size, size_t n, void* user) {
    auto* pReq = static_cast<CurlRequest*>(user);
    if (pReq->pendingLen == 0) {
        // Zero tells libcurl that the upload is over, so it may be returned only after bodyEnded
        // is set. Between two pieces the transfer is paused instead, and readPaused tells
        // NerCurlSendBody and NerCurlFinishTxn that they have to resume it.
        if (pReq->bodyEnded)
            return 0;
        pReq->readPaused = true;
        return CURL_READFUNC_PAUSE;
    }
    // A piece larger than libcurl's buffer takes several calls: 100000 pending bytes with room for
    // 65536 go out as 65536 and then 34464. Pump's condition in NerCurlSendBody holds when the
    // rest reaches 0.
    const size_t take = std::min(size * n, pReq->pendingLen);
    std::memcpy(p, pReq->pending, take);
    pReq->pending += take;
    pReq->pendingLen -= take;
    return take;
}

int OnProgressTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* pReq = static_cast<CurlRequest*>(user);
    DWORD eErr = 0;
    CStringW sErr;
    // libcurl makes this call also while no bytes move, so a stop is noticed during a stall. A
    // nonzero return aborts the transfer, and the kind and text kept here take the place of
    // libcurl's own error.
    if (pReq->progress != nullptr && pReq->progress->CheckStop(eErr, sErr)) {
        pReq->stopKind = eErr;
        pReq->stopText = sErr;
        return 1;
    }
    return 0;
}

// Every socket the transport opens (to the server or a proxy) passes the loopback guard first.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* pAddr) {
    auto* pReq = static_cast<CurlRequest*>(user);
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerLoopbackGuardAllows(&pAddr->addr, pAddr->addrlen, eErr, sErr)) {
        pReq->stopKind = eErr;
        pReq->stopText = sErr;
        return CURL_SOCKET_BAD;
    }
    // Close-on-exec keeps the connection from being inherited by a program that this process
    // starts.
    return ::socket(pAddr->family, pAddr->socktype | SOCK_CLOEXEC, pAddr->protocol);
}

int CertIndex() {
    // Each call of SSL_CTX_get_ex_new_index hands out a new slot. The static makes it one slot for
    // the process, so the pointer stored by OnSslContext is found again by OnClientCertWanted.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Called only when a server asks for a certificate and none is set: noted, none sent.
int OnClientCertWanted(SSL* pSsl, X509**, EVP_PKEY**) {
    auto* pReq = static_cast<CurlRequest*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(pSsl), CertIndex()));
    if (pReq != nullptr)
        pReq->certAsked = true;
    // Zero lets the handshake go on without a certificate. The transfer may then fail, and CodeOf
    // turns that failure into the number that leads to OfferClientCerts.
    return 0;
}

CURLcode OnSslContext(CURL*, void* pContext, void* user) {
    auto* pCtx = static_cast<SSL_CTX*>(pContext);
    auto* pReq = static_cast<CurlRequest*>(user);
    CStringW sErr;
    NerSslLoadContextRoots(pCtx, pReq->progress, sErr);
    SSL_CTX_set_min_proto_version(pCtx, NerSslGetMinimumProtocol());
    // The certificate callback receives nothing but the SSL object, so the request travels with
    // the context.
    SSL_CTX_set_ex_data(pCtx, CertIndex(), pReq);
    SSL_CTX_set_client_cert_cb(pCtx, OnClientCertWanted);
    return CURLE_OK;
}

// ---- building the request ------------------------------------------------------------------------

CStringA HostForUrl(const CStringA& host) {
    // An IPv6 literal holds colons, which would be read as the start of the port, so it is put in
    // brackets. A host that already has them, or has no colon, is returned as it is.
    return host.FindChar(':') >= 0 && host.Left(1) != "[" ? "[" + host + "]" : host;
}

// The addresses of a host through the network library's resolver, for the transport to use.
bool AddResolved(CurlRequest& req, const CStringA& host, int32_t port, bool ipv6) {
    // A numeric host needs no lookup and an empty one has nothing to look up; both count as
    // success and add no entry.
    if (host.IsEmpty() || NerIsNumericHost(host.GetString()))
        return true;
    std::vector<NerResolvedAddress> found;
    int err = 0;
    CStringA portText;
    portText.Format("%d", port);
    if (NerResolveHost(host.GetString(), portText.GetString(), ipv6 ? AF_UNSPEC : AF_INET, found, err) != 0 ||
        found.empty())
        return false;
    CStringA entry;
    // The entry has the form CURLOPT_RESOLVE expects: "host:443:first,second". Host and port must
    // be the ones in the URL, or libcurl would not find the entry and would resolve the name
    // itself.
    entry.Format("%s:%d:", host.GetString(), port);
    for (size_t i = 0; i < found.size(); ++i) {
        if (i > 0)
            entry += ",";
        entry += NerSocketAddressToText(found[i].m_address, false);
    }
    // Appends to the list already there, so the entries for the server and for the proxy live side
    // by side. The list has to stay until the easy handle is gone.
    req.resolve = Curl().slist_append(req.resolve, entry.GetString());
    return true;
}

bool HasLine(const CStringA& lines, const char* lowerName) {
    // The leading line break lets the first line be found like the others and ties the name to the
    // start of a line: "X-Accept: a" does not count as "accept". The name passed in must be in
    // lower case, since only the lines are lowered here.
    CStringA lower = "\r\n" + lines;
    lower.MakeLower();
    return lower.Find(CStringA("\r\n") + lowerName + ":") >= 0;
}

void AddLines(CurlRequest& req, const CStringA& lines) {
    int start = 0;
    while (start < lines.GetLength()) {
        // The last line may lack its line break and is still taken; empty lines are dropped.
        // curl_slist_append copies the text, so the temporary made by Mid may go at once.
        int end = lines.Find("\r\n", start);
        if (end < 0)
            end = lines.GetLength();
        if (end > start)
            req.headers = Curl().slist_append(req.headers, lines.Mid(start, end - start).GetString());
        start = end + 2;
    }
}

// The proxy for this request: the session's named one, or what the system's settings give for
// the host (asked once per connect handle and host).
bool ProxyFor(NerHttpConnection& conn, CurlConnect& connect, DWORD& eErr, CStringW& sErr) {
    // Without the system's settings connect.proxy already holds the session's named proxy, or is
    // empty, and must stay as it is.
    if (!connect.systemProxy || connect.systemProxyFor == connect.host)
        return true;
    CStringA proxyHost;
    int32_t proxyPort = 0;
    CStringW url;
    url.Format(connect.https ? u"https://%S:%d/" : u"http://%S:%d/", connect.host, connect.port);
    if (!NerGetSystemProxy(connect.host, connect.https ? 443 : 80, url, proxyHost, proxyPort,
                           conn.m_pProgress, eErr, sErr))
        return false;
    // Noted only after a successful query, so a failed one is asked again by the next request. The
    // old proxy is emptied before the new answer is looked at, or a host that goes direct would
    // keep the proxy of the host before it.
    connect.systemProxyFor = connect.host;
    connect.proxy.Empty();
    // The transport speaks to HTTP proxies only; a SOCKS5 answer leaves the request direct.
    if (!proxyHost.IsEmpty() && !NerStartsWithNoCaseA(proxyHost, "socks5://"))
        connect.proxy.Format("%s:%d", HostForUrl(proxyHost).GetString(), proxyPort);
    return true;
}

bool SplitHostPort(const CStringA& hostPort, CStringA& host, int32_t& port) {
    // The last colon is the one before the port, also for a bracketed IPv6 host; the brackets are
    // then taken off because the resolver gets the bare host. An empty text has no colon and gives
    // false, which Prepare takes as no proxy to resolve.
    const int colon = hostPort.ReverseFind(':');
    if (colon <= 0)
        return false;
    host = hostPort.Left(colon);
    if (host.Left(1) == "[" && host.Right(1) == "]")
        host = host.Mid(1, host.GetLength() - 2);
    port = std::atoi(hostPort.Mid(colon + 1).GetString());
    return true;
}

// Builds the exchange afresh in a request that may have been used before, so nothing of an earlier
// answer leaks into a repeated one. clientCert is the exception: OfferClientCerts sets it for
// exactly this repetition. On success the easy handle is set up but nothing has been sent; Pump
// adds it to the multi handle and starts it.
bool Prepare(NerHttpConnection& conn, CurlRequest& req, NerHttpTxn& txn, bool bBodyWithRequest, DWORD& eErr,
             CStringW& sErr) {
    CurlConnect& connect = *req.connect;
    // The old easy handle goes before the lists below, because it still points to them.
    if (req.easy != nullptr) {
        if (req.inMulti)
            Curl().multi_remove_handle(connect.multi, req.easy);
        Curl().easy_cleanup(req.easy);
    }
    req.inMulti = false;
    Curl().slist_free_all(req.headers);
    Curl().slist_free_all(req.resolve);
    req.headers = nullptr;
    req.resolve = nullptr;
    req.errbuf[0] = 0;
    req.streamed = !bBodyWithRequest;
    req.pending = nullptr;
    req.pendingLen = 0;
    req.bodyEnded = false;
    req.readPaused = false;
    req.head.clear();
    req.status = 0;
    req.headDone = false;
    req.done = false;
    req.result = CURLE_OK;
    req.body.clear();
    req.bodyPos = 0;
    req.bodyToMemory = false;
    req.writePaused = false;
    req.tooLong = false;
    req.stopKind = 0;
    req.stopText.Empty();
    req.certAsked = false;
    req.progress = conn.m_pProgress;
    req.easy = Curl().easy_init();
    if (req.easy == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot make a request of the second transport");
    CURL* e = req.easy;

    CStringA url;
    url.Format("%s://%s:%d%s", connect.https ? "https" : "http", HostForUrl(connect.host).GetString(),
               connect.port, txn.m_sUriA.GetString());
    // libcurl copies the texts given to it here, so local strings are enough. The exceptions are
    // the error buffer, the lists and the request body, which have to outlive the transfer.
    Curl().easy_setopt(e, CURLOPT_URL, url.GetString());
    Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to Redirect, which decides about credentials and connection state when
    // the target changes; libcurl following them itself would pass that by.
    Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from folding "/../" and "/./", so the server sees the path as the transaction
    // gives it.
    Curl().easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for time-outs, which would act on the whole process and not
    // on one thread.
    Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Curl().easy_setopt(e, CURLOPT_ERRORBUFFER, req.errbuf);
    Curl().easy_setopt(e, CURLOPT_IPRESOLVE,
                       static_cast<long>(connect.ipv6 ? CURL_IPRESOLVE_WHATEVER : CURL_IPRESOLVE_V4));
    Curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs);
    // There is no limit on the total time: a long transfer that keeps moving is not cut, one that
    // drops below 1 byte per second for kStallSeconds is. The connect time-out above covers the
    // phase before that.
    Curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    Curl().easy_setopt(e, CURLOPT_HEADERDATA, &req);
    Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
    Curl().easy_setopt(e, CURLOPT_WRITEDATA, &req);
    // Despite the name, 0 switches the progress callback on. Without it OnProgressTick would not
    // be called, and a stop would go unnoticed while no data arrives.
    Curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgressTick);
    Curl().easy_setopt(e, CURLOPT_XFERINFODATA, &req);
    Curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    Curl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, &req);
    // Keeps the proxy's answer to CONNECT out of OnHeader, so it does not appear as the head of
    // the server's response.
    Curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    CStringA agent;
    agent.Format("NerSocket/%d.%d.%d.%d", kNerHttpProgramVersion[0], kNerHttpProgramVersion[1],
                 kNerHttpProgramVersion[2], kNerHttpProgramVersion[3]);
    Curl().easy_setopt(e, CURLOPT_USERAGENT, agent.GetString());

    // TLS: the program's own roots, never the library's built-in bundle.
    Curl().easy_setopt(e, CURLOPT_CAINFO, nullptr);
    Curl().easy_setopt(e, CURLOPT_CAPATH, nullptr);
    Curl().easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    Curl().easy_setopt(e, CURLOPT_SSL_CTX_DATA, &req);
    Curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, connect.ignoreCert ? 0L : 1L);
    // 2 asks for the certificate's name to match the host, besides the check of its chain above.
    // Both are switched by the same setting, since CodeOf reports a failure of either as a
    // certificate error.
    Curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, connect.ignoreCert ? 0L : 2L);
    // Filled in after a first exchange in which the server asked for a certificate. The same PEM
    // file serves for both options because SubjectOfPair accepts a file only if it holds the
    // certificate and its key.
    if (!req.clientCert.IsEmpty()) {
        Curl().easy_setopt(e, CURLOPT_SSLCERT, req.clientCert.GetString());
        Curl().easy_setopt(e, CURLOPT_SSLKEY, req.clientCert.GetString());
        Curl().easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
    }

    // The proxy is always named (or none): the environment's proxy variables never decide here.
    if (!ProxyFor(conn, connect, eErr, sErr))
        return false;
    // An empty text switches the proxy off, whereas leaving the option unset would let libcurl
    // look at the environment.
    Curl().easy_setopt(e, CURLOPT_PROXY,
                       connect.proxy.IsEmpty() ? "" : ("http://" + connect.proxy).GetString());
    Curl().easy_setopt(e, CURLOPT_NOPROXY, "");
    if (connect.proxyCreds) {
        Curl().easy_setopt(e, CURLOPT_PROXYUSERNAME, connect.proxyUser.GetString());
        Curl().easy_setopt(e, CURLOPT_PROXYPASSWORD, connect.proxyPasswd.GetString());
        Curl().easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    if (connect.serverCreds) {
        Curl().easy_setopt(e, CURLOPT_USERNAME, connect.user.GetString());
        Curl().easy_setopt(e, CURLOPT_PASSWORD, connect.passwd.GetString());
        // With this value libcurl first asks without credentials and then picks a method from the
        // server's challenge. One transfer can therefore hold several request rounds, and OnHeader
        // sees several heads.
        Curl().easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    bool resolved = AddResolved(req, connect.host, connect.port, connect.ipv6);
    CStringA proxyHost;
    int32_t proxyPort = 0;
    if (resolved && SplitHostPort(connect.proxy, proxyHost, proxyPort))
        resolved = AddResolved(req, proxyHost, proxyPort, connect.ipv6);
    if (!resolved) {
        // The number is set first because this call clears the detail text filled in next.
        NerHttpSetInetLastError(kNerInetNameNotResolved);
        t_last.detail = NerUtf8ToWide(connect.proxy.IsEmpty() ? connect.host : proxyHost);
        return NerHttpSetWinInetError(eErr, sErr);
    }
    if (req.resolve != nullptr)
        Curl().easy_setopt(e, CURLOPT_RESOLVE, req.resolve);

    // The request: the caller's lines and header map, nothing the library would add unasked.
    CStringA lines = txn.m_sReqHeadersA;
    // Appended to a local copy: the transaction's own header text must stay unchanged, or a
    // repeated exchange would send these lines twice.
    txn.m_reqHeaders.AppendLines(lines);
    AddLines(req, lines);
    // A name with nothing after the colon tells libcurl to leave that header out. Otherwise it
    // could hold back a larger body while waiting for a 100 answer, label a body as form data, or
    // send an Accept of its own. A line of the caller with the same name stays.
    if (!HasLine(lines, "expect"))
        req.headers = Curl().slist_append(req.headers, "Expect:");
    if (!HasLine(lines, "content-type"))
        req.headers = Curl().slist_append(req.headers, "Content-Type:");
    if (!HasLine(lines, "accept"))
        req.headers = Curl().slist_append(req.headers, "Accept:");
    Curl().easy_setopt(e, CURLOPT_HTTPHEADER, req.headers);
    // Replaces only the word in the request line; how the body is handled follows from the options
    // below. So HEAD also needs NOBODY, or libcurl would wait for the body that Content-Length
    // announces.
    Curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, txn.m_sVerbA.GetString());
    const bool head = txn.m_sVerbA == "HEAD";
    if (head)
        Curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (bBodyWithRequest) {
        // A GET or HEAD without a body goes out without body headers. A POST with length 0 does
        // take the branch below, so the server is told "Content-Length: 0".
        const bool bodiless = txn.m_n64ReqBodyLen == 0 && (head || txn.m_sVerbA == "GET");
        if (!bodiless) {
            Curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(txn.m_n64ReqBodyLen));
            // The body is not copied, so txn.m_pReqBody must stay valid until the transfer has run
            // in NerCurlFinishTxn. The empty text stands in for a null pointer, which would make
            // libcurl fetch the body from a read callback.
            Curl().easy_setopt(e, CURLOPT_POSTFIELDS,
                               txn.m_pReqBody != nullptr ? reinterpret_cast<const char*>(txn.m_pReqBody)
                                                         : "");
        }
    } else {
        Curl().easy_setopt(e, CURLOPT_UPLOAD, 1L);
        // -1 stands for an unknown length; over HTTP/1.1 libcurl then sends the body in chunks,
        // unless the caller's own headers say otherwise.
        Curl().easy_setopt(e, CURLOPT_INFILESIZE_LARGE,
                           static_cast<curl_off_t>(txn.m_n64ReqBodyLen < 0 ? -1 : txn.m_n64ReqBodyLen));
        Curl().easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
        Curl().easy_setopt(e, CURLOPT_READDATA, &req);
    }
    return true;
}

// Runs the transfer until the condition holds or it ends.
template <typename Until>
void Pump(CurlRequest& req, Until until) {
    CURLM* multi = req.connect->multi;
    // Added once per Prepare, so the several Pump calls of one exchange carry on the same
    // transfer.
    if (!req.inMulti) {
        Curl().multi_add_handle(multi, req.easy);
        req.inMulti = true;
    }
    for (;;) {
        int running = 0;
        // The callbacks run inside this call, so what they changed in the request can be tested
        // right after it.
        Curl().multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* pMsg = Curl().multi_info_read(multi, &left)) {
            if (pMsg->msg == CURLMSG_DONE && pMsg->easy_handle == req.easy) {
                req.done = true;
                req.result = pMsg->data.result;
            }
        }
        // Tested after each round, before waiting, so a condition already met costs no delay. A
        // transfer that ended earlier also returns here after one round, which lets callers pump
        // without asking first. The caller has to look at done and result, since the return itself
        // does not tell which of the two happened.
        if (req.done || until())
            return;
        // Returns as soon as a socket is ready, or after 500 ms at the latest, so the next round
        // can handle time-outs and the progress tick of an idle transfer.
        Curl().multi_poll(multi, nullptr, 0, 500, nullptr);
    }
}

// The end of a failed transfer as the transport's last error; a callback's own reason (a stop,
// the loopback guard, a body too long) goes first.
bool TransferError(CurlRequest& req, DWORD& eErr, CStringW& sErr) {
    if (req.stopKind != 0)
        return NerFail(eErr, sErr, req.stopKind, req.stopText);
    if (req.tooLong) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 1);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Response contains > 65K blocks");
    }
    NerHttpSetInetLastError(CodeOf(req, req.result));
    // Set after the number, which clears it. libcurl's message for this transfer is preferred, and
    // the general text for the code is used when the buffer is empty. NerHttpSetWinInetError then
    // joins number and detail into one message and returns false, which callers pass on.
    t_last.detail =
        NerUtf8ToWide(CStringA(req.errbuf[0] != 0 ? req.errbuf : Curl().easy_strerror(req.result)));
    return NerHttpSetWinInetError(eErr, sErr);
}

void UnpauseWrite(CurlRequest& req) {
    if (req.writePaused) {
        // The flag is cleared before the call because libcurl may deliver the held bytes from
        // inside it. OnWrite can then pause again, and clearing afterwards would lose that pause
        // and leave the transfer stuck.
        req.writePaused = false;
        Curl().easy_pause(req.easy, CURLPAUSE_CONT);
    }
}

// ---- client certificates -------------------------------------------------------------------------

// Open only for the user who runs the program: a folder or file anyone else could write or
// read is not used.
bool PrivateToUser(const struct stat& st) {
    // The mask covers the bits of group and others: mode 0700 or 0600 passes, 0640 leaves 040 and
    // is refused.
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The subject of the certificate in a PEM file that also holds its matching key; empty when
// the file is not such a pair.
CStringA SubjectOfPair(int fd, CStringW& sWhy) {
    // Takes over the descriptor: fclose closes it on the normal path, and the branch below does so
    // when no stream could be made. The caller must not close it again.
    FILE* pFile = ::fdopen(fd, "r");
    if (pFile == nullptr) {
        ::close(fd);
        sWhy = u"cannot read";
        return CStringA();
    }
    X509* pCert = PEM_read_X509(pFile, nullptr, nullptr, nullptr);
    ::rewind(pFile);
    // Read from the start again, because each read skips blocks of other types; so certificate and
    // key may stand in either order in the file.
    EVP_PKEY* pKey = PEM_read_PrivateKey(pFile, nullptr, nullptr, nullptr);
    ::fclose(pFile);
    CStringA subject;
    if (pCert == nullptr || pKey == nullptr)
        sWhy = u"no certificate and private key in PEM form";
    else if (X509_check_private_key(pCert, pKey) != 1)
        sWhy = u"the client certificate does not match its key";
    else {
        // With a null buffer OpenSSL allocates the text, which has to be given back with
        // OPENSSL_free after it has been copied into the subject.
        char* pText = X509_NAME_oneline(X509_get_subject_name(pCert), nullptr, 0);
        subject = pText != nullptr ? pText : "";
        OPENSSL_free(pText);
    }
    X509_free(pCert);
    EVP_PKEY_free(pKey);
    return subject;
}

// Looks for a certificate whose subject names the server's site and leaves its path in
// req.clientCert for the next Prepare. It returns false even when it succeeds: the repeat kind
// asks the caller to send the request again.
bool OfferClientCerts(NerHttpConnection& conn, CurlRequest& req, DWORD& eErr, CStringW& sErr) {
    Say(conn.m_pProgress, 3, u"Server requested Certificates, providing");
    // Set before anything can fail, so NerCurlFinishTxn makes the offer once per request. If no
    // certificate fits, the repeated exchange fails in the ordinary way and does not come back
    // here.
    conn.m_bClientCertSupplied = true;
    const CStringW folder = NerHttpGetClientCertFolder();
    CStringA native;
    DWORD eNative = 0;
    CStringW sNative;
    if (folder.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindServerAuth,
                       u"CertOpenSystemStore: no folder of client certificates is set");
    if (!NerPathToNative(folder, native, eNative, sNative))
        return NerFail(eErr, sErr, eNative, u"CertOpenSystemStore: " + sNative);
    // The folder is held open as a descriptor and the files are opened relative to it, so the
    // checks on the folder apply to the folder the files come from, even if the path is renamed
    // meanwhile. A symbolic link in place of the folder is refused by the open.
    const int dirFd = ::open(native.GetString(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (dirFd < 0) {
        const DWORD code = errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
        DWORD kind = 0;
        const CStringW text = NerGetErrorTextAndCode(code, kind);
        return NerFail(eErr, sErr, kind, u"CertOpenSystemStore: " + text + u": " + folder);
    }
    if (::fstat(dirFd, &st) != 0 || !PrivateToUser(st)) {
        ::close(dirFd);
        return NerFail(eErr, sErr, kNerErrKindAccess,
                       u"CertOpenSystemStore: the folder " + folder +
                           u" must belong to this user and be closed to everyone else (mode 0700)");
    }
    const CStringW search = NerGetUrlSiteName(NerUtf8ToWide(conn.m_sCurHostA), false, false, false, false);
    CStringA searchLower = NerWideToUtf8(search);
    searchLower.MakeLower();
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the listing works on a duplicate; dirFd is
    // still needed for openat.
    if (DIR* pDir = ::fdopendir(::dup(dirFd))) {
        while (dirent* pEntry = ::readdir(pDir)) {
            const std::string name = pEntry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0)
                names.push_back(name);
        }
        ::closedir(pDir);
    }
    // readdir gives no fixed order, so sorting makes the choice repeatable. The loop below does
    // not stop at the first hit: if "a.pem" and "b.pem" both name the site, "b.pem" is used.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat fileSt {};
        CStringW why;
        CStringA subject;
        // The checks look at the open descriptor and not at the path, so they concern the same
        // file that SubjectOfPair then reads. That call also takes over fd, which is why it is
        // closed by hand only in this branch.
        if (::fstat(fd, &fileSt) != 0 || !S_ISREG(fileSt.st_mode) || !PrivateToUser(fileSt)) {
            ::close(fd);
            why = u"the file must be a regular file of this user, closed to everyone else";
        } else {
            subject = SubjectOfPair(fd, why);
        }
        const CStringW path = folder + u"/" + NerUtf8ToWide(CStringA(name.c_str()));
        if (subject.IsEmpty()) {
            Say(conn.m_pProgress, 2, u"Client certificate " + path + u" not offered: " + why);
            continue;
        }
        CStringA lower = subject;
        lower.MakeLower();
        // The site name may stand anywhere in the subject, compared in lower case. An empty site
        // name is ruled out first, since it would be found in every subject.
        if (searchLower.IsEmpty() || lower.Find(searchLower) < 0)
            continue;
        req.clientCert = native + "/" + name.c_str();
    }
    ::close(dirFd);
    return NerFail(eErr, sErr, kNerErrKindRepeatExchange, u"WinInet cert auth requested");
}

// ---- what the status means -----------------------------------------------------------------------

bool SetOptionFailed(const char16_t* pszWhat, DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindServerAuth,
                   CStringW(pszWhat) + NerGetSysErrorText(NerGetLastError(), kModule));
}

bool Redirect(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
              CStringW& sErr) {
    CStringW location;
    CStringW sQuery;
    const bool got = HdrQueryString(hRequest, kNerInetQueryLocation, location, sQuery);
    if (!got)
        sErr = sQuery;
    // The location is taken as sent: decoding it would change the resource it names (an escaped
    // "/" or "?") and put raw blanks into the request line. A location without scheme and host
    // is on the current server.
    CStringA locationA = NerWideToUtf8(location);
    if (locationA.Left(2) == "//")
        locationA.Insert(0, conn.m_bCurHttps ? "https:" : "http:");
    else if (locationA.Left(1) == "/")
        locationA.Insert(0, conn.GetCurrentBaseUrl(true));
    CNerUrl url;
    if (!got || locationA.IsEmpty() || !url.Parse(NerUtf8ToWide(locationA).GetString()))
        return NerFail(eErr, sErr, kNerErrKindBadData, u"Cannot get redirect location: " + sErr);
    const CStringA decodedA = locationA;
    const bool https = CStringW(url.GetSchemeName()).CompareNoCase(u"https") == 0;
    if (!https && CStringW(url.GetSchemeName()).CompareNoCase(u"http") != 0)
        return NerFail(eErr, sErr, kNerErrKindBadData,
                       u"Refusing to follow a redirect to a scheme other than http and https: " +
                           NerUtf8ToWide(NerEscapeNonPrintableA(decodedA)));
    // A port of 0 means the location named none, so the scheme's default is filled in; otherwise
    // the comparison below would take the same server for a new one.
    const int32_t port = url.GetPort() != 0 ? url.GetPort() : https ? 443 : 80;
    const CStringA host = NerWideToUtf8(url.GetHostName());
    // Closed for a redirect within the server too. NerCurlSendRequest then opens a new connect
    // handle and a new request, which starts without a client certificate.
    hRequest.Close();
    conn.m_hConnect.Close();
    if (!NerEqualNoCaseA(host, conn.m_sCurHostA) || port != conn.m_nCurPort || https != conn.m_bCurHttps) {
        // Credentials handed to the transport were for the first server only.
        conn.m_bServerCredsSupplied = false;
        conn.Close(true);
        conn.m_sCurBaseUrlA = decodedA;
        conn.m_sCurHostA = host;
        conn.m_nCurPort = port;
        conn.m_bCurHttps = https;
        conn.m_bCurProxyAbsoluteUri = !https;
    }
    txn.m_sUriA = NerWideToUtf8(url.GetPathAndExtra());
    if (txn.m_sUriA.IsEmpty())
        txn.m_sUriA = "/";
    return NerFail(eErr, sErr, kNerErrKindRepeatExchange, u"Redirect requested");
}

// Handles 401 and 403. The first challenge hands the credentials to the connect handle and asks
// for a repeat; a challenge after that means they were refused. For the states tested first it
// returns false and leaves the message that NerCurlFinishTxn built from the status.
bool OnServerAuth(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD sendError,
                  DWORD& eErr, CStringW& sErr) {
    const uint32_t status = txn.m_nStatus;
    if (conn.m_nAuthState == 9 || conn.m_nAuthState == 10)
        return false;
    if (status == 401) {
        CStringA prompt = txn.GetRespHeader("x-ner-auth-alt-otp");
        if (prompt.IsEmpty())
            prompt = txn.GetRespHeader("otp-prompt");
        if (!prompt.IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindOneTimePassword, NerUtf8ToWide(prompt));
    }
    // Without a challenge there is no method to answer with, so sending credentials would change
    // nothing. The handles are closed and the status becomes the error: a 401 counts as failed
    // authentication, a 403 as bad data.
    if (txn.GetRespHeader("www-authenticate").IsEmpty()) {
        conn.m_bServerCredsSupplied = false;
        hRequest.Close();
        conn.m_hConnect.Close();
        conn.m_hInternet.Close();
        if (status == 401)
            return NerFail(eErr, sErr, kNerErrKindServerAuth, sErr);
        CStringW text;
        text.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA, static_cast<int>(status));
        return NerFail(eErr, sErr, kNerErrKindBadData, text);
    }
    // Remembered before the flag is set below, since the decision between repeating and giving up
    // depends on what was true when this answer arrived.
    const bool before = conn.m_bServerCredsSupplied;
    if (!before) {
        Say(conn.m_pProgress, 3, u"WinInet: Supplied server authentication");
        CurlConnect* pConnect = ConnectOf(conn);
        if (pConnect == nullptr) {
            NerSetLastError(kNerInetInternalError);
            return SetOptionFailed(u"Cannot set UserID: ", eErr, sErr);
        }
        pConnect->user = NerWideToUtf8(conn.m_sUserId);
        pConnect->passwd = NerWideToUtf8(conn.m_sPasswd);
        // Read by Prepare when the exchange is repeated; the request that has just been answered
        // is not affected.
        pConnect->serverCreds = true;
    }
    conn.m_bServerCredsSupplied = true;
    if (!before || sendError == kNerInetForceRetry)
        return NerFail(eErr, sErr, kNerErrKindRepeatExchange, u"Authentication requested");
    return NerFail(eErr, sErr, kNerErrKindServerAuth, u"Credentials rejected: " + sErr);
}

// Works like OnServerAuth. With an empty user ID proxyCreds stays false and the exchange is still
// repeated once; a second 407 then ends it, because the supplied flag is set in either case.
bool OnProxyAuth(NerHttpConnection& conn, DWORD sendError, DWORD& eErr, CStringW& sErr) {
    const bool before = conn.m_bProxyCredsSupplied;
    if (!before) {
        CurlConnect* pConnect = ConnectOf(conn);
        if (conn.m_sProxyUserIdA.IsEmpty()) {
            Say(conn.m_pProgress, 2,
                u"Empty UserId for proxy authentication requested by WinInet, not likely to succeed");
        } else {
            Say(conn.m_pProgress, 3,
                u"WinInet: Supplied proxy authentication: userid=" + NerUtf8ToWide(conn.m_sProxyUserIdA));
            if (pConnect == nullptr) {
                NerSetLastError(kNerInetInternalError);
                sErr = u"Cannot set proxy UserID: " + NerGetSysErrorText(NerGetLastError(), kModule);
                eErr = kNerErrKindProxyAuth;
                return false;
            }
            pConnect->proxyUser = conn.m_sProxyUserIdA;
            pConnect->proxyCreds = true;
        }
        if (!conn.m_sProxyPasswdA.IsEmpty() && pConnect != nullptr)
            pConnect->proxyPasswd = conn.m_sProxyPasswdA;
    }
    conn.m_bProxyCredsSupplied = true;
    // The own sockets report a refused proxy with kind 1; so does this path.
    if (!before || sendError == kNerInetForceRetry)
        return NerFail(eErr, sErr, kNerErrKindRepeatExchange, u"Proxy Authentication requested");
    return NerFail(eErr, sErr, kNerErrKindProxyAuth, u"Proxy auth rejected: " + sErr);
}

} // namespace

// ---- settings and errors -------------------------------------------------------------------------

void NerHttpSetClientCertFolder(const CStringW& sFolder) {
    CNerLockGuard guard(&TheCertFolder().lock);
    TheCertFolder().folder = sFolder;
}

CStringW NerHttpGetClientCertFolder() {
    CNerLockGuard guard(&TheCertFolder().lock);
    return TheCertFolder().folder;
}

void NerHttpSetInetLastError(DWORD code, const CStringW& sResponseInfo) {
    t_last.responseInfo = sResponseInfo;
    // Drops the detail of an earlier failure, which would otherwise be appended to the message for
    // this number.
    t_last.detail.Empty();
    NerSetLastError(code);
}

bool NerHttpSetWinInetError(DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindNetwork;
    // Read before the calls below, which could change the thread's last error.
    const DWORD code = NerGetLastError();
    if (code == kNerInetExtendedError) {
        sErr = t_last.responseInfo;
        if (sErr.IsEmpty())
            sErr = NerGetSysErrorText(NerGetLastError(), kModule);
        sErr.Trim();
    } else {
        sErr = NerGetSysErrorText(code, kModule);
    }
    // What the library said of the failure names the place the number cannot.
    if (!t_last.detail.IsEmpty())
        sErr += u": " + t_last.detail;
    eErr = KindOf(code);
    if (sErr.IsEmpty())
        NerAssertReport(__FILE__, __LINE__, 0, u"!sErr.IsEmpty()", 1);
    return false;
}

// Answers from the head that OnHeader collected, so it is useful only after Pump has received one.
// A header that is present but empty fails just like a missing one, since success is judged by the
// text alone.
bool HdrQueryString(CNerInternetHandle& hRequest, DWORD nLevel, CStringW& sText, CStringW& sErr) {
    sText.Empty();
    CurlRequest* pReq = RequestOf(&hRequest);
    if (pReq == nullptr) {
        sErr = u"HdrQueryString: no handle";
        return false;
    }
    NerHttpTxn parsed;
    CStringW statusLine;
    int64_t length = -1;
    CStringW sParse;
    const CStringA head(pReq->head.c_str(), static_cast<int>(pReq->head.size()));
    switch (nLevel) {
    case kNerInetQueryRawHeadersCrlf:
        sText = NerUtf8ToWide(head);
        break;
    case kNerInetQueryStatusText:
        if (vHttpParseStringHeaders(head, statusLine, parsed.m_respHeaders, length, sParse)) {
            // "HTTP/1.1 200 OK": the words after the code.
            const int first = statusLine.FindChar(u' ');
            // In "HTTP/1.1 200 OK" the blanks are at 8 and 12, so the text starts at 13. A status
            // line that ends after the code has no second blank and leaves the text empty;
            // NerCurlFinishTxn then reports the code without words.
            const int second = first < 0 ? -1 : statusLine.FindChar(u' ', first + 1);
            if (second > 0)
                sText = statusLine.Mid(second + 1).Trim();
        }
        break;
    case kNerInetQueryLocation:
        if (vHttpParseStringHeaders(head, statusLine, parsed.m_respHeaders, length, sParse))
            sText = NerUtf8ToWide(parsed.m_respHeaders.Get("location"));
        break;
    default:
        break;
    }
    if (!sText.IsEmpty())
        return true;
    NerHttpSetInetLastError(kNerInetHeaderNotFound);
    DWORD eKind = 0;
    return NerHttpSetWinInetError(eKind, sErr);
}

bool HdrQueryNumber(CNerInternetHandle& hRequest, DWORD nLevel, DWORD& nNumber, CStringW& sErr) {
    nNumber = 0;
    CurlRequest* pReq = RequestOf(&hRequest);
    if (pReq == nullptr) {
        sErr = u"handle not defined";
        return false;
    }
    if (nLevel == kNerInetQueryStatusCode && pReq->status > 0) {
        nNumber = static_cast<DWORD>(pReq->status);
        return true;
    }
    if (nLevel == kNerInetQueryContentLength) {
        NerHttpHeaderMap headers;
        CStringW statusLine, sParse;
        int64_t length = -1;
        const CStringA head(pReq->head.c_str(), static_cast<int>(pReq->head.size()));
        // The result is 32 bits wide, so a length of 4294967295 is returned while 4294967296 is
        // reported as not available instead of being cut.
        if (vHttpParseStringHeaders(head, statusLine, headers, length, sParse) && length >= 0 &&
            length <= 0xffffffffLL) {
            nNumber = static_cast<DWORD>(length);
            return true;
        }
    }
    sErr = u"cannot get server response";
    return false;
}

// ---- the operations --------------------------------------------------------------------------------

bool NerCurlOpen(NerHttpConnection& conn, DWORD& eErr, CStringW& sErr) {
    // The library is loaded here at the latest, and the other operations reach libcurl only
    // through handles made further down. Hence the check has to come before anything else.
    if (const std::string& missing = TheCurl().error; !missing.empty())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"the second HTTP transport cannot start: " + NerUtf8ToWide(missing.c_str()));
    // A request still open on the old connect handle keeps it alive through its own reference;
    // NerCurlSendRequest later sees the mismatch and replaces that request.
    conn.m_hConnect.Close();
    conn.m_hInternet.Close();
    const NerProxySettings proxy = NerGetEffectiveProxy();
    auto* pSession = new CurlSession;
    conn.m_hInternet.Attach(pSession, CloseSession);
    if (proxy.m_bUseProxy_Auto || proxy.m_bUseProxy_Manual) {
        // Only stored on the connection. They go to the transport when OnProxyAuth answers a first
        // 407.
        conn.m_sProxyUserIdA = proxy.m_sUserId;
        conn.m_sProxyPasswdA = proxy.m_sPasswd;
    }
    // As on the own sockets: a caller that asks for no proxy, and a host on the machine or in a
    // private range, go direct.
    const bool mayUseProxy = conn.m_bUseProxy && !NerIsPrivateAddress(conn.m_sCurHostA);
    // A named proxy wins over the system's settings. Manual mode without a host falls through to
    // the automatic branch, and if that is off too the connection goes direct.
    if (mayUseProxy && proxy.m_bUseProxy_Manual && !proxy.m_sHost.IsEmpty()) {
        pSession->proxy.Format("%s:%d", HostForUrl(proxy.m_sHost).GetString(), proxy.m_nPort);
        Say(conn.m_pProgress, 3, u"WinInet: Using manual proxy " + NerUtf8ToWide(pSession->proxy));
    } else if (mayUseProxy && proxy.m_bUseProxy_Auto) {
        // The system's own settings, as the system HTTP stack takes them.
        pSession->systemProxy = true;
    }
    auto* pConnect = new CurlConnect;
    pConnect->multi = Curl().multi_init();
    conn.m_hConnect.Attach(pConnect, CloseConnect);
    // Tested after the handle is attached, so conn.Close can release the connect object together
    // with the session.
    if (pConnect->multi == nullptr) {
        conn.Close(true);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot make a connection of the second transport");
    }
    pConnect->host = conn.m_sCurHostA;
    pConnect->port = conn.m_nCurPort;
    pConnect->https = conn.m_bCurHttps;
    pConnect->ipv6 = conn.m_bAllowIPv6;
    pConnect->ignoreCert = conn.m_bIgnoreCertErrors;
    pConnect->proxy = pSession->proxy;
    pConnect->systemProxy = pSession->systemProxy;
    // Credentials handed over before (the handles were opened again after a redirect within the
    // server) stay handed over.
    if (conn.m_bServerCredsSupplied) {
        pConnect->user = NerWideToUtf8(conn.m_sUserId);
        pConnect->passwd = NerWideToUtf8(conn.m_sPasswd);
        pConnect->serverCreds = true;
    }
    if (conn.m_bProxyCredsSupplied && !conn.m_sProxyUserIdA.IsEmpty()) {
        pConnect->proxyUser = conn.m_sProxyUserIdA;
        pConnect->proxyPasswd = conn.m_sProxyPasswdA;
        pConnect->proxyCreds = true;
    }
    conn.m_bConnected = true;
    return true;
}

bool NerCurlSendRequest(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                        CStringW& sErr) {
    if (!conn.m_hConnect.IsSet() && !NerCurlOpen(conn, eErr, sErr))
        return false;
    CurlConnect* pConnect = ConnectOf(conn);
    // A repeated exchange keeps its request, and with it the client certificate offered.
    CurlRequest* pReq = RequestOf(&hRequest);
    // Happens when the connection was opened again in the meantime: the old request belongs to
    // another multi handle and cannot be continued on this one.
    if (pReq != nullptr && pReq->connect != pConnect) {
        hRequest.Close();
        pReq = nullptr;
    }
    if (pReq == nullptr) {
        pReq = new CurlRequest;
        pReq->connect = pConnect;
        // Counted before the request is attached, because CloseRequest gives this reference back
        // whenever the handle is closed.
        ++pConnect->refs;
        hRequest.Attach(pReq, CloseRequest);
        // A new request has no certificate yet, so one offer is allowed again.
        conn.m_bClientCertSupplied = false;
    }
    // The connect handle follows the current target (a redirect within the server).
    pConnect->host = conn.m_sCurHostA;
    pConnect->port = conn.m_nCurPort;
    pConnect->https = conn.m_bCurHttps;
    // A body of 262143 bytes goes out with the request; one of 262144 bytes, one of unknown length
    // and one that the caller pushes itself (kind 2) are streamed. The later steps read this flag
    // to know which way was taken.
    conn.m_bWinInetBodyWithRequest =
        txn.m_nBodyKind != 2 && txn.m_n64ReqBodyLen >= 0 && txn.m_n64ReqBodyLen < kBodyWithRequestLimit;
    if (!Prepare(conn, *pReq, txn, conn.m_bWinInetBodyWithRequest, eErr, sErr))
        return false;
    // Nothing has gone over the network yet in this case; NerCurlFinishTxn runs the transfer.
    if (conn.m_bWinInetBodyWithRequest)
        return true;
    // A streamed body: the request starts now and waits for its first piece.
    Pump(*pReq, [&] { return pReq->readPaused; });
    if (pReq->done && pReq->result != CURLE_OK)
        return TransferError(*pReq, eErr, sErr);
    if (txn.m_nBodyKind == 2)
        return true;
    for (int64_t sent = 0; sent < txn.m_n64ReqBodyLen;) {
        const int64_t left = txn.m_n64ReqBodyLen - sent;
        // The piece length is a 32-bit number, so larger bodies are cut at 1 GiB: 2.5 GiB go out
        // as two pieces of 1 GiB and one of half that.
        const uint32_t piece = static_cast<uint32_t>(left < (1 << 30) ? left : (1 << 30));
        if (!NerCurlSendBody(conn, hRequest, txn, txn.m_pReqBody + sent, piece, eErr, sErr))
            return false;
        sent += piece;
    }
    return true;
}

bool NerCurlSendBody(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn,
                     const void* pData, uint32_t count, DWORD& eErr, CStringW& sErr) {
    CurlRequest* pReq = RequestOf(&hRequest);
    if (pReq == nullptr || !pReq->streamed)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no streamed request is open for the body");
    if (pReq->done) {
        if (pReq->result != CURLE_OK)
            return TransferError(*pReq, eErr, sErr);
        // The server answered before the whole body: the answer decides.
        return true;
    }
    pReq->progress = conn.m_pProgress;
    // Set before the transfer is resumed, since OnRead may run as soon as the pause is lifted. The
    // wait below lasts until the piece is consumed or the transfer ends, so the caller may reuse
    // its buffer on return. A count of 0 does not end the body; that is done by NerCurlFinishTxn.
    pReq->pending = static_cast<const BYTE*>(pData);
    pReq->pendingLen = count;
    if (pReq->readPaused) {
        pReq->readPaused = false;
        Curl().easy_pause(pReq->easy, CURLPAUSE_CONT);
    }
    Pump(*pReq, [&] { return pReq->pendingLen == 0; });
    pReq->pending = nullptr;
    if (pReq->done && pReq->result != CURLE_OK)
        return TransferError(*pReq, eErr, sErr);
    txn.m_n64UploadedLen += count;
    return true;
}

bool NerCurlReadBody(NerHttpConnection& conn, CNerInternetHandle& hRequest, CStringA& sBody, DWORD& eErr,
                     CStringW& sErr) {
    sBody.Empty();
    CurlRequest* pReq = RequestOf(&hRequest);
    if (pReq == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no request is open");
    pReq->progress = conn.m_pProgress;
    // Switches off the pause in OnWrite. Nobody empties the buffer during the Pump below, so a
    // pause would never be lifted.
    pReq->bodyToMemory = true;
    UnpauseWrite(*pReq);
    Pump(*pReq, [] { return false; });
    if (pReq->result != CURLE_OK)
        return TransferError(*pReq, eErr, sErr);
    // Starts at bodyPos, so bytes already given out by NerCurlRecvBodyBuf are not returned a
    // second time.
    sBody = CStringA(pReq->body.c_str() + pReq->bodyPos, static_cast<int>(pReq->body.size() - pReq->bodyPos));
    pReq->body.clear();
    pReq->bodyPos = 0;
    return true;
}

// Fills the buffer completely unless the body ends first. With size 100 and 60 bytes left, count
// is 60 and the body is marked as done; the next call returns true with count 0, which is how the
// end is seen.
bool NerCurlRecvBodyBuf(NerHttpConnection& conn, CNerInternetHandle* pRequest, NerHttpTxn& txn, void* pBuffer,
                        uint32_t size, uint32_t& count, DWORD& eErr, CStringW& sErr) {
    count = 0;
    if (txn.m_bRespBodyDone)
        return true;
    CurlRequest* pReq = RequestOf(pRequest);
    if (pReq == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no request is open for the body");
    pReq->progress = conn.m_pProgress;
    auto* out = static_cast<BYTE*>(pBuffer);
    while (count < size) {
        const size_t waiting = pReq->body.size() - pReq->bodyPos;
        // Received bytes are handed over before the result is looked at, so an end or a failure
        // shows only when the buffer is empty.
        if (waiting > 0) {
            const size_t take = std::min<size_t>(waiting, size - count);
            std::memcpy(out + count, pReq->body.data() + pReq->bodyPos, take);
            pReq->bodyPos += take;
            count += static_cast<uint32_t>(take);
            txn.m_n64RecvBodyDone += static_cast<int64_t>(take);
            continue;
        }
        if (pReq->done) {
            if (pReq->result != CURLE_OK)
                return TransferError(*pReq, eErr, sErr);
            txn.m_bRespBodyDone = true;
            return true;
        }
        // The buffer is empty at this point, so a transfer paused for read-ahead has room again.
        // Without resuming it here, Pump would wait for bytes that libcurl holds back.
        UnpauseWrite(*pReq);
        Pump(*pReq, [&] { return pReq->body.size() > pReq->bodyPos; });
    }
    return true;
}

// Completes the exchange and decides what its answer means. False with the repeat kind tells the
// caller to send the same transaction again, with the credentials, certificate or target that a
// helper has just set; other kinds are final for this exchange. When the caller reads the body
// itself, the transfer is still running on return and NerCurlRecvBodyBuf carries it on.
bool NerCurlFinishTxn(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                      CStringW& sErr) {
    CurlRequest* pReq = RequestOf(&hRequest);
    if (pReq == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no request of the second transport is open");
    pReq->progress = conn.m_pProgress;
    // 1. Send the request with its body, or end the streamed body.
    if (!conn.m_bWinInetBodyWithRequest) {
        // Set before the transfer is resumed, or OnRead would find no data, take that for a gap
        // between pieces and pause again.
        pReq->bodyEnded = true;
        if (pReq->readPaused) {
            pReq->readPaused = false;
            Curl().easy_pause(pReq->easy, CURLPAUSE_CONT);
        }
    }
    // Ends with the first body bytes, or with the transfer if the answer has no body. In both
    // cases the head in the request is then the final one.
    Pump(*pReq, [&] { return pReq->headDone; });
    conn.m_bHttpRc = !pReq->done || pReq->result == CURLE_OK ? 1 : 0;

    // 2. A failed send: certificate problems are decided now; anything else lets the status speak.
    DWORD sendError = 0;
    DWORD eSend = 0;
    CStringW sSend;
    if (conn.m_bHttpRc == 0) {
        TransferError(*pReq, eSend, sSend);
        // A stop or an oversized body does not set the thread's last error, so the number found
        // there could belong to something else and is not read.
        sendError = pReq->stopKind != 0 || pReq->tooLong ? 0 : NerGetLastError();
        eErr = eSend;
        sErr = sSend;
        if (pReq->stopKind != 0 || pReq->tooLong)
            return false;
        if (sendError == kNerInetInvalidCa) {
            Say(conn.m_pProgress, 2, sErr);
            return NerFail(eErr, sErr, kNerErrKindServerAuth, sErr);
        }
        if (sendError == kNerInetClientCertNeeded && !conn.m_bClientCertSupplied)
            return OfferClientCerts(conn, *pReq, eErr, sErr);
    }

    // 3. Headers.
    CStringW raw, sLocal;
    // A repeated exchange uses the same transaction, so the headers of the earlier answer have to
    // go first.
    txn.m_respHeaders.RemoveAll();
    if (HdrQueryString(hRequest, kNerInetQueryRawHeadersCrlf, raw, sLocal)) {
        CStringW statusLine;
        vHttpParseStringHeaders(NerWideToUtf8(raw), statusLine, txn.m_respHeaders, txn.m_n64RecvBodyLen,
                                sLocal);
    }
    txn.m_sServerA = txn.GetRespHeader("server");

    // 4. Status.
    DWORD status = 0;
    txn.m_nStatus = 0;
    // The text built here serves as the error message for the status branches below that pass sErr
    // on, such as 401 and 507. It is set for a success as well, where eErr is 0.
    if (HdrQueryNumber(hRequest, kNerInetQueryStatusCode, status, sLocal) && status != 0) {
        txn.m_nStatus = status;
        CStringW text;
        if (HdrQueryString(hRequest, kNerInetQueryStatusText, text, sLocal))
            sErr.Format(u"Server says: %s (code %d)", text, static_cast<int>(status));
        else
            sErr.Format(u"Server says: Code %d but no text (%s)", static_cast<int>(status), sLocal);
    }
    // Both conditions are needed: a server may answer and then drop the connection while the body
    // is still being sent, and its status then explains more than the send error.
    if (txn.m_nStatus == 0 && conn.m_bHttpRc == 0) {
        // Nothing came back: the send's own failure is the whole story (kind 4 for a refused or
        // lost connection, so the caller may connect once more).
        eErr = eSend;
        sErr = sSend;
        return false;
    }

    // 6. Body.
    if ((txn.m_n64RecvBodyLen == -1 &&
         (txn.m_nStatus == 204 || txn.m_nStatus == 304 || (txn.m_nStatus >= 100 && txn.m_nStatus <= 199))) ||
        txn.m_sVerbA == "HEAD") {
        // For HEAD the announced length is kept: "Content-Length: 5000" leaves 5000 here with the
        // body marked as done. An unknown length becomes 0.
        txn.m_n64RecvBodyLen = txn.m_n64RecvBodyLen < 0 ? 0 : txn.m_n64RecvBodyLen;
        txn.m_bRespBodyDone = true;
    }
    const bool success = txn.m_nStatus >= 200 && txn.m_nStatus <= 299;
    // Mode 2 leaves every body to the caller, mode 1 only that of a 2xx answer. A 404 in mode 1 is
    // therefore read into m_sRespBodyA below.
    const bool callerReads = txn.m_nRespBodyMode == 2 || (txn.m_nRespBodyMode == 1 && success);
    txn.m_n64RecvBodyDone = 0;
    if (!txn.m_bRespBodyDone && !callerReads) {
        txn.m_bRespBodyDone = true;
        DWORD eBody = 0;
        CStringW sBody;
        const bool bodyOk = NerCurlReadBody(conn, hRequest, txn.m_sRespBodyA, eBody, sBody);
        txn.m_n64RecvBodyDone = txn.m_sRespBodyA.GetLength();
        // An answer that announced no length gets the number of bytes that arrived.
        if (txn.m_n64RecvBodyLen < 0)
            txn.m_n64RecvBodyLen = txn.m_sRespBodyA.GetLength();
        // A cut body is never taken as the answer; the body of an error answer only explains it.
        if (!bodyOk && (success || pReq->stopKind != 0))
            return NerFail(eErr, sErr, eBody, u"Receiving body: " + sBody);
    }

    // 7. What the status means.
    if (!txn.m_bCheckStatus || success || txn.m_nStatus == 304) {
        if (success && conn.m_bHttpRc == 0)
            NerAssertReport(__FILE__, __LINE__, 0, u"http.m_bHttpRc", 1);
        conn.m_bConnected = true;
        eErr = 0;
        return true;
    }
    // Reached only when the caller wants the status checked and it is neither 2xx nor 304. Of the
    // redirects 301 and 302 are followed; the remaining ones end in the default branch as an error
    // with the server's text.
    switch (txn.m_nStatus) {
    case 301:
    case 302:
        // A caller that does not want redirects followed gets the 301 or 302 as a success and
        // reads status and Location from the transaction.
        if (!txn.m_bFollowRedirects) {
            conn.m_bConnected = true;
            eErr = 0;
            return true;
        }
        return Redirect(conn, hRequest, txn, eErr, sErr);
    case 401:
    case 403:
        return OnServerAuth(conn, hRequest, txn, sendError, eErr, sErr);
    case 407:
        return OnProxyAuth(conn, sendError, eErr, sErr);
    case 507:
        return NerFail(eErr, sErr, kNerErrKindDiskFull, sErr);
    case 404:
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"Not Found by server");
    default: {
        CStringW text;
        text.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA, static_cast<int>(txn.m_nStatus));
        return NerFail(eErr, sErr, kNerErrKindBadData, text);
    }
    }
}

} // namespace NER
