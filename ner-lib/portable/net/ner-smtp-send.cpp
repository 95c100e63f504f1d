// NerSmtpSendMail: one SMTP dialogue on a socket of its own (TLS from the start or
// after STARTTLS), AUTH LOGIN when a login name is set, one RCPT per recipient, the message as a
// plain text or as multipart/mixed with its attachments, QUIT.
//
// The body and the attachments go quoted-printable with folded lines: the body of a job mail is
// the start of its log, whose lines may be far longer than the 998 bytes an SMTP line may have.
//
// Nothing a caller or the settings hand in reaches the wire unchecked: a CR, LF or NUL could
// end a command or a header line and start one of the caller's choosing, and an angle bracket
// in an address could add parameters to MAIL FROM or RCPT TO.
#include <ctime>

#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-email.h"
#include "portable/net/ner-mime.h"
#include "portable/net/ner-reply-reader.h"
#include "portable/net/ner-smtp-send.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

constexpr int kConnectAttempts = 2;

bool HasBreakOrNul(const CStringA& text) {
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0')
            return true;
    return false;
}

bool HasBreakOrNul(const CStringW& text) {
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] == u'\r' || text[i] == u'\n' || text[i] == u'\0')
            return true;
    return false;
}

bool HasAngle(const CStringW& text) {
    return text.FindChar(u'<') >= 0 || text.FindChar(u'>') >= 0;
}

// Narrow as the settings' texts go on the wire: units below 256 as bytes, others as '?'.
CStringA Narrow(const CStringW& text) {
    return CStringA(text.GetString());
}

// Every CR LF, then every LF, becomes CR LF.
CStringA UniformLineEnds(CStringA text) {
    text.Replace("\r\n", "\n");
    text.Replace("\n", "\r\n");
    return text;
}

CStringA WithoutBreaks(CStringA text) {
    text.Replace("\r", "");
    text.Replace("\n", "");
    text.Remove('\0');
    return text;
}

// One SMTP dialogue.
class SmtpSession {
public:
    SmtpSession(DWORD& eErr, CStringW& sErr) : m_eErr(eErr), m_sErr(sErr) {}

    NerSocket m_sock;

    // Sends the line; a failure gets the prefix (when given) before the socket's text.
    bool Send(const CStringA& line, const char16_t* pszPrefix) {
        if (m_sock.SendLine(line, m_eErr, m_sErr))
            return true;
        if (pszPrefix != nullptr)
            m_sErr.Insert(0, pszPrefix);
        return false;
    }
    // Reads a reply and expects the code; otherwise the prefix, the reply's text and the kind.
    bool Expect(int nCode, const char16_t* pszRefused, DWORD eKind, const char16_t* pszRecvPrefix = nullptr) {
        if (!NerRecvReply(m_sock, m_nCode, m_sReply, m_eErr, m_sErr)) {
            if (pszRecvPrefix != nullptr)
                m_sErr.Insert(0, pszRecvPrefix);
            return false;
        }
        if (m_nCode == nCode)
            return true;
        return NerFail(m_eErr, m_sErr, eKind, CStringW(pszRefused) + NerUtf8ToWide(m_sReply));
    }
    bool Ehlo(const CStringA& sName) {
        return Send("EHLO " + sName, u"send EHLO: ") &&
               Expect(250, u"EHLO rejected: ", kNerErrKindBadData, u"recv EHLO: ");
    }

    int m_nCode = 0;
    CStringA m_sReply;

private:
    DWORD& m_eErr;
    CStringW& m_sErr;
};

} // namespace

bool NerSmtpSendMail(CNerSmtpServer& server, const CStringA& sRecipients, const CStringA& sBody,
                     const CStringA& sSubject, const CNerArray<CStringW>& attachments,
                     ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    const CStringW& Host = server.Host;
    const int32_t Port = server.Port;
    const CStringW& SenderEmail = server.SenderEmail;
    const CStringW& ReturnPath = server.ReturnPath;
    const CStringW& UserID = server.UserID;
    const CStringW& Password = server.Password;
    const bool SecureSSL = server.SecureSSL, StartTls = server.StartTls;
    const CStringA host = Narrow(Host);
    const int port = Port & 0xFFFF;
    if (host.IsEmpty() || port == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"SMTP server is not specified, set it up in Tools -> Program Options -> Connect");
    if (sRecipients.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Recipient Email address cannot be empty");
    if (SenderEmail.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Sender Email address cannot be empty");

    // Everything that goes into a command or a header is checked before the first byte is sent.
    const CStringW recipients = NerUtf8ToWide(sRecipients);
    if (HasBreakOrNul(sRecipients) || HasAngle(recipients))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Recipient Email address cannot contain CR, LF, NUL, '<' or '>': " + recipients);
    CStringW displayName, address;
    NerSplitEmailAddress(SenderEmail, displayName, address);
    if (displayName.IsEmpty())
        displayName = address;
    CStringW returnPath = address;
    if (!ReturnPath.IsEmpty()) {
        CStringW ignored;
        NerSplitEmailAddress(ReturnPath, ignored, returnPath);
    }
    if (HasBreakOrNul(SenderEmail) || HasBreakOrNul(ReturnPath) || HasAngle(address) ||
        HasAngle(returnPath) || displayName.FindChar(u'"') >= 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Sender Email address cannot contain CR, LF, NUL or stray '<', '>' or '\"': " +
                           SenderEmail);
    if (HasBreakOrNul(UserID) || HasBreakOrNul(Password))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"SMTP login name or password cannot contain CR, LF or NUL");
    const CStringA name = NerWideToUtf8(NerGetComputerName());
    if (HasBreakOrNul(name) || name.FindChar(' ') >= 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"The computer name cannot be sent in EHLO: " + NerUtf8ToWide(name));
    CNerArray<CStringA> fileNames;
    for (size_t i = 0; i < attachments.GetCount(); ++i) {
        CStringW fileName;
        NerGetFileName(fileName, attachments[i]);
        const CStringA utf8 = NerWideToUtf8(fileName);
        if (HasBreakOrNul(utf8) || utf8.FindChar('"') >= 0)
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"An attachment's file name cannot contain CR, LF, NUL or '\"': " + fileName);
        fileNames.Add(utf8);
    }

    SmtpSession s(eErr, sErr);
    if (!s.m_sock.ConnectWithRetries(host, port, SecureSSL, false, kNerTlsDefaultFlags, kConnectAttempts, 0,
                                     0, 0, pProgress, eErr, sErr))
        return false;
    if (!s.Expect(220, u"not welcome: ", kNerErrKindServerAuth))
        return false;
    server.Greeting = s.m_sReply;
    if (!s.Ehlo(name))
        return false;
    if (StartTls) {
        if (!s.Send("STARTTLS", u"send STARTTLS: ") ||
            !s.Expect(220, u"STARTTLS rejected: ", kNerErrKindBadData, u"recv STARTTLS: "))
            return false;
        if (!s.m_sock.StartClientTls(host, CStringW(), kNerTlsDefaultFlags, eErr, sErr))
            return false;
        if (!s.Ehlo(name))
            return false;
    }
    if (!UserID.IsEmpty()) {
        if (!s.Send("AUTH LOGIN", nullptr) ||
            !s.Expect(334, u"AUTH LOGIN rejected: ", kNerErrKindServerAuth) ||
            !s.Send(NerBase64Encode(Narrow(UserID)), nullptr) ||
            !s.Expect(334, u"AUTH LOGIN rejected: ", kNerErrKindServerAuth) ||
            !s.Send(NerBase64Encode(Narrow(Password)), nullptr) ||
            !s.Expect(235, u"not authenticated: ", kNerErrKindServerAuth))
            return false;
    }
    if (!s.Send("MAIL FROM: <" + Narrow(returnPath) + ">", nullptr) ||
        !s.Expect(250, u"sender rejected: ", kNerErrKindBadData))
        return false;
    int at = 0;
    for (;;) {
        CStringA piece = sRecipients.Tokenize(";,", at);
        if (at < 0)
            break;
        piece.Trim();
        if (!s.Send("RCPT TO: <" + piece + ">", nullptr) ||
            !s.Expect(250, u"bad recipient: ", kNerErrKindBadData))
            return false;
    }
    if (!s.Send("DATA", nullptr) || !s.Expect(354, u"bad data reply: ", kNerErrKindBadData))
        return false;

    CStringA head;
    head.Format("Message-ID: <%s@%s>\r\n", CStringA(NerNewGuidText().GetString()), name);
    head.AppendFormat("From: \"%S\" <%S>\r\n", displayName, address);
    head.AppendFormat("To: <%s>\r\n", sRecipients);
    CStringW date;
    NerFormatTimeUtc(static_cast<int64_t>(std::time(nullptr)), date, u"%d %b %Y %H:%M:%S +0000");
    head.AppendFormat("Date: %S\r\n", date);
    head.AppendFormat("Subject: %s\r\n", WithoutBreaks(sSubject));

    NerSmtpDataWriter data(s.m_sock);
    if (attachments.GetCount() == 0) {
        if (!sBody.IsEmpty())
            head +=
                "Content-type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n";
        head += "\r\n";
        if (!data.Write(head, eErr, sErr) || !data.Write(NerQpEncode(UniformLineEnds(sBody)), eErr, sErr))
            return false;
    } else {
        CStringA boundary;
        NerMakeMimeBoundary(boundary);
        head.AppendFormat("Content-type: multipart/mixed; boundary=\"%s\"\r\n\r\n", boundary);
        if (!data.Write(head, eErr, sErr) ||
            !NerSmtpSendQpTextPart(data, boundary, "text/plain; charset=UTF-8", CStringA(),
                                   UniformLineEnds(sBody), eErr, sErr))
            return false;
        for (size_t i = 0; i < attachments.GetCount(); ++i) {
            CStringA disposition;
            disposition.Format("attachment; filename=\"%s\"", fileNames[i]);
            if (!NerSmtpSendQpFilePart(data, boundary, "text/plain; charset=UTF-8", disposition,
                                       attachments[i], eErr, sErr))
                return false;
        }
        if (!data.Write("--" + boundary + "--", eErr, sErr))
            return false;
    }
    if (!data.End(eErr, sErr) || !s.Expect(250, u"bad body submit: ", kNerErrKindBadData))
        return false;

    // The server has the message: what QUIT meets from here on cannot unsend it.
    DWORD eQuit = 0;
    CStringW sQuit;
    int code = 0;
    CStringA reply;
    if (!s.m_sock.SendLine("QUIT", eQuit, sQuit) || !NerRecvReply(s.m_sock, code, reply, eQuit, sQuit))
        NerMainLog().Printf(u"NerSmtpSendMail: the message was accepted, QUIT failed: %s\n", sQuit);
    s.m_sock.Close(false);
    return true;
}

} // namespace NER
