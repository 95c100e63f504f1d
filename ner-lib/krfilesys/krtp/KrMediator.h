// Where the mediator service is and how this installation may talk to it: its host, its port
// (443 unless set), the CA file that its certificate must chain to, and the HTTP credentials of
// the account-creation request. They are installation settings, values of the machine hive's
// key "Software\Nerin Systems\Korvelan" (the key of AccountFilePassPhrase):
//
//   KrMediatorHost            text, the host name; without it no request is ever sent
//   KrMediatorPort            number, 443 when absent or 0
//   KrMediatorUdpPort         number, the port of the receivers' datagrams, 1333 when absent or 0
//   KrMediatorCaFile          text, a PEM file of the roots to trust for the mediator alone;
//                             empty: the system's roots
//   KrMediatorCreateUser      text
//   KrMediatorCreatePassword  the password protected for the whole machine (Base64)
//
// None has a built-in value: an installation that sets no host makes no request to any
// mediator, and one that sets no creation credentials cannot create accounts.
//
// The common request procedure lives here too: fresh parameters for the mediator's URL with the
// request path, one transaction on a fresh connection, closed afterwards, and the server's own
// error report taken from a failed reply.
//
// Threads: free functions; the hive is read on every call, so a changed setting counts from the
// next request.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

struct KrMediatorSettings {
    CStringA m_sHostA;
    int32_t m_nPort = 443;
    int32_t m_nUdpPort = 1333;
    CStringW m_sCaFile;
    // The forwarder that receivers ask for waiting sessions while the mediator is silent
    // (krtps: TLS, its certificate checked against the CA file); no host, no asking.
    CStringA m_sDefaultForwarderA;
    int32_t m_nDefaultForwarderPort = 443;
    CStringW m_sCreateUser;
    CStringW m_sCreatePassword; // clear, memory only
};

// The settings as the hive holds them. False, kind 6, with "The mediator is not configured: the
// installation sets no KrMediatorHost" when there is no host (the other values are read all
// the same), or with the reason when the port is out of range. A creation password that cannot
// be unprotected is left empty and said in the log.
bool KrGetMediatorSettings(KrMediatorSettings& settings, DWORD& eErr, CStringW& sErr);
// Writes every value (the password protected for the machine; empty values are removed). For
// the installation and the tests.
bool KrSetMediatorSettings(const KrMediatorSettings& settings, DWORD& eErr, CStringW& sErr);

// The parameters of one request to the mediator: HTTPS to its host and port with the path,
// its CA file, certificate errors never ignored, the program's proxy, the HTTP client's
// default time-outs, and the given credentials (empty for none).
void KrMediatorConnParams(const KrMediatorSettings& settings, const char* pszPathA, const CStringW& sUser,
                          const CStringW& sPassword, NerHttpConnParams& params);

// One whole request: the settings read (no host: that failure, nothing sent), the transaction
// run once on a fresh connection that is closed afterwards. On a failed reply the text and kind
// become the server's own ("server: " + its "reason" header, its "x-ner-err" kind). The
// transaction keeps the reply for the caller.
bool KrMediatorRequest(const char* pszPathA, const CStringW& sUser, const CStringW& sPassword,
                       NerHttpTxn& txn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);

// The three device header lines of this installation ("fr-device-id", "fr-computer",
// "fr-device-descr"), each left out when empty.
void KrAppendDeviceHeaders(CStringA& sHeadersA);

} // namespace NER

using NER::KrAppendDeviceHeaders;
using NER::KrGetMediatorSettings;
using NER::KrMediatorConnParams;
using NER::KrMediatorRequest;
using NER::KrMediatorSettings;
using NER::KrSetMediatorSettings;
