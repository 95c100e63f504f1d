#include "NerMapi.h"

#include <cstdlib>

#include "NerFile.h"
#include "ner-path.h"
#include "platform/errors.h"

namespace NER {

namespace {

CStringW MailProgram() {
    const char* name = std::getenv("KR_MAIL_PROGRAM");
    return NerPathFromNative(name && *name ? name : "xdg-email");
}

// What each exit code of the mail program says went wrong.
const char16_t* ExitMeaning(DWORD code) {
    switch (code) {
    case 1:
        return u"the mail program did not accept its arguments";
    case 2:
        return u"an attached file does not exist";
    case 3:
        return u"a program the mail program needs is not installed";
    case 4:
        return u"the mail program failed";
    case 5:
        return u"an attached file cannot be read";
    default:
        return u"the mail program failed";
    }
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
        // The mail program names its recipients plainly or as a mailto: link; the mail
        // system's "SMTP:" form is the plain address.
        CStringW address = NerMapiRecipientAddress(mail.m_sTo);
        if (address.StartsWithNoCase(u"SMTP:"))
            address = address.Mid(5);
        if (address.IsEmpty() || address[0] == u'-') {
            sErr.Format(u"Cannot send email: '%s' is not a mail address", mail.m_sTo);
            args.RemoveAll();
            return false;
        }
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
        if (exitCode == ERROR_FILE_NOT_FOUND)
            sErr.Format(u"Cannot send email: the mail program '%s' is not installed", args[0]);
        else
            sErr.Format(u"Cannot send email: cannot start the mail program '%s': %s", args[0], runErr);
        return false;
    }
    if (exitCode != 0) {
        sErr.Format(u"Cannot send email, mail program error %d: %s", static_cast<int>(exitCode),
                    ExitMeaning(exitCode));
        return false;
    }
    return true;
}

} // namespace NER
