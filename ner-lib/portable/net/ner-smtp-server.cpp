// The SMTP server settings and their Tic and Tix forms.
#include "portable/net/ner-smtp-server.h"

#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-secrets.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

// Saves and loads the mail server settings in a tagged stream form and in a keyed text form, with
// the password protected on the way out and opened on the way back. Both writers protect it before
// their first byte reaches the stream; both readers collect the protected text and open it after
// the end of the record. Values are read straight into the members, so one the input does not name
// keeps what it had.
bool SettingsPassPhrase(CStringW& phrase, DWORD& eErr, CStringW& sErr) {
    if (NerGetInstallSecret(NerInstallSecret::SettingsPassPhrase, phrase, eErr, sErr))
        return true;
    sErr.Insert(0, u"Cannot get the settings pass phrase: ");
    return false;
}

// Writes the one-byte tag, then the string; && skips the string when the tag could not be written.
// The tag has to be the one GetTic maps to the same member.
bool PutTicW(CNerStream& s, char tag, const CStringW& v, DWORD& eErr, CStringW& sErr) {
    return s.PutChar(static_cast<BYTE>(tag), eErr, sErr) && s.PutTicStringW(v, eErr, sErr);
}

} // namespace

bool CNerSmtpServer::Equals(const CNerSmtpServer& o) const {
    return Host == o.Host && Port == o.Port && SecureSSL == o.SecureSSL && StartTls == o.StartTls &&
           UserID == o.UserID && Password == o.Password;
}

CStringW CNerSmtpServer::Dump() const {
    CStringW text;
    text.Format(
        u"m_sHost=%s m_nPort=%d m_bSSL=%d m_bStartTls=%d m_sUserID=%s m_sSenderStr=%s m_sReturnPath=%s", Host,
        Port, SecureSSL ? 1 : 0, StartTls ? 1 : 0, UserID, SenderEmail, ReturnPath);
    return text;
}

bool CNerSmtpServer::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    CStringA sealed;
    // An empty password is sealed like any other, so a complete record carries the tag 'p'. The
    // tag 'e', a plain password GetTic accepts, is not written.
    if (!NerProtectData(Password, false, sealed, eErr, sErr))
        return false;
    return s.PutChar('[', eErr, sErr) && PutTicW(s, 'a', Host, eErr, sErr) &&
           s.PutTicInt32('b', Port, eErr, sErr) && s.PutTicBool('c', SecureSSL, eErr, sErr) &&
           PutTicW(s, 'd', UserID, eErr, sErr) && s.PutChar('p', eErr, sErr) &&
           s.PutTicStringA(sealed, eErr, sErr) && PutTicW(s, 'f', SenderEmail, eErr, sErr) &&
           s.PutTicBool('g', StartTls, eErr, sErr) && PutTicW(s, 'h', ReturnPath, eErr, sErr) &&
           s.PutChar(']', eErr, sErr);
}

bool CNerSmtpServer::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    CStringA sealed;
    // The lambda reads the value that belongs to a tag into its member. The order of the tags does
    // not matter, because the sealed password is only stored here and opened below.
    const bool read = NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        switch (tag) {
        case 'a':
            return NerTixRead(s.GetTicStringW(tag, Host, eErr, sErr));
        case 'b':
            return NerTixRead(s.GetTicInt32(tag, Port, eErr, sErr));
        case 'c':
            return NerTixRead(s.GetTicBool(tag, SecureSSL, eErr, sErr));
        case 'd':
            return NerTixRead(s.GetTicStringW(tag, UserID, eErr, sErr));
        case 'e':
            return NerTixRead(s.GetTicStringW(tag, Password, eErr, sErr));
        case 'f':
            return NerTixRead(s.GetTicStringW(tag, SenderEmail, eErr, sErr));
        case 'g':
            return NerTixRead(s.GetTicBool(tag, StartTls, eErr, sErr));
        case 'h':
            return NerTixRead(s.GetTicStringW(tag, ReturnPath, eErr, sErr));
        case 'p':
            return NerTixRead(s.GetTicStringA(tag, sealed, eErr, sErr));
        default:
            return NerTixKey::Unknown;
        }
    });
    if (!read)
        return false;
    // A plain password from tag 'e' wins over the sealed one, whichever came first. After a failed
    // opening the result is still true, so callers go by it and not by sErr.
    if (Password.IsEmpty() && !sealed.IsEmpty() && !NerUnprotectData(sealed, Password, eErr, sErr)) {
        Password.Empty();
        NerMainLog().Printf(u"CNerSmtpServer: cannot decrypt password: %s\n", sErr);
    }
    return true;
}

bool CNerSmtpServer::PutTix(CNerStream& s, bool bWriteAll, int nIndent, DWORD& eErr, CStringW& sErr) const {
    CStringA encrypted;
    // Without a password no pass phrase is fetched, so such a record can be written even where the
    // secret cannot be had.
    if (!Password.IsEmpty()) {
        CStringW phrase;
        if (!SettingsPassPhrase(phrase, eErr, sErr))
            return false;
        if (!KrEncryptString(Password, phrase, encrypted, sErr)) {
            eErr = kNerErrKindGeneral;
            return false;
        }
    }
    // A value that is left out counts as success, which keeps the && chain below going: with
    // bWriteAll false and an empty UserID nothing is written and the next member follows.
    auto text = [&](const char* key, const CStringW& v) {
        return (!bWriteAll && v.IsEmpty()) || s.PutTixStringW(key, nIndent, v, eErr, sErr);
    };
    auto flag = [&](const char* key, bool v) {
        return (!bWriteAll && !v) ||
               (s.PutTixBool(key, nIndent, v, eErr, sErr) && s.PutChar('\n', eErr, sErr));
    };
    return s.PutString("<SmtpServer>\n", eErr, sErr) && text("Host", Host) &&
           ((!bWriteAll && Port == 0) || s.PutTixInt32("Port", nIndent, Port, eErr, sErr)) &&
           text("UserID", UserID) &&
           ((!bWriteAll && encrypted.IsEmpty()) ||
            s.PutTixStringA("PasswordEncrd", nIndent, encrypted, eErr, sErr)) &&
           flag("SecureSSL", SecureSSL) && flag("StartTls", StartTls) && text("SenderEmail", SenderEmail) &&
           text("ReturnPath", ReturnPath) && s.PutString("</SmtpServer>\n", eErr, sErr);
}

bool CNerSmtpServer::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.GetTixObjectPrefix("SmtpServer", eErr, sErr))
        return false;
    CStringA encrypted;
    for (;;) {
        CStringA key;
        bool quoted = false;
        if (!s.GetTixToken(key, quoted, eErr, sErr))
            return false;
        // A quoted string is not accepted as a key even when its text is one: "Host" in quotes at
        // this place ends the read with an error.
        if (quoted) {
            eErr = kNerErrKindGeneral;
            sErr = u"string where token expected";
            return false;
        }
        if (key == "</SmtpServer>")
            break;
        bool ok;
        // The keys may come in any order. An unknown one is skipped together with its value, or
        // that value would be taken for the next key.
        if (key == "Host")
            ok = s.GetTixStringW(Host, eErr, sErr);
        else if (key == "UserID")
            ok = s.GetTixStringW(UserID, eErr, sErr);
        else if (key == "Password")
            ok = s.GetTixStringW(Password, eErr, sErr);
        else if (key == "SenderEmail")
            ok = s.GetTixStringW(SenderEmail, eErr, sErr);
        else if (key == "ReturnPath")
            ok = s.GetTixStringW(ReturnPath, eErr, sErr);
        else if (key == "PasswordEncrd")
            ok = s.GetTixStringA(encrypted, eErr, sErr);
        else if (key == "Port")
            ok = s.GetTixInt32(Port, eErr, sErr);
        else if (key == "SecureSSL")
            ok = s.GetTixBool(key, SecureSSL, eErr, sErr);
        else if (key == "StartTls")
            ok = s.GetTixBool(key, StartTls, eErr, sErr);
        else
            ok = s.SkipTixValue(key, eErr, sErr);
        if (!ok)
            return false;
    }
    // Done after the loop, since a plain "Password" may follow the encrypted one and takes
    // precedence.
    if (Password.IsEmpty() && !encrypted.IsEmpty()) {
        CStringW phrase;
        if (!SettingsPassPhrase(phrase, eErr, sErr))
            return false;
        if (!KrDecryptStringW(encrypted, phrase, Password, sErr)) {
            eErr = kNerErrKindGeneral;
            Password.Empty();
            return false;
        }
    }
    return true;
}

} // namespace NER
