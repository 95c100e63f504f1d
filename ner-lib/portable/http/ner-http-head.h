// The HTTP/1.x head grammar shared by the client and the servers of the system: a head read
// line by line into a header map (vHttpRecvHeader; the socket's RecvResponseHead and
// RecvRequestHead add the status-line and request-line checks), the same over a head held in a
// text (vHttpParseStringHeaders), a resumable scan of a response head still in the socket's
// receive buffer (PeekResponseHead, with the peek state below), the writers of a response head
// and of one chunk, whole bodies into memory (the socket's members are declared in
// ner-socket.h and defined here), Content-Range and range texts, and two header-text helpers.
//
// Limits of every reader: a line of at most 32768 characters, a line ends with LF or CR LF, no
// NUL byte anywhere in a head, at most 99 header lines after the first; Content-Length is
// decimal digits (then blanks) within the signed 64-bit range; "Transfer-Encoding: chunked"
// wins over a length. A malformed head fails with kind 9, a stream that ends inside a head
// with kind 4, a failed read with the socket's kind. On a server connection a head of more than
// 64 KiB in all fails with kind 9.
//
// Threads: the readers work on the caller's socket and records; nothing is shared.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "platform/types.h"

namespace NER {

class NerHttpHeaderMap;
class NerSocket;

constexpr int kNerHttpMaxLine = 32768;
constexpr int kNerHttpMaxHeaderLines = 99;
// The longest request head a server connection reads, all its lines together.
constexpr int kNerHttpMaxServerHead = 65536;
// The largest body the readers take into memory (one less than 256 MiB).
constexpr int64_t kNerHttpMaxMemoryBody = 268435455;

// What a multiplexing caller keeps per expected response while it watches a non-blocking
// socket: the head scan's place and the body's progress (NerHttpPeekBody).
struct NerHttpPeekState {
    void Reset() { *this = NerHttpPeekState(); }

    int64_t m_n64ContentLen = -1; // from the head: -1 unknown, -2 chunked
    int64_t m_n64BodyLen = 0;     // body bytes that must be present
    uint32_t m_nStatus = 0;
    int32_t m_nPos = 0; // the next byte to look at in the socket's unread data
    bool m_bHeadDone = false;
    bool m_bComplete = false;
    int32_t m_nLineLen = 0;
    bool m_bCrSeen = false;
    int32_t m_nHeaderCount = 0;
    CStringA m_sLineA;
    bool m_bExpectStatusLine = true;
    int64_t m_n64BodySeen = 0;
};

// Reads a head: the first line into sFirstLine, every header into the map except those the
// reader takes itself (content-length, transfer-encoding, connection, proxy-connection, and the
// collected name, given in lower case, whose values go to the list one per line). The content
// length comes out -1 without a header, -2 for chunked. bClose: "close" was asked. bEnd: the
// stream ended (or, on a server connection, failed) before the head's first byte, which is no
// error.
bool vHttpRecvHeader(NerSocket& sock, int64_t& n64ContentLen, NerHttpHeaderMap& headers,
                     CNerList<CStringA>& collected, const char* pszCollectedName, CStringA& sFirstLine,
                     bool& bClose, bool& bEnd, DWORD& eErr, CStringW& sErr);

// What a server answers a head its reader refused for its size: 414 for a request line past
// kNerHttpMaxLine, 431 for a header line past it or a head past kNerHttpMaxServerHead; 0 for any
// other failure.
int32_t NerHttpHeadTooLongStatus(DWORD eErr, const CStringW& sErr);

// The same rules over a whole head in a text (lines end with CR LF or LF; the end of the text
// or an empty line ends the head). Every transfer-encoding makes the length -2; connection
// headers are dropped; every other header, Set-Cookie too, goes to the map. The first line is
// widened into sStatusLine.
bool vHttpParseStringHeaders(const CStringA& sHead, CStringW& sStatusLine, NerHttpHeaderMap& headers,
                             int64_t& n64ContentLen, CStringW& sErr);

// "bytes <from>-<to>/<total>" (units without regard to case); to below from, from or to not
// below total fail. Every failure quotes the value, kind 6. No "/" reads as a total of 0.
bool NerParseContentRange(const CStringA& sValue, int64_t& n64From, int64_t& n64To, int64_t& n64Total,
                          DWORD& eErr, CStringW& sErr);
// "<from>-<to>", each side trimmed of spaces, signed 64-bit decimals; kind 6.
bool NerParseRangeA(const CStringA& sRange, int64_t& n64From, int64_t& n64To, DWORD& eErr, CStringW& sErr);

// Removes from a header text every occurrence of the name text (letter case ignored, anywhere
// in the text) through the end of its line, CR LF included; an occurrence in a last line
// without CR LF cuts the text there. Then trims spaces at both ends.
void NerRemoveHeaderLines(CStringA& sHeaders, const CStringA& sName);
// Removes the trailing run of characters that belong to the set.
void NerTrimRightCharsA(CStringA& sText, const char* pszSet);

} // namespace NER

using NER::kNerHttpMaxHeaderLines;
using NER::kNerHttpMaxLine;
using NER::kNerHttpMaxMemoryBody;
using NER::kNerHttpMaxServerHead;
using NER::NerHttpHeadTooLongStatus;
using NER::NerHttpPeekState;
using NER::NerParseContentRange;
using NER::NerParseRangeA;
using NER::NerRemoveHeaderLines;
using NER::NerTrimRightCharsA;
using NER::vHttpParseStringHeaders;
using NER::vHttpRecvHeader;
