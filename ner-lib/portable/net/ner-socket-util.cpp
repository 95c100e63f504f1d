// Socket start-up, the socket and resolver error tables, the error texts.
#include "portable/net/ner-socket-util.h"

#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "portable/system/ner-error.h"
#include "platform/errors.h"

namespace NER {

namespace {

// Turns socket and name-resolution error numbers into the texts and kinds the network library
// reports, and keeps the start-up flag of the process. An errno goes through NerSocketErrnoText,
// which translates it, to NerSocketErrorText, which looks up the message and the kind. Resolver
// numbers take their own path through a second table. The functions that build an error text
// return false, so a caller can end with them. Start-up belongs before the first connection, since
// it also deals with SIGPIPE.
std::atomic<bool> g_bStarted{false};

// The rows point at string literals, so a message handed out stays valid for the life of the
// program and nobody frees it.
struct CodeText {
    DWORD code;
    const char* text;
};

// The first row with the number wins.
const CodeText kSocketErrors[] = {
    {10004, "Interrupted"},
    {10009, "Bad socket descriptor"},
    {10013, "Permission to access socket is denied (need a proxy?)"},
    {10101, "Disconnected"},
    {10014, "Buffer is not in a valid part of user address space"},
    {10022, "Invalid argument"},
    {10024, "No more file descriptors are available"},
    {10035, "Requested operation would block on non-blocking socket"},
    {10036, "Connection on non-blocking socket in progress"},
    {10037, "Already tried to connect on non-blocking socket"},
    {10038, "The decriptor is not socket"},
    {10039, "Destination address is required"},
    {10040, "Message size is larger than maximum supporetd for datagram"},
    {10041, "Wrong protocol for the socket"},
    {10042, "Unknown or unsupported option"},
    {10043, "The specified protocol is not supported"},
    {10044, "The specified socket type is not supported"},
    {10045, "Operation not supported"},
    {10046, "PF not supported (?)"},
    {10047, "Address family not supported"},
    {10048, "Address is already in use"},
    {10049, "Address is not available on remote machine"},
    {10050, "Network subsystem has failed"},
    {10051, "Network is unreachable"},
    {10052, "Connection was dropped"},
    {10053, "Connection was aborted due to timeout or other failure"},
    {10054, "Connection was reset by remote machine"},
    {10055, "No buffers left"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "The socket has been already shutdown"},
    {10059, "Too many refs"},
    {10060, "Time out"},
    {10061, "Connection refused"},
    {10062, "Too many symbolic links while translating the name"},
    {10063, "Name too long"},
    {10064, "Host down"},
    {10065, "Host unreachable"},
    {10091, "Network subsystem not ready"},
    {10092, "WinSock version not supported"},
    {10093, "WinSock is not initialized"},
};

// Kept apart from the socket table because some numbers occur in both with other meanings: 10022
// is "Invalid argument" there and a bad ai_flags value here.
const CodeText kGetAddrInfoErrors[] = {
    {10022, "Invalid value for ai_flags"},
    {11001, "Host not found: Server name is incorrect or No connection to Internet"},
    {11002, "Name Server failed (Try Again)"},
    {11003, "A nonrecoverable failure in name resolution occurred"},
    {10047, "The ai_family member is not supported"},
    {10044, "The ai_socktype member is not supported"},
    {10109, "The pServiceName parameter is not supported for the specified ai_socktype member"},
    {8, "Memory allocation failure"},
};

template <size_t N>
const char* Lookup(const CodeText (&table)[N], DWORD code) {
    for (const CodeText& row : table)
        if (row.code == code)
            return row.text;
    // Null lets the text builders fall back to printing the bare number.
    return nullptr;
}

// A write to a connection whose peer has gone raises SIGPIPE unless the call says otherwise;
// OpenSSL's socket writes do not, so the signal is ignored for the process. A handler the
// program installed itself stays.
void IgnoreSigpipe() {
    struct sigaction current {};
    // A signal that is already ignored also ends here, as does a failed query, which leaves the
    // signal as it was.
    if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace

bool NerSocketsStartup(DWORD& eErr, CStringW& sErr) {
    // A start-up after a cleanup sets the flag again but does not touch the signal a second time.
    // A thread that arrives during the first call waits until it is done.
    static std::once_flag once;
    std::call_once(once, IgnoreSigpipe);
    g_bStarted.store(true);
    return true;
}

bool NerSocketsCleanup(CStringW& sErr) {
    // Takes back the flag alone: SIGPIPE stays ignored.
    g_bStarted.store(false);
    return true;
}

bool NerSocketsStarted() {
    return g_bStarted.load();
}

const char* NerSocketErrorMessage(DWORD code) {
    return Lookup(kSocketErrors, code);
}

const char* NerGetAddrInfoErrorMessage(DWORD code) {
    return Lookup(kGetAddrInfoErrors, code);
}

// The kind steers callers: ConnectWithRetries tries again just for the network kind, so 10061
// (refused) is retried while 10024 (no descriptors) ends the attempts at once.
DWORD NerSocketErrorKind(DWORD code) {
    if (code == WSAEMFILE)
        return kNerErrKindNoHandles;
    if (code == WSAEINVAL || code == WSAEBADF)
        return kNerErrKindGeneral;
    return kNerErrKindNetwork;
}

bool NerSocketErrorText(DWORD code, int hSocket, const char* op, const CStringW& where, DWORD& eErr,
                        CStringW& sErr) {
    // For 10061, "connecting" and "mail.test:25" the result is "[connecting mail.test:25]:
    // Connection refused"; 10200, which has no row, ends in "Socket Error 10200".
    sErr.Format(u"[%S %s]: ", op != nullptr ? op : "", where);
    if (const char* message = NerSocketErrorMessage(code))
        sErr += CStringW(message);
    else
        sErr.AppendFormat(u"Socket Error %d", static_cast<int>(code));
    eErr = NerSocketErrorKind(code);
    return false;
}

bool NerSocketErrnoText(int err, const char* op, const CStringW& where, DWORD& eErr, CStringW& sErr) {
    // The table is keyed by WinSock numbers, so the errno is translated first. Callers must save
    // errno before any other call can change it.
    return NerSocketErrorText(NerErrnoToWin32(err, NerErrnoObject::Socket), -1, op, where, eErr, sErr);
}

bool NerGetAddrInfoErrorText(DWORD code, const CStringA& host, const CStringA& port, DWORD& eErr,
                             CStringW& sErr) {
    // Assigns rather than appends, so an earlier text in sErr is lost; the host and port are added
    // to the new one below.
    if (const char* message = NerGetAddrInfoErrorMessage(code))
        sErr = CStringW(message);
    else
        sErr.Format(u"getaddrinfo error %d", static_cast<int>(code));
    sErr.AppendFormat(u"; name=%S; port=%S", host, port);
    eErr = kNerErrKindNetwork;
    return false;
}

CStringW NerTextBeforeLast(const CStringW& text, char16_t ch) {
    // With '/', "a/b/c" gives "a/b" and "/a" gives an empty text, since a match at index 0 keeps
    // nothing.
    const int at = text.ReverseFind(ch);
    return at < 0 ? text : text.Left(at);
}

bool NerStripSuffixNoCase(const CStringA& text, const CStringA& suffix, CStringA& rest) {
    if (text.GetLength() < suffix.GetLength() || !text.EndsWithNoCase(suffix))
        return false;
    // "REPORT.TXT" with the suffix ".txt" leaves "REPORT"; a text equal to its suffix leaves an
    // empty rest and still counts as a match.
    rest = text.Left(text.GetLength() - suffix.GetLength());
    return true;
}

} // namespace NER
