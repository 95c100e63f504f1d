// The support ticket: the diagnostic zip (the system text and the recent log files of the
// profile folders this machine's programs used) sent to the support server, whose answer is the
// address of the ticket page, which then opens in the user's browser.
//
// Where things live on Linux: only root writes the machine's record of profile folders, so the
// running program's own profile is always among the zip's folders. The support server is an
// installation setting without a built-in host (KrServiceDefault's row SupportServer); without
// it the zip is still written, so that the user can send it by mail, and the ticket fails
// saying which setting names the server. The upload goes over HTTPS with a verified
// certificate only (NerCrashUpload). The server's answer is outside input: only a web address
// (http or https) is opened, with the opener.
//
// Threads: the UI thread, with the progress window up.
#pragma once

#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

class CProgressDlg;

// Writes the zip at the path, uploads it and opens the ticket page, telling the steps in the
// progress window's text (pProgress may be null). False with the first failure's text; a
// failure to read the machine's profile list alone does not stop the ticket, but its text stays
// in sErr when nothing fails later.
bool KrSendSupportTicket(const CStringW& sZipPath, CProgressDlg* pProgress, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrSendSupportTicket;
