// Sending one notification mail through the SMTP server of a CNerSmtpServer record.
//
// Threads: a blocking call on the caller's thread with a socket of its own; the record is only
// read, except its Greeting, which the call sets.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/net/ner-smtp-server.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// The record's SendMail: recipients separated by ';' or ',', a UTF-8 body and subject, files
// attached quoted-printable. True once the server accepted the message (a QUIT that fails after
// it is only logged). Every argument and header is checked before anything is sent: CR, LF or
// NUL in any of them, or '<' or '>' in a recipient or address, fail with kind 6. The progress
// sink (may be null) is asked for stops while the socket waits.
bool NerSmtpSendMail(CNerSmtpServer& server, const CStringA& sRecipients, const CStringA& sBody,
                     const CStringA& sSubject, const CNerArray<CStringW>& attachments,
                     ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::NerSmtpSendMail;
