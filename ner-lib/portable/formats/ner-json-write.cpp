// The writer: a tree back to text through the caller's output.
#include <cstring>

#include "portable/base/ner-chartraits.h"
#include "portable/formats/ner-json-internal.h"
#include "portable/formats/ner-json.h"
#include "portable/system/ner-number.h"

namespace NER {

namespace {

CStringW Indent(int depth) {
    return CStringW(u' ', 3 * depth);
}

// The letter of a character that is written as a backslash and a letter, or 0.
char16_t EscapeLetter(char16_t ch) {
    switch (ch) {
    case u'"':
        return u'"';
    case u'/':
        return u'/';
    case u'\\':
        return u'\\';
    case 8:
        return u'b';
    case 12:
        return u'f';
    case 10:
        return u'n';
    case 13:
        return u'r';
    case 9:
        return u't';
    default:
        return 0;
    }
}

} // namespace

bool CNerJsonValue::Write(INerJsonOutput& out, int depth, CStringW& errText) const {
    if (!m_bParenthesized)
        return WriteBody(out, depth, errText);
    return out.Write(u"(", errText) && WriteBody(out, depth, errText) && out.Write(u")", errText);
}

bool CNerJsonValue::WriteBody(INerJsonOutput& /*out*/, int /*depth*/, CStringW& /*errText*/) const {
    return true;
}

bool CNerJsonString::WriteBody(INerJsonOutput& out, int /*depth*/, CStringW& errText) const {
    if (IsUndefined()) {
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"!IsUndefined()", 1);
        return true;
    }
    CStringW body;
    bool escaped = false;
    bool needsQuotes = false;
    for (int i = 0; i < m_sText.GetLength(); ++i) {
        const char16_t ch = m_sText[i];
        if (i == 0 ? !NerIsAlpha(ch) : !NerIsAlnum(ch))
            needsQuotes = true;
        if (const char16_t letter = EscapeLetter(ch)) {
            body.AppendChar(u'\\');
            body.AppendChar(letter);
            escaped = true;
        } else if (ch == u'<' || ch == u'>' || ch < 32 || (m_bEscapeNonAscii && ch >= 128) ||
                   (ch == m_chQuote && ch != u'"')) {
            // The reader knows no escape letter for the single quote: inside a string opened
            // by one it must travel as a code.
            body.AppendFormat(u"\\u%04X", static_cast<unsigned>(ch));
            escaped = true;
        } else {
            body.AppendChar(ch);
        }
    }
    // A bare text with a backslash in it would not read back as one string.
    if (escaped)
        needsQuotes = true;
    if (!m_bQuoted && !needsQuotes)
        return out.Write(body, errText);
    const CStringW quote(m_chQuote, 1);
    return out.Write(quote + body + quote, errText);
}

bool CNerJsonNumber::WriteBody(INerJsonOutput& out, int /*depth*/, CStringW& errText) const {
    if (IsUndefined()) {
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"!IsUndefined()", 1);
        return true;
    }
    if (m_bDouble)
        return out.Write(NerDoubleToText(m_dValue, 14), errText);
    // The whole 64-bit value: its low 32 bits alone would write a different number.
    CStringW text;
    text.Format(u"%lld", static_cast<long long>(m_nInt64));
    text.TrimLeft(u'0');
    if (text.IsEmpty())
        text = u"0";
    return out.Write(text, errText);
}

bool CNerJsonArray::WriteBody(INerJsonOutput& out, int depth, CStringW& errText) const {
    if (!out.Write(m_bParenthesizedList ? u"( " : u"[ ", errText))
        return false;
    bool first = true;
    for (POSITION pos = m_list.GetHeadPosition(); pos != nullptr;) {
        const CNerJsonValue* element = m_list.GetNext(pos);
        if (!first && !out.Write(u", ", errText))
            return false;
        first = false;
        // An empty slot is written as nothing, which reads back as an elided element.
        if (element != nullptr && !element->Write(out, depth, errText))
            return false;
    }
    return out.Write(m_bParenthesizedList ? u" )" : u" ]", errText);
}

bool CNerJsonObject::WriteBody(INerJsonOutput& out, int depth, CStringW& errText) const {
    if (!out.WriteLine(u"{", errText))
        return false;
    const CStringW inner = Indent(depth + 1);
    for (POSITION pos = m_members.GetHeadPosition(); pos != nullptr;) {
        const CNerJsonMember* member = m_members.GetNext(pos);
        if (!out.Write(inner, errText) || !member->Write(out, depth + 1, errText))
            return false;
        if (!out.WriteLine(pos != nullptr ? u"," : u"", errText))
            return false;
    }
    return out.Write(Indent(depth), errText) && out.Write(u"}", errText);
}

bool CNerJsonNew::WriteBody(INerJsonOutput& out, int depth, CStringW& errText) const {
    if (!out.Write(u"new ", errText))
        return false;
    if (m_pType && !m_pType->Write(out, depth, errText))
        return false;
    return m_args.Write(out, depth, errText);
}

bool CNerJsonMember::Write(INerJsonOutput& out, int depth, CStringW& errText) const {
    if (m_pName && !m_pName->Write(out, depth, errText))
        return false;
    if (!out.Write(u": ", errText))
        return false;
    return !m_pValue || m_pValue->Write(out, depth, errText);
}

} // namespace NER
