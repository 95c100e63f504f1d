#include "windows/system/NerMapi.h"

#include <cstdlib>

#include "windows/system/NerFile.h"
#include "portable/system/ner-path.h"
#include "platform/errors.h"

namespace NER {

namespace {

CStringW MailProgram() {
    const char* name = std::getenv("KR_MAIL_PROGRAM");
    return NerPathFromNative(name && *name ? name : "xdg-email");
}

} // namespace

CStringW NerMapiRecipientAddress(const CStringW& sTo) {
    if (sTo.Find(u":") >= 0)
        return sTo;
    return CStringW(u"SMTP:") + sTo;
}

bool NerBuildMailArguments(const NerMapiMail& mail, CNerArray<CStringW>& args, CStringW& sErr) {
    args.RemoveAll();
    args.Add(MailProgram());
    args.Add(u"--utf8");
    if (!mail.m_sSubject.IsEmpty()) {
        args.Add(u"--subject");
        args.Add(mail.m_sSubject);
    }
    if (!mail.m_sBody.IsEmpty()) {
        args.Add(u"--body");
        args.Add(mail.m_sBody);
    }
    for (size_t i = 0; i < mail.m_attachments.GetCount(); ++i) {
        args.Add(u"--attach");
        args.Add(mail.m_attachments[i]);
    }
    if (!mail.m_sTo.IsEmpty()) {
        // Only a bare address, after --to: a mailto: link (or "?" fields after an address)
        // would let the recipient's text add attachments or hidden recipients of its own. The
        // mail system's "SMTP:" form is the bare address.
        CStringW address = NerMapiRecipientAddress(mail.m_sTo);
        if (address.StartsWithNoCase(u"SMTP:"))
            address = address.Mid(5);
        if (address.IsEmpty() || address[0] == u'-' || address.Find(u":") >= 0 || address.Find(u"?") >= 0) {
            sErr.Format(u"Cannot send email: '%s' is not a mail address", mail.m_sTo);
            args.RemoveAll();
            return false;
        }
        args.Add(u"--to");
        args.Add(address);
    }
    return true;
}

bool NerSendMailViaMapi(const NerMapiMail& mail, CStringW& sErr) {
    CNerArray<CStringW> args;
    if (!NerBuildMailArguments(mail, args, sErr))
        return false;
    DWORD exitCode = 0;
    CStringW runErr;
    if (!NerRunProgramAndWait(args, exitCode, runErr)) {
        // A missing mail program is the sender the mail system lacks; one that is there but
        // cannot be started or waited for also says why.
        sErr = u"Cannot find email sender";
        if (exitCode != ERROR_FILE_NOT_FOUND)
            sErr += CStringW(u": ") + runErr;
        return false;
    }
    if (exitCode != 0) {
        // xdg-email has no exit code for a cancelled compose window, so every code but 0 is a
        // failure.
        sErr.Format(u"Cannot send email, MAPI error %d", static_cast<int>(exitCode));
        return false;
    }
    return true;
}

} // namespace NER
