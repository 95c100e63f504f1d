// The second HTTP transport: a connection whose m_bUseWinInet is set carries its transactions
// through libcurl instead of the system's own sockets. It keeps the shape of the system HTTP
// stack it stands in for: a session handle (user agent and proxy), a connect handle (server,
// credentials and time-outs, and the pool of kept-alive connections) and a request handle per
// transaction, all held in the connection's CNerInternetHandle holders; errors come back as the
// numbers of that stack (12029 cannot connect, 12045 untrusted certificate authority ...) with
// their texts from NerGetSysErrorText(..., "wininet.dll").
//
// What it decides itself, as that stack does: the credentials handed to it after a first 401 or
// 407, and whatever authentication rounds the server then asks for. What it leaves to the
// connection: redirects (only 301 and 302 are followed, by the connection), cookies (none are
// kept on this path), and every decision about the status.
//
// Trust and reach: server certificates are checked against the same roots as the own sockets'
// (the system's trust store and the extra root sets the administrator names), and with the same
// lowest protocol version. Names are resolved by the network library's resolver and every
// address the transport would open (server or proxy) passes the loopback guard first. Only http
// and https are spoken; the transport never follows a redirect on its own.
//
// Client certificates: when a server asks for one, the PEM files of the client-certificate
// folder (a setting; the program's start-up names "client-certs" in the profile) whose
// certificate subject holds the site name of the host (www.example.com: "example") are offered,
// each file holding a certificate and its private key. The folder must belong to the user and
// be closed to everyone else (0700), and so must every file taken from it: a folder another
// user can write would let that user choose the certificate this program presents.
//
// Threads: the handles belong to the connection's thread; every call is synchronous. The last
// error of the transport is kept per thread (NerSetLastError), as NerHttpSetWinInetError reads it.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CNerInternetHandle;
class NerHttpConnection;
class NerHttpTxn;

// The transport's numbers this code sets or looks at.
constexpr DWORD kNerInetTimeout = 12002;
constexpr DWORD kNerInetExtendedError = 12003;
constexpr DWORD kNerInetInternalError = 12004;
constexpr DWORD kNerInetNameNotResolved = 12007;
constexpr DWORD kNerInetLoginFailure = 12015;
constexpr DWORD kNerInetCannotConnect = 12029;
constexpr DWORD kNerInetConnectionAborted = 12030;
constexpr DWORD kNerInetConnectionReset = 12031;
constexpr DWORD kNerInetForceRetry = 12032;
constexpr DWORD kNerInetCertDateInvalid = 12037;
constexpr DWORD kNerInetCertNameInvalid = 12038;
constexpr DWORD kNerInetClientCertNeeded = 12044;
constexpr DWORD kNerInetInvalidCa = 12045;
constexpr DWORD kNerInetSecCertErrors = 12055;
constexpr DWORD kNerInetHeaderNotFound = 12150;

// Header query levels of the transport.
constexpr DWORD kNerInetQueryContentLength = 5;
constexpr DWORD kNerInetQueryStatusCode = 19;
constexpr DWORD kNerInetQueryStatusText = 20;
constexpr DWORD kNerInetQueryRawHeadersCrlf = 22;
constexpr DWORD kNerInetQueryLocation = 33;

// The folder of client certificates (empty: none are offered).
void NerHttpSetClientCertFolder(const CStringW& sFolder);
CStringW NerHttpGetClientCertFolder();

// Sets the calling thread's last error and the server's last response text, which
// NerHttpSetWinInetError reads for kNerInetExtendedError.
void NerHttpSetInetLastError(DWORD code, const CStringW& sResponseInfo = CStringW());
// The calling thread's last error as kind and text (see the header comment); always false.
bool NerHttpSetWinInetError(DWORD& eErr, CStringW& sErr);
// Answers of the request's last response. A null handle fails with "HdrQueryString: no handle";
// a header the response lacks fails with the transport's text.
bool HdrQueryString(CNerInternetHandle& hRequest, DWORD nLevel, CStringW& sText, CStringW& sErr);
// A null handle fails with "handle not defined", a query without a number with "cannot get
// server response".
bool HdrQueryNumber(CNerInternetHandle& hRequest, DWORD nLevel, DWORD& nNumber, CStringW& sErr);

// --- the connection's operations on this path (called where the connection branches) -----------

// Opens the session and connect handles for the current target; the manual proxy of the
// effective settings is used by name, the automatic one as the system's proxy settings give it.
bool NerCurlOpen(NerHttpConnection& conn, DWORD& eErr, CStringW& sErr);
// Prepares the request (a fresh handle, or the open one when the exchange is repeated); a body
// in memory shorter than 262144 bytes goes with FinishTxn, any other is started here and
// streamed through NerCurlSendBody.
bool NerCurlSendRequest(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                        CStringW& sErr);
bool NerCurlSendBody(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn,
                     const void* pData, uint32_t count, DWORD& eErr, CStringW& sErr);
// The rest of the transaction: send or end the request, the response head, the body into memory
// unless the caller reads it, and what the status means.
bool NerCurlFinishTxn(NerHttpConnection& conn, CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                      CStringW& sErr);
// The whole body of the request's response into the text (emptied first).
bool NerCurlReadBody(NerHttpConnection& conn, CNerInternetHandle& hRequest, CStringA& sBody, DWORD& eErr,
                     CStringW& sErr);
// The next bytes of a body the caller reads (count below size: the body ended).
bool NerCurlRecvBodyBuf(NerHttpConnection& conn, CNerInternetHandle* pRequest, NerHttpTxn& txn, void* pBuffer,
                        uint32_t size, uint32_t& count, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::HdrQueryNumber;
using NER::HdrQueryString;
using NER::kNerInetInvalidCa;
using NER::kNerInetQueryRawHeadersCrlf;
using NER::kNerInetQueryStatusCode;
using NER::NerHttpGetClientCertFolder;
using NER::NerHttpSetClientCertFolder;
using NER::NerHttpSetInetLastError;
using NER::NerHttpSetWinInetError;
