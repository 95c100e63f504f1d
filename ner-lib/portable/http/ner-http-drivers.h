// The entry points through which the rest of the system makes an HTTP request without keeping
// a connection itself: one transaction for a URL on a given connection or on one made for the
// call, the same with the second transport as a fallback, the proxy test request, and the
// response helpers the callers share (the server's own error report, the Passport login).
//
// A "file://" URL is read from the local disk only when the caller asks for it (the proxy
// auto-config download does); for every other caller it is a bad URL, so a URL that came from a
// server or a settings file can never make the program read a local file and hand it on.
//
// The Passport login goes to an outside login service whose nexus host is a setting, empty by
// default: until the program sets one, a server's Passport challenge is refused (kind 2) and no
// request leaves the machine for it.
//
// Threads: the functions run on their caller's thread with the caller's records; the Passport
// nexus setting is read and written under a lock.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class NerHttpAuthSchemes;

// How much of a local file a "file://" URL yields.
constexpr uint32_t kNerHttpFileUrlMaxBytes = 32768;

// Runs the request half of txn for params.m_sUrl on conn: host, port and TLS of the parameters
// come from the URL, the target is its path and extra part ("/" at least). The connection is
// closed before returning. With bAllowFileUrl a "file://" URL names an absolute local path whose
// first 32768 bytes become the body; without it such a URL fails as "bad URL: " (kind 6).
bool NerHttpDoTxn(NerHttpTxn& txn, NerHttpConnParams& params, NerHttpConnection& conn,
                  ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr, bool bAllowFileUrl = false);
// NerHttpDoTxn on a connection made for the call.
bool NerHttpDoTxnAndClose(NerHttpTxn& txn, NerHttpConnParams& params, ICopyProgress* pProgress, DWORD& eErr,
                          CStringW& sErr, bool bAllowFileUrl = false);
// The same with the parameters' connect attempts and first connect time-out (seconds) set.
bool NerHttpDoTxnAndCloseEx(NerHttpTxn& txn, NerHttpConnParams& params, int32_t nConnectAttempts,
                            int32_t nConnectTimeout, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
// The own sockets first, then the second transport; m_bUseWinInet stays set when the first
// attempt failed. When both fail: the first kind, and the first text + "; WinInet: " + the
// second.
bool DoNerHttpTxnAndCloseTryBoth(NerHttpTxn& txn, NerHttpConnParams& params, ICopyProgress* pProgress,
                                 DWORD& eErr, CStringW& sErr);
// Connects with the parameters and GETs the target; the connection is left open for the caller.
bool DoNerHttpTestTxn(NerHttpConnParams& params, NerHttpConnection& conn, const CStringA& sTargetA,
                      ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);

// After a failed exchange with the system's own servers: their "reason" header becomes the text
// ("server: " + reason) and their "x-ner-err" header the kind (6, 4, 1 and 13 become 9, a value
// that is not a number 9). Nothing changes when the kind is 3 on entry.
void NerHttpApplyServerError(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);

// --- Passport 1.4 ---------------------------------------------------------------------------------

// The login service's nexus host ("host" or "host:port"); empty (the default) turns the login off.
void NerHttpSetPassportNexus(const CStringA& sHostA);
CStringA NerHttpGetPassportNexus();

// The login URL in a "passporturls" header: "https://" and the text from the first "=" after
// "DALogin" to the next "," (or the end). No DALogin or no "=" after it: kind 9.
bool NerHttpPassportLoginUrl(const CStringA& sPassportUrlsA, CStringA& sUrlA, DWORD& eErr, CStringW& sErr);
// The sign-in line of the second request, the credentials URL-escaped from UTF-8, the other
// values taken from the challenge's "passport1.4" parameters.
CStringA NerHttpPassportSignInLine(const NerHttpAuthSchemes& challenge, const CStringW& sUserId,
                                   const CStringW& sPasswd, const CStringA& sVerbA, const CStringA& sUrlA);
// The Authorization line from the login service's "authentication-info" value: the tail from
// "from-PP" on, which must have at least 20 characters.
bool NerHttpPassportAuthLine(const CStringA& sAuthInfoA, CStringA& sLineA, DWORD& eErr, CStringW& sErr);
// The whole login for a challenged request: nexus, login service, Authorization line.
bool NerHttpPassportAuth(CStringA& sLineA, const NerHttpAuthSchemes& challenge, bool bUseProxy,
                         const CStringW& sUserId, const CStringW& sPasswd, const NerHttpTxn& challenged,
                         const CStringA& sChallengedUrlA, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::DoNerHttpTestTxn;
using NER::DoNerHttpTxnAndCloseTryBoth;
using NER::kNerHttpFileUrlMaxBytes;
using NER::NerHttpApplyServerError;
using NER::NerHttpDoTxn;
using NER::NerHttpDoTxnAndClose;
using NER::NerHttpDoTxnAndCloseEx;
using NER::NerHttpGetPassportNexus;
using NER::NerHttpPassportAuth;
using NER::NerHttpPassportAuthLine;
using NER::NerHttpPassportLoginUrl;
using NER::NerHttpPassportSignInLine;
using NER::NerHttpSetPassportNexus;
