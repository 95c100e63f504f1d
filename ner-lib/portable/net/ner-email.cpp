// The e-mail address check and normalisation.
#include "portable/net/ner-email.h"

#include "portable/system/ner-error.h"

namespace NER {

namespace {

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// '+' is the one character allowed here and not in a server name. Bytes from 0x80 up fail the
// ranges whether char is signed or not.
bool IsBoxChar(char c) {
    return IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.' || c == '+';
}

bool IsServerChar(char c) {
    return IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.';
}

// Sets all three outputs together and returns false, so each check can leave in one statement.
bool Fail(const CStringW& text, int pos, int& nPos, DWORD& eErr, CStringW& sErr) {
    nPos = pos;
    eErr = kNerErrKindGeneral;
    sErr = text;
    return false;
}

bool FailChar(const char16_t* format, char c, int pos, int& nPos, DWORD& eErr, CStringW& sErr) {
    CStringW text;
    // Going through unsigned char avoids sign extension: byte 0xE9 is shown as U+00E9, not U+FFE9.
    text.Format(format, static_cast<char16_t>(static_cast<unsigned char>(c)));
    return Fail(text, pos, nPos, eErr, sErr);
}

} // namespace

// The checks run in order and the first that fails decides the report. Their order also protects
// the indexing: the length test comes before s[0], and the server length test before s[at + 1].
bool NerCheckEmailAddress(const CStringA& s, bool bRequireDot, int& nPos, DWORD& eErr, CStringW& sErr) {
    const int n = s.GetLength();
    if (n == 0)
        return Fail(u"Email address cannot be empty", -1, nPos, eErr, sErr);
    if (n < 7)
        return Fail(u"E-mail address is too short", -1, nPos, eErr, sErr);
    const int at = s.FindChar('@');
    if (at < 0)
        return Fail(u"Not a e-mail address", -1, nPos, eErr, sErr);
    const int dots = s.Find("..");
    if (dots >= 0)
        return Fail(u"E-mail address cannot contain '..'", dots, nPos, eErr, sErr);
    // The position reported is that of the first '@', not the extra one.
    if (s.FindChar('@', at + 1) >= 0)
        return Fail(u"E-mail address cannot contain more than one '@'", at, nPos, eErr, sErr);
    // '-' and '_' are accepted at either end.
    auto edge = [](char c) { return c == '+' || c == '.' || c == '@'; };
    if (edge(s[0]))
        return FailChar(u"E-mail address cannot start with '%c'", s[0], 0, nPos, eErr, sErr);
    if (edge(s[n - 1]))
        return FailChar(u"E-mail address cannot end with '%c'", s[n - 1], n - 1, nPos, eErr, sErr);
    if (n - at - 1 < 4)
        return Fail(u"E-mail server name is too short", at + 1, nPos, eErr, sErr);
    if (at > 0 && (s[at - 1] == '+' || s[at - 1] == '.'))
        return FailChar(u"E-mail box name cannot end with '%c'", s[at - 1], at - 1, nPos, eErr, sErr);
    if (s[at + 1] == '.')
        return FailChar(u"E-mail server name cannot begin with '%c'", s[at + 1], at + 1, nPos, eErr, sErr);
    int boxAlnum = 0;
    for (int i = 0; i < at; ++i) {
        if (!IsBoxChar(s[i]))
            return FailChar(
                u"E-mail box name cannot contain character '%c', it can be only a-z A-Z 0-9 _ - @ . +", s[i],
                i, nPos, eErr, sErr);
        boxAlnum += IsAsciiAlnum(s[i]) ? 1 : 0;
    }
    int serverAlnum = 0;
    bool dot = false;
    for (int i = at + 1; i < n; ++i) {
        if (!IsServerChar(s[i]))
            return FailChar(
                u"E-mail server name cannot contain character '%c', it can be only a-z A-Z 0-9 - .", s[i], i,
                nPos, eErr, sErr);
        serverAlnum += IsAsciiAlnum(s[i]) ? 1 : 0;
        dot = dot || s[i] == '.';
    }
    // Reached by names made of punctuation alone, such as "__@abcd".
    if (boxAlnum == 0)
        return Fail(u"E-mail name does not contain letters or digits", -1, nPos, eErr, sErr);
    // "abc@a-.b" fails with 2 letters or digits in the server name. "user@host" passes unless
    // bRequireDot is set.
    if (serverAlnum < 3 || (bRequireDot && !dot))
        return Fail(u"E-mail server name is invalid", -1, nPos, eErr, sErr);
    nPos = -1;
    return true;
}

bool NerIsEmailIdChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' ||
           c == u'@' || c == u'_';
}

void NerNormalizeEmail(CStringW& s) {
    s.Trim();
    s.MakeLower();
    for (int i = 0; i < s.GetLength(); ++i)
        if (!NerIsEmailIdChar(s[i]))
            s.SetAt(i, u'-');
}

// Splits at the first '<'. sText must not be the same object as sName, which is overwritten while
// sText is still needed.
void NerSplitEmailAddress(const CStringW& sText, CStringW& sName, CStringW& sAddress) {
    const int open = sText.FindChar(u'<');
    if (open < 0) {
        sName.Empty();
        sAddress = sText;
        return;
    }
    sName = sText.Left(open);
    sName.Trim();
    sAddress = sText.Mid(open + 1);
    sAddress.Trim();
    int end = sAddress.GetLength();
    while (end > 0 && sAddress[end - 1] == u'>')
        --end;
    sAddress.Truncate(end);
}

} // namespace NER
