// Handing a mail to the user's own mail program, for jobs that mail their log without the
// program's SMTP sender. On Linux the mail program is reached through xdg-email (or the program
// named by $KR_MAIL_PROGRAM), started with an argument vector and never through a shell: the
// subject, the body and each attachment are single arguments whatever they contain. The mail
// program always opens its compose window there, so the no-dialog switch has no effect.
//
// Any thread may call; the call waits until the mail program has taken the mail.
#pragma once

#include "portable/collections/ner-array.h"
#include "portable/base/ner-string.h"

namespace NER {

struct NerMapiMail {
    CStringW m_sTo; // empty for none
    CStringW m_sBody;
    CStringW m_sSubject;
    CNerArray<CStringW> m_attachments; // "/" paths
    bool m_bNoDialog = false;
};

// The recipient's address as the mail system is given it: "SMTP:" in front of an address that
// holds no ":", any other text unchanged.
CStringW NerMapiRecipientAddress(const CStringW& sTo);
// The argument vector for the mail program (its name first); the recipient, a bare address,
// follows "--to". False with a text for a recipient that is not a bare address: one with a
// ":" or "?" (a mailto: link could carry attach= or bcc= fields) or one that begins with "-".
bool NerBuildMailArguments(const NerMapiMail& mail, CNerArray<CStringW>& args, CStringW& sErr);
// True when the mail program took the mail (exit code 0). False with "Cannot find email sender"
// when it is missing (with the reason after a colon when it is there but cannot be started),
// or "Cannot send email, MAPI error %d" with its exit code.
bool NerSendMailViaMapi(const NerMapiMail& mail, CStringW& sErr);

} // namespace NER

using NER::NerBuildMailArguments;
using NER::NerMapiMail;
using NER::NerMapiRecipientAddress;
using NER::NerSendMailViaMapi;
