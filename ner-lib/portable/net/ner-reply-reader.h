// The reader of numbered replies ("250-first", "250 last") of line dialogues: the SMTP sender
// reads its server with it, and the FTP client its control connection.
//
// Threads: free functions over the caller's socket.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerSocket;

// The line loop: lines shorter than 4 characters are skipped, a line "NNN-" goes on, "NNN " ends
// the reply, a line without a code is added to the text whole; texts are joined by LF. A 421
// ends with false, kind 4 and "FTP Server Says: " + the text. bClosed: the peer closed first.
// A line longer than 8 KiB, or a reply of more than 1000 lines, fails with kind 9.
bool NerRecvReplyLines(NerSocket& sock, int& nCode, CStringA& sText, bool& bClosed, DWORD& eErr,
                       CStringW& sErr);
// One whole reply; a connection closed before it ends is "socket closed while reading reply",
// kind 4.
bool NerRecvReply(NerSocket& sock, int& nCode, CStringA& sText, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::NerRecvReply;
using NER::NerRecvReplyLines;
