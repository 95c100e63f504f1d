// NerHttpConnection: one connection of the HTTP client to one server, with everything that
// lives as long as the connection: the requested target and the one the transport is open to
// (they part after a redirect, and before each request the transport follows the requested
// one again), the proxy in use, the authentication states, the cookie jar and the transport
// itself, the system's own socket.
//
// Its life: construct (Reset) -> Connect (the parameters copied, the per-connection state
// cleared, the transport opened: directly, through a SOCKS5 proxy, or through the program's
// HTTP proxy with absolute URIs for plain HTTP and a CONNECT tunnel for TLS) -> any number of transactions
// (SendRecv; or SendRequest, a streamed body and FinishTxn) -> Close or Reset -> Connect again or destroy. A
// kept-alive transport that the server closed between two requests is opened again once.
//
// Every request header value, the request target and the caller's header lines are refused
// with kind 6 before anything is sent when they hold CR, LF or NUL, so no caller's text can add
// a header line or end the head early.
//
// With m_bUseWinInet the transactions go through the second transport (ner-http-curl.h).
// Passport logins are refused with the authentication kinds.
//
// Threads: one thread at a time uses a connection and its transactions. The only call another
// thread may make is CloseSocket, which wakes a blocked call; the owner then closes.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/http/ner-http-cookies.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "portable/net/ner-ntlm.h"
#include "portable/net/ner-socket.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// The holder of a handle of the second transport (a request, a connection or a session), with
// the function that closes it; the holder keeps the invariant that a second handle never
// replaces a live one.
class CNerInternetHandle {
public:
    using CloseFunction = void (*)(void*);

    CNerInternetHandle() = default;
    ~CNerInternetHandle() { Close(); }
    CNerInternetHandle(const CNerInternetHandle&) = delete;
    CNerInternetHandle& operator=(const CNerInternetHandle&) = delete;

    // A holder that holds a handle already reports "m_h == NULL" and keeps the old one (the new
    // one is closed).
    void Attach(void* h, CloseFunction pfnClose = nullptr);
    void Close();
    bool IsSet() const { return m_h != nullptr && m_h != reinterpret_cast<void*>(~uintptr_t(0)); }

    void* m_h = nullptr;
    CloseFunction m_pfnClose = nullptr;
};

class NerHttpAuthSchemes;

// Where the "bad state" texts send the user; a setting of the program, not of the protocol.
constexpr const char16_t* kNerHttpSupportContact = u"your Korvelan support contact";

// The Digest session of a connection, kept for the authentication steps.
struct NerHttpDigestSession {
    void Reset() { *this = NerHttpDigestSession(); }

    // Takes the "digest" challenge of the set over (realm, nonce, opaque, algorithm, qop) and
    // derives the client nonce and the session key; bStale tells a stale nonce. A user id, realm,
    // nonce or opaque value holding CR, LF or NUL is refused with kind 6 (it could end the
    // Authorization line), leaving the session reset.
    bool OnChallenge(const NerHttpAuthSchemes& schemes, const CStringW& sUserId, const CStringW& sPasswd,
                     bool& bStale, DWORD& eErr, CStringW& sErr);
    // The Authorization line (CR LF included) for one request; counts the nonce when qop is used.
    CStringA& BuildAuthorization(CStringA& sLine, const CStringA& sMethodA, const CStringA& sUriA,
                                 const CStringW& sUserId);

    int32_t m_nQop = 0;
    bool m_bMd5Sess = false;
    CStringA m_sRealmA;
    CStringA m_sNonceA;
    CStringA m_sOpaqueA;
    uint32_t m_nNonceCount = 0;
    CStringA m_sCNonceA;
    CStringA m_sSessKeyA;
};

class NerHttpConnection {
public:
    NerHttpConnection() { Reset(); }
    ~NerHttpConnection() { Reset(); }
    NerHttpConnection(const NerHttpConnection&) = delete;
    NerHttpConnection& operator=(const NerHttpConnection&) = delete;

    // Closes hard and gives every member its first value.
    void Reset();
    // Hard: the connection is reset; else half-closed and drained first. The targets, the proxy
    // and the authentication states stay. Always true.
    bool Close(bool bHard);
    bool Disconnect() { return Close(true); }
    // For another thread: wakes the blocked call on the socket.
    void CloseSocket() { m_sock.AbortBlockingCall(); }
    // "https://" or "http://", the current host, and ":%d" with the port when asked.
    CStringA GetCurrentBaseUrl(bool bWithPort) const;

    // --- connecting -------------------------------------------------------------------------------

    // Copies the parameters (an empty URL is made from host and port and written back), clears
    // the per-connection state and opens the transport.
    bool Connect(NerHttpConnParams& params, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
    // Opens the transport to the current target: first from Connect, not first to reopen a
    // closed socket before a request (no proxy message then).
    bool ConnectSocket(bool bFirst, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
    // Before a request: the transport is closed when it is open to another host, port or TLS
    // mode than the requested one, which becomes the current one.
    void SwitchTarget(CNerInternetHandle& hRequest);

    // --- transactions -----------------------------------------------------------------------------

    // One whole exchange: the send-receive loop, then the response line of the log.
    bool SendRecv(CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // The request head and, for bodies of kind 0 and 1, the body.
    bool SendRequest(CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // Ends the request body, receives the response head and (unless the caller reads it) the
    // body, checks it and decides what the status means; kind 12 asks for the request again.
    bool FinishTxn(CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);

    // --- request bodies ---------------------------------------------------------------------------

    // The next piece of the body (one chunk when the body is chunked; an empty piece then ends
    // it, so callers send none).
    bool SendBodyBuf(CNerInternetHandle& hRequest, NerHttpTxn& txn, const void* pData, uint32_t count,
                     DWORD& eErr, CStringW& sErr);
    bool SendBodyString(CNerInternetHandle& hRequest, NerHttpTxn& txn, const CStringA& sText, DWORD& eErr,
                        CStringW& sErr);
    // A local file in pieces of 32 KiB until a read gives nothing (a growing file is sent as
    // far as it has grown).
    bool SendBodyFile(CNerInternetHandle& hRequest, NerHttpTxn& txn, const CStringW& sPath, DWORD& eErr,
                      CStringW& sErr);
    // The last chunk of a chunked body, then everything buffered goes out.
    bool EndBodySend(CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);

    // --- response bodies --------------------------------------------------------------------------

    // Reads what is left of a body nothing was read of, so the connection can carry the next
    // request; a body that ends with the connection closes it.
    bool SkipBody(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // The end of a download: the transport closes when the response asked for it.
    bool EndBodyRecv(CNerInternetHandle* pRequest);

    // --- the record, in the order of the design ----------------------------------------------------

    CStringA m_sHostA;        // requested target
    CStringA m_sLocalSocketA; // in place of host and port when set (NerHttpConnParams)
    int32_t m_nPort = 0;
    bool m_bHttps = false;
    bool m_bAllowIPv6 = true;
    int32_t m_nTlsFlags = kNerTlsDefaultFlags;
    CStringA m_sBaseUrlA;
    CStringW m_sUserId;
    CStringW m_sPasswd;
    CStringW m_sClientCert;
    bool m_bUseProxy = true;
    bool m_bProxyAbsoluteUri = true; // plain HTTP through a proxy: absolute URIs, else a tunnel
    CStringA m_sProxyUserIdA;
    CStringA m_sProxyPasswdA;
    ICopyProgress* m_pProgress = nullptr;
    // Each request's head goes to the sink as a detail line (level 4). A client of many small
    // requests asks for the lines only while the program traces.
    bool m_bDumpRequests = true;
    bool m_bUseWinInet = false;
    bool m_bIgnoreCertErrors = false;
    CStringW m_sTrustFile;
    CStringA m_sCertPinA;
    bool m_bUseCookies = false;
    bool m_bSaveCookies = false;
    CStringA m_sCurBaseUrlA; // the target the transport is open to
    CStringA m_sCurHostA;
    CStringA m_sPeerAddrA;
    int32_t m_nCurPort = 0;
    bool m_bCurHttps = false;
    bool m_bCurProxyAbsoluteUri = false;
    int32_t m_nConnectAttempts = 1;
    int32_t m_nConnectTimeout = 0;
    int32_t m_nSendTimeout = 90;
    int32_t m_nRecvTimeout = 90;
    NerSocket m_sock;
    bool m_bConnected = false;
    CStringA m_sAuthUriA;
    int32_t m_nAuthState = 0;
    NerHttpDigestSession m_digest;
    int32_t m_nStaleNonceCount = 0;
    NerNtlmChallenge m_ntlm;
    NerNtlmChallenge m_ntlmProxy;
    CStringA m_sPassportAuthA;
    CStringA m_sProxyHostA;
    int32_t m_nProxyPort = 0;
    bool m_bInTunnelRequest = false;
    int32_t m_nProxyAuthState = 0;
    bool m_bCloseAfterResponse = false;
    int32_t m_nRedirectCount = 0;
    NerHttpCookieJar m_cookies;
    CNerInternetHandle m_hInternet;
    CNerInternetHandle m_hConnect;
    bool m_bClientCertSupplied = false;
    bool m_bWinInetBodyWithRequest = false;
    int32_t m_bHttpRc = 0;
    bool m_bServerCredsSupplied = false;
    bool m_bProxyCredsSupplied = false;
    uint64_t m_n64ChunkLeft = 0;
    CStringA m_sCookieHostA;

private:
    bool ConnectViaProxy(bool bFirst, DWORD& eErr, CStringW& sErr);
    bool OpenTunnel(bool bFirst, DWORD& eErr, CStringW& sErr);
    bool ConnectViaSocks5(const CStringA& sSocksHost, DWORD& eErr, CStringW& sErr);
    bool ConnectDirect(DWORD& eErr, CStringW& sErr);
    bool StartTlsOverProxy(DWORD& eErr, CStringW& sErr);
    bool BuildRequestHead(const NerHttpTxn& txn, CStringA& sHead, DWORD& eErr, CStringW& sErr);
    bool ReceiveResponse(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool HandleStatus(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool OnServerChallenge(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool OnProxyChallenge(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool OnProxyNtlmChallenge(const NerHttpAuthSchemes& schemes, DWORD& eErr, CStringW& sErr);
    bool FollowRedirect(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // The response's cookies into the jar, and the jar into the site's file when a known cookie
    // changed and the response named a Domain.
    // A chunked gzip body, each chunk inflated as it comes.
    bool RecvInflatedChunks(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool TakeCookies(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // Before a request to a host of another site than the last: that site's file becomes the jar.
    void LoadSiteCookies();
    void Log(int level, const CStringW& sText);
};

// The send-receive loop: at most five attempts; kind 12 sends again, a lost connection (kind 4)
// is reopened and sent again once when the transaction allows it.
bool NerHttpSendReceive(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                        CStringW& sErr);
// One transaction on a connected connection, the status cleared first.
bool NerHttpRunTxn(NerHttpTxn& txn, NerHttpConnection& conn, DWORD& eErr, CStringW& sErr);
// Connects to the host of the parameters' URL; the transaction's target becomes the URL's path
// and query ("/" at least). A URL that does not parse: "cannot crack URL <url>", kind 6.
bool NerHttpConnectUrl(NerHttpConnParams& params, NerHttpConnection& conn, NerHttpTxn& txn,
                       ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::CNerInternetHandle;
using NER::NerHttpConnection;
using NER::NerHttpConnectUrl;
using NER::NerHttpDigestSession;
using NER::NerHttpRunTxn;
using NER::NerHttpSendReceive;
