// The small services every socket operation of the network library rests on: the one-time
// start-up of the socket layer, the error text and kind of a failed socket call ("[op where]:
// message", by the socket error numbers), the error kinds the network library sets, and two
// text helpers of the file-system backends.
//
// On Linux the sockets need no start-up; NerSocketsStartup keeps its flag and makes SIGPIPE
// ignored for the whole process, so that a write to a connection its peer has closed fails
// with an error instead of ending the program (platform/spawn resets it for child programs).
//
// Threads: the start-up flag is set during program start, before connection threads run (the
// flag is atomic all the same); the other functions keep no state.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Error kinds of the network library besides those of portable/system/ner-error.h.
constexpr DWORD kNerErrKindProxyAuth = 1;       // proxy authentication impossible or refused
constexpr DWORD kNerErrKindServerAuth = 2;      // server authentication, client certificate
constexpr DWORD kNerErrKindOneTimePassword = 3; // the server asks for a one-time password
constexpr DWORD kNerErrKindCertificate = 5;     // the server's certificate or name check failed
constexpr DWORD kNerErrKindNoHandles = 10;      // no more socket handles
constexpr DWORD kNerErrKindTlsNoMemory = 11;    // no memory for a TLS object
constexpr DWORD kNerErrKindRepeatExchange = 12; // the exchange must be repeated

// Starts the socket layer once per process; always true on Linux.
bool NerSocketsStartup(DWORD& eErr, CStringW& sErr);
// Clears the flag when it was set; always true on Linux.
bool NerSocketsCleanup(CStringW& sErr);
bool NerSocketsStarted();

// The message of a socket error number, or null when the table has none.
const char* NerSocketErrorMessage(DWORD code);
// The message of a name-resolution number, or null when the table has none.
const char* NerGetAddrInfoErrorMessage(DWORD code);
// 10 for 10024 (no more descriptors), 6 for 10022 and 10009, 4 for every other number.
DWORD NerSocketErrorKind(DWORD code);

// Fills the text "[<op> <where>]: <message>" ("Socket Error <n>" for a number the table does not
// hold) and the kind, and returns false, so callers return it directly. The handle is not used.
bool NerSocketErrorText(DWORD code, int hSocket, const char* op, const CStringW& where, DWORD& eErr,
                        CStringW& sErr);
// The same for the errno a socket call left.
bool NerSocketErrnoText(int err, const char* op, const CStringW& where, DWORD& eErr, CStringW& sErr);
// The text of a failed name resolution: the table's message (or "getaddrinfo error <n>"), then
// "; name=<host>; port=<port>"; kind 4.
bool NerGetAddrInfoErrorText(DWORD code, const CStringA& host, const CStringA& port, DWORD& eErr,
                             CStringW& sErr);

// The text before the last occurrence of ch, or the whole text when it does not occur.
CStringW NerTextBeforeLast(const CStringW& text, char16_t ch);
// True, with the text without the suffix in rest, when text ends with the suffix compared
// without regard to ASCII case; false, rest untouched, otherwise.
bool NerStripSuffixNoCase(const CStringA& text, const CStringA& suffix, CStringA& rest);

} // namespace NER

using NER::kNerErrKindCertificate;
using NER::kNerErrKindNoHandles;
using NER::kNerErrKindOneTimePassword;
using NER::kNerErrKindProxyAuth;
using NER::kNerErrKindRepeatExchange;
using NER::kNerErrKindServerAuth;
using NER::kNerErrKindTlsNoMemory;
using NER::NerGetAddrInfoErrorMessage;
using NER::NerGetAddrInfoErrorText;
using NER::NerSocketErrnoText;
using NER::NerSocketErrorKind;
using NER::NerSocketErrorMessage;
using NER::NerSocketErrorText;
using NER::NerSocketsCleanup;
using NER::NerSocketsStarted;
using NER::NerSocketsStartup;
using NER::NerStripSuffixNoCase;
using NER::NerTextBeforeLast;
