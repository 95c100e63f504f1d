// Numbered replies.
#include "portable/net/ner-reply-reader.h"

#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A peer that sends an endless reply must not fill the memory: no real reply comes near these.
constexpr int kMaxReplyLineLength = 8192;
constexpr int kMaxReplyLines = 1000;

} // namespace

bool NerRecvReplyLines(NerSocket& sock, int& nCode, CStringA& sText, bool& bClosed, DWORD& eErr,
                       CStringW& sErr) {
    nCode = 0;
    sText.Empty();
    bClosed = false;
    for (int lines = 0;; ++lines) {
        CStringA line;
        if (!sock.RecvLine(line, bClosed, eErr, sErr))
            return false;
        if (bClosed)
            return true;
        if (line.GetLength() > kMaxReplyLineLength)
            return NerFail(eErr, sErr, kNerErrKindBadData, u"reply line too long");
        if (lines >= kMaxReplyLines)
            return NerFail(eErr, sErr, kNerErrKindBadData, u"reply has too many lines");
        if (line.GetLength() < 4)
            continue;
        const bool numbered =
            IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && (line[3] == ' ' || line[3] == '-');
        if (!sText.IsEmpty())
            sText += '\n';
        if (!numbered) {
            sText += line;
            continue;
        }
        nCode = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        sText += line.Mid(4);
        if (nCode == 421)
            return NerFail(eErr, sErr, kNerErrKindNetwork, u"FTP Server Says: " + NerUtf8ToWide(sText));
        if (line[3] == ' ')
            return true;
    }
}

bool NerRecvReply(NerSocket& sock, int& nCode, CStringA& sText, DWORD& eErr, CStringW& sErr) {
    bool bClosed = false;
    if (!NerRecvReplyLines(sock, nCode, sText, bClosed, eErr, sErr))
        return false;
    if (bClosed)
        return NerFail(eErr, sErr, kNerErrKindNetwork, u"socket closed while reading reply");
    return true;
}

} // namespace NER
